#include "cli/sum_command.hpp"

#include <memory>
#include <ostream>

#include "cli/common.hpp"
#include "cli/multi_sum.hpp"
#include "cli/outputs.hpp"
#include "cli/selection_expr.hpp"
#include "output/fields.hpp"
#include "output/result_writer.hpp"
#include "read/numbers.hpp"
#include "run.hpp"

namespace pdos::cli {

namespace {

[[noreturn]] void usage(const std::string& what) { throw run_stop{status_usage, what, {}, -1}; }

// A curve's name goes into header lines and column names: one line of
// printable text.
void check_label(const std::string& label) {
  if (label.empty()) usage("--label takes a name, not an empty text");
  for (char c : label) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      usage("--label \"" + escaped(label) + "\" holds a control character; a label is one line");
    }
  }
}

void write_selection_header(sink& out, const selection_expr& s) {
  const selection_term& t = s.terms[0];
  switch (header_of(s)) {
    case header_form::atom:
      write_atom_header(out, t.who == who_kind::all ? 0 : t.atoms[0].first);
      break;
    case header_form::species: write_species_header(out, t.label); break;
    case header_form::as_typed:
      // A curve with a --label is named by it; the selection follows.
      sink_write(out, "#\n#   partial DOS for selection: " + s.name + "\n" +
                          (s.name != s.text ? "#   selection as typed: " + s.text + "\n" : "") +
                          "#\n");
      break;
  }
}

void write_columns(sink& out, const multi_sum& s, const energy_grid& energy,
                   const std::string& shift) {
  const grid& g = s.st.g;
  std::string head;
  for (std::size_t i = 0; i < s.exprs.size(); ++i) {
    const selection_expr& e = s.exprs[i];
    head += "#   " + e.name + (e.name != e.text ? " (" + e.text + ")" : "") + ": " +
            std::to_string(s.matched[i]) + (s.matched[i] == 1 ? " orbital\n" : " orbitals\n");
  }
  if (!shift.empty()) head += "#   energies shifted by " + shift + "\n";
  head += "#  energy";
  for (const selection_expr& expr : s.exprs) {
    for (std::int32_t j = 1; j <= g.nspin; ++j) head += "  " + expr.name + "/" + std::to_string(j);
  }
  head += '\n';
  sink_write(out, head);
  std::string row;
  for (std::int64_t i = 0; i < g.nt && i < nmax; ++i) {
    row.clear();
    auto r = static_cast<std::size_t>(i);
    append_real_field(row, energy[r], 13, 7);
    for (const auto& table : s.sums) {
      for (std::int32_t j = 0; j < g.nspin && j < max_spin; ++j) {
        append_real_field(row, (*table)[r][static_cast<std::size_t>(j)], 15, 8);
      }
    }
    row += '\n';
    sink_write(out, row);
  }
}

void run_sum(const sum_options& opt, std::vector<output_file>& files, std::ostream& out,
             std::ostream& err) {
  if (opt.selections.empty()) usage("sum needs at least one selection");
  if (opt.selections.size() > static_cast<std::size_t>(max_selections)) {
    usage("at most " + std::to_string(max_selections) + " selections in one run");
  }
  auto s = std::make_unique<multi_sum>();
  std::vector<selection_expr> exprs;
  for (const std::string& arg : opt.selections) exprs.push_back(parse_or_stop(arg));
  if (!opt.labels.empty()) {
    if (opt.labels.size() != exprs.size()) {
      usage("--label is given " + std::to_string(opt.labels.size()) + " times for " +
            std::to_string(exprs.size()) + (exprs.size() == 1 ? " selection" : " selections") +
            "; give one per selection");
    }
    for (std::size_t i = 0; i < exprs.size(); ++i) {
      check_label(opt.labels[i]);
      exprs[i].name = opt.labels[i];
    }
  }
  double shift = 0;
  if (!opt.shift.empty() &&
      !parse_real(opt.shift.data(), opt.shift.data() + opt.shift.size(), shift)) {
    usage("--shift takes an energy, not \"" + escaped(opt.shift) + "\"");
  }

  // The outputs, each named once.
  bool columns = !opt.columns.empty();
  std::vector<std::string> names;
  for (const selection_expr& expr : exprs) {
    if (columns && expr.output) usage("with --columns, selections take no =OUTPUT");
    if (!columns) {
      if (expr.output) {
        names.push_back(*expr.output);
      } else if (exprs.size() == 1) {
        names.emplace_back("-");
      } else {
        usage("with several selections, each needs =OUTPUT (" + expr.text + " has none)");
      }
    }
  }
  if (columns) names.push_back(opt.columns);

  input_file in;
  open_input(in, opt.file, opt.plan);
  files.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    files[i].name = names[i];
    plan_output(files[i], in.have_info ? &in.info : nullptr, in.shown);
    for (std::size_t j = 0; j < i; ++j) {
      if (same_output(files[i], files[j])) usage("two selections write " + names[i]);
    }
  }
  install_cleanup();
  for (output_file& f : files) open_output(f);

  for (std::size_t i = 0; i < exprs.size(); ++i) {
    sink* out = columns ? nullptr : &files[i].out;
    add_selection(*s, std::move(exprs[i]), out);
    if (out != nullptr) {
      write_selection_header(*out, s->exprs[i]);
      if (!opt.shift.empty()) sink_write(*out, "#   energies shifted by " + opt.shift + "\n");
    }
  }

  s->words = {&in, &err};
  start_progress(s->prog, in, opt.quiet);
  scan_sums(*s, in);
  check_matched(*s, in.shown);
  const grid& g = s->st.g;
  auto energy = std::make_unique<energy_grid>(g.energy);
  if (!opt.shift.empty()) {
    for (std::int64_t i = 0; i < g.nt && i < nmax; ++i)
      (*energy)[static_cast<std::size_t>(i)] -= shift;
  }
  if (columns) {
    write_columns(files[0].out, *s, *energy, opt.shift);
  } else {
    for (std::size_t i = 0; i < s->exprs.size(); ++i) {
      write_table(files[i].out, *energy, *s->sums[i], g.nt, g.nspin);
    }
  }
  commit_outputs(files, out);
}

}  // namespace

int sum_command(const sum_options& opt, std::ostream& out, std::ostream& err) {
  std::vector<output_file> files;
  run_stop ending = guarded([&] { run_sum(opt, files, out, err); });
  if (ending.status != 0) {
    discard_outputs(files);
    err << diagnostic(ending) << '\n' << std::flush;
  }
  return ending.status;
}

}  // namespace pdos::cli
