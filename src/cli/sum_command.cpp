/*
 * Sums several selections of one file in a single scan and writes each curve to its own output, or
 * all of them to one table with --columns. run_sum settles the options and output names first,
 * then opens the input, plans and opens the outputs, scans, finishes the curves and writes them;
 * commit_outputs comes last. The vector of outputs belongs to sum_command, so that it can discard
 * the temporary files when run_sum ends early. The checks rely on usage not returning.
 */
#include "cli/sum_command.hpp"

#include <memory>
#include <ostream>

#include "cli/curve_tables.hpp"
#include "cli/outputs.hpp"
#include "output/fields.hpp"
#include "output/result_writer.hpp"
#include "run.hpp"
#include "select/curves.hpp"
#include "select/input.hpp"
#include "select/multi_sum.hpp"
#include "select/selection_expr.hpp"
#include "select/stats_rows.hpp"

namespace pdos::cli {

namespace {

void write_selection_header(sink& out, const selection_expr& s) {
  // The atom and species forms state the first term alone; only the as_typed form gives the whole
  // selection.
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

void run_sum(const sum_options& opt, std::vector<output_file>& files, std::ostream& out,
             std::ostream& err) {
  if (opt.selections.empty()) usage("sum needs at least one selection");
  check_selection_count(opt.selections.size());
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
  // Given but empty (an unset variable) is not the same as not given.
  if (opt.shift && opt.shift->empty()) usage("--shift takes a finite energy in eV, not \"\"");
  if (opt.columns && opt.columns->empty()) usage("--columns takes an output name, not \"\"");
  curve_option_texts texts = opt.curves;
  // The check above has refused a --shift given as empty, so from here an empty text means that
  // none was given.
  texts.shift = opt.shift.value_or("");
  const curve_request request = curve_request_of(texts);
  if (opt.format != "text" && opt.format != "csv") {
    usage("--format takes text or csv, not \"" + escaped(opt.format) + "\"");
  }
  const bool csv = opt.format == "csv";
  // Whether a single result differs from pdos-sum's beyond the shift.
  const bool changed = request.window || request.broaden != broadening::none || request.per_atom ||
                       request.normalize != normalization::none || request.integrate;

  // The outputs, each named once.
  bool columns = opt.columns.has_value();
  std::vector<std::string> names;
  for (const selection_expr& expr : exprs) {
    if (columns && expr.output) usage("with --columns, selections take no =OUTPUT");
    if (!columns) {
      if (expr.output) {
        names.push_back(*expr.output);
      } else if (exprs.size() == 1) {
        names.emplace_back("-");
      } else {
        usage("with several selections, each needs =OUTPUT (" + escaped(expr.text) + " has none)");
      }
    }
  }
  if (columns) {
    // Two curves of one name would give the table two columns of one name,
    // which readers of named columns rename or refuse.
    for (std::size_t i = 0; i < exprs.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        // The names are compared as column_name gives them, not as typed, because that is what
        // heads the columns.
        const std::string name = column_name(exprs[i].name);
        if (name == column_name(exprs[j].name)) {
          usage("--columns: curves " + std::to_string(j + 1) + " and " + std::to_string(i + 1) +
                " would both name their columns " + escaped(name) + "; give each its own --label");
        }
      }
    }
    names.push_back(*opt.columns);
  }

  input_file in;
  // Opened before the outputs, so that plan_output can refuse one that is the input file and an
  // unreadable input leaves no temporary file behind.
  open_input(in, opt.file, opt.plan);
  // Sized once here: add_selection is given pointers to the sinks in these elements, which a later
  // resize could invalidate.
  files.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    files[i].name = names[i];
    plan_output(files[i], in.have_info ? &in.info : nullptr, in.shown);
    for (std::size_t j = 0; j < i; ++j) {
      if (same_output(files[i], files[j])) usage("two selections write " + escaped(names[i]));
    }
  }
  // The handlers go in before the first temporary file exists, so no signal can find such a file
  // without a handler to remove it.
  install_cleanup();
  for (output_file& f : files) open_output(f);

  for (std::size_t i = 0; i < exprs.size(); ++i) {
    // Only plain text outputs get their header before the scan; tables with --columns and CSV
    // files are written whole afterwards. This out hides the stream parameter of the same name.
    sink* out = columns || csv ? nullptr : &files[i].out;
    add_selection(*s, std::move(exprs[i]), out);
    if (out != nullptr) {
      // exprs[i] has been moved from, so the header is taken from the selection that s now holds.
      write_selection_header(*out, s->exprs[i]);
      sink_write(*out, energy_line(request));
    }
  }

  s->words = {&in, &err};
  start_progress(s->prog, in, opt.quiet);
  scan_sums(*s, in);
  check_matched(*s, in.shown);
  const grid& g = s->st.g;
  auto energy = std::make_unique<energy_grid>(g.energy);
  curve_result curves;
  finish_curves(*s, *energy, request, in.shown, curves);
  for (const std::string& n : curves.notices) err << "pdos: " << n << '\n';
  const curve_rows rows = rows_of(*s, *energy, curves);
  if (columns && csv) {
    write_csv(files[0].out, column_names(*s, request.integrate), rows);
  } else if (columns) {
    write_columns_text(files[0].out, *s, request, rows);
  } else {
    for (std::size_t i = 0; i < s->exprs.size(); ++i) {
      // Takes everything from rows but narrows values, and integrals when asked for, to curve i,
      // so the writers for many curves serve a single one too.
      curve_rows one = rows;
      one.values = {rows.values[i]};
      if (request.integrate) one.integrals = {rows.integrals[i]};
      if (csv) {
        std::vector<std::string> heads = {"energy"};
        for (std::string& n : curve_column_names(s->exprs[i].name, g.nspin, request.integrate)) {
          heads.push_back(std::move(n));
        }
        write_csv(files[i].out, heads, one);
      } else if (changed) {
        sink_write(files[i].out,
                   value_lines(request, static_cast<std::int64_t>(s->atoms[i].size())));
        write_curve_table(files[i].out, one);
      } else {
        // With nothing changed but perhaps the shift, the sums themselves are written over all
        // g.nt points, not the finished rows.
        write_table(files[i].out, *energy, *s->sums[i], g.nt, g.nspin);
      }
    }
  }
  // Must stay last: an error after it would come when results were already in place.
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
