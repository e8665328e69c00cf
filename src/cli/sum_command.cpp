#include "cli/sum_command.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <ostream>

#include "cli/common.hpp"
#include "cli/outputs.hpp"
#include "cli/selection_spec.hpp"
#include "output/fields.hpp"
#include "output/result_writer.hpp"
#include "read/numbers.hpp"
#include "run.hpp"

namespace pdos::cli {

namespace {

[[noreturn]] void usage(const std::string& what) { throw run_stop{status_usage, what, {}, -1}; }

// What the scan of pdos sum holds besides the files.
struct sum_state {
  std::vector<selection_spec> specs;
  std::vector<std::unique_ptr<sum_table>> sums;
  std::vector<sink*> notes;  // per selection; none in one table of columns
  std::vector<std::int64_t> matched;
  scan_state st;
  fault_words words;
  progress prog;
  // What the file holds, for a selection that matched nothing.
  std::vector<std::string> species;
  std::int32_t atom_min = 0;
  std::int32_t atom_max = 0;
  bool any_orbital = false;
};

void choose_block(void* ctx, const orbital_attributes& o, block_targets& out) {
  sum_state& s = *static_cast<sum_state*>(ctx);
  for (std::size_t i = 0; i < s.specs.size(); ++i) {
    if (!matches(s.specs[i], o)) continue;
    out.at[static_cast<std::size_t>(out.count++)] = {s.sums[i].get(), s.notes[i]};
    ++s.matched[i];
  }
  std::string_view sp = trimmed(o.species);
  if (std::find(s.species.begin(), s.species.end(), sp) == s.species.end() &&
      s.species.size() < 64) {
    s.species.emplace_back(sp);
  }
  s.atom_min = s.any_orbital ? std::min(s.atom_min, o.atom_index) : o.atom_index;
  s.atom_max = s.any_orbital ? std::max(s.atom_max, o.atom_index) : o.atom_index;
  s.any_orbital = true;
  show_progress(s.prog);
}

void fault(void* ctx, const scan_ending& e) {
  sum_state& s = *static_cast<sum_state*>(ctx);
  end_progress(s.prog);
  fault_hook(&s.words, e);
}

void notice(void* ctx, scan_notice n) { notice_hook(&static_cast<sum_state*>(ctx)->words, n); }

std::string lower(std::string_view v) {
  std::string out(v);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void matched_nothing(const sum_state& s, const selection_spec& spec,
                                  const std::string& file) {
  std::string what = "selection " + spec.text + " matches no orbital of " + file;
  if (s.any_orbital) {
    what += "\npdos: ";
    what += file;
    what += " holds the species";
    for (const std::string& sp : s.species) {
      what += ' ';
      what += escaped(sp);
    }
    what += " and the atoms ";
    what += std::to_string(s.atom_min);
    what += " to ";
    what += std::to_string(s.atom_max);
  } else {
    what += ", which holds no orbital with data";
  }
  if (spec.who == who_kind::label) {
    for (const std::string& sp : s.species) {
      if (lower(sp) == lower(spec.label) && sp != spec.label) {
        what += "\npdos: did you mean " + escaped(sp) + "? (labels are case-sensitive)";
        break;
      }
    }
  }
  throw run_stop{status_usage, what, {}, -1};
}

void write_selection_header(sink& out, const selection_spec& s) {
  switch (header_of(s)) {
    case header_form::atom:
      write_atom_header(out, s.who == who_kind::all ? 0 : s.atoms[0].first);
      break;
    case header_form::species: write_species_header(out, s.label); break;
    case header_form::as_typed:
      sink_write(out, "#\n#   partial DOS for selection: " + s.text + "\n#\n");
      break;
  }
}

void write_columns(sink& out, const sum_state& s, const energy_grid& energy,
                   const std::string& shift) {
  const grid& g = s.st.g;
  std::string head;
  for (std::size_t i = 0; i < s.specs.size(); ++i) {
    head += "#   " + s.specs[i].text + ": " + std::to_string(s.matched[i]) +
            (s.matched[i] == 1 ? " orbital\n" : " orbitals\n");
  }
  if (!shift.empty()) head += "#   energies shifted by " + shift + "\n";
  head += "#  energy";
  for (const selection_spec& spec : s.specs) {
    for (std::int32_t j = 1; j <= g.nspin; ++j) head += "  " + spec.text + "/" + std::to_string(j);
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
  auto s = std::make_unique<sum_state>();
  for (const std::string& arg : opt.selections) {
    selection_spec spec;
    std::string why;
    if (!parse_selection(arg, spec, why)) {
      usage("bad selection \"" + escaped(arg) + "\": " + why + "\nselections:\n" +
            selection_grammar);
    }
    s->specs.push_back(std::move(spec));
  }
  double shift = 0;
  if (!opt.shift.empty() &&
      !parse_real(opt.shift.data(), opt.shift.data() + opt.shift.size(), shift)) {
    usage("--shift takes an energy, not \"" + escaped(opt.shift) + "\"");
  }

  // The outputs, each named once.
  bool columns = !opt.columns.empty();
  std::vector<std::string> names;
  for (const selection_spec& spec : s->specs) {
    if (columns && spec.output) usage("with --columns, selections take no =OUTPUT");
    if (!columns) {
      if (spec.output) {
        names.push_back(*spec.output);
      } else if (s->specs.size() == 1) {
        names.emplace_back("-");
      } else {
        usage("with several selections, each needs =OUTPUT (" + spec.text + " has none)");
      }
    }
  }
  if (columns) names.push_back(opt.columns);

  input_file in;
  open_input(in, opt.file);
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

  for (std::size_t i = 0; i < s->specs.size(); ++i) {
    s->sums.push_back(std::make_unique<sum_table>());
    sink* out = columns ? nullptr : &files[i].out;
    s->notes.push_back(out);
    s->matched.push_back(0);
    if (out != nullptr) {
      write_selection_header(*out, s->specs[i]);
      if (!opt.shift.empty()) sink_write(*out, "#   energies shifted by " + opt.shift + "\n");
    }
  }

  s->words = {&in, &err};
  start_progress(s->prog, in, opt.quiet);
  scan_client client;
  client.ctx = s.get();
  client.choose_block = choose_block;
  client.notice = notice;
  client.fault = fault;
  scan({in.src, s->st, client});
  end_progress(s->prog);
  finish_source(in.src);

  for (std::size_t i = 0; i < s->specs.size(); ++i) {
    if (s->matched[i] == 0) matched_nothing(*s, s->specs[i], in.shown);
  }
  const grid& g = s->st.g;
  auto energy = std::make_unique<energy_grid>(g.energy);
  if (!opt.shift.empty()) {
    for (std::int64_t i = 0; i < g.nt && i < nmax; ++i)
      (*energy)[static_cast<std::size_t>(i)] -= shift;
  }
  if (columns) {
    write_columns(files[0].out, *s, *energy, opt.shift);
  } else {
    for (std::size_t i = 0; i < s->specs.size(); ++i) {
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
