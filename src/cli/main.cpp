// pdos: the scriptable front end. Sums several selections of orbitals of a
// PDOS file in one pass (pdos sum) and tells what a file holds (pdos info).
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "cli/batch_command.hpp"
#include "select/batch_rows.hpp"
#include "cli/info_command.hpp"
#include "cli/selection_help.hpp"
#include "cli/stats_command.hpp"
#include "cli/sum_command.hpp"
#include "core/process.hpp"
#include "core/stop.hpp"
#include "read/data_line_kernel.hpp"
#include "select/input.hpp"
#include "select/selection_expr.hpp"

#ifndef PDOS_VERSION
// Used when the build defines no version; --version then prints "pdos 0". A value given by the
// build must be a string literal too, as it is joined to a std::string.
#define PDOS_VERSION "0"
#endif

namespace {

// Shown in two places: at the end of pdos sum --help, and after the list of commands in the help
// of pdos itself.
const std::string sum_footer =
    std::string("\nSELECTION picks orbitals by the attributes they have at their <data> line:\n") +
    pdos::selection_grammar +
    "A LABEL matches the species case-sensitively. Orbital names and the m\n"
    "convention: pdos help selections. =OUTPUT names the result file of the\n"
    "curve (- is standard output); one selection without it goes to standard output.\n"
    "\nExamples:\n"
    "  pdos sum Fe.PDOS Fe:3d=fe-3d.dat O:2p=o-2p.dat\n"
    "  pdos sum Fe.PDOS.gz all:d > all-d.dat\n"
    "  pdos sum --shift -4.25 --columns curves.dat Fe.PDOS 1-4,7:d,m=0 Ba:n=5,l=1\n"
    "  pdos sum Fe.PDOS 'Fe:3d(t2g)=t2g.dat' 'Fe:3d+Co:3d=d.dat' --label t2g --label d\n"
    "  pdos sum --fermi -4.25 --window -6:4 --gauss 0.1 Fe.PDOS Fe:3d > fe-3d.dat\n"
    "  pdos sum --per-atom --integrate --format csv --columns d.csv Fe.PDOS Fe:d O:p\n"
    "\nThe curves are changed in this order, each step only when asked: energies\n"
    "less --shift or --fermi; broadened on the whole grid (which must be uniform:\n"
    "every step within 1e-5 eV of the first), by a gaussian cut at 4 SIGMA and\n"
    "normalised, or by a lorentzian over the whole grid, values outside the grid\n"
    "counting as zero; the points of --window kept; --per-atom; --normalize over\n"
    "the points kept; --integrate: the running trapezoid integral of each spin\n"
    "component from the first point kept, in columns NAME_up_N ... after the\n"
    "curve's. Each adds one # line that says so to text results. Columns are\n"
    "named energy, NAME_up, NAME_down (NAME_total, _mx, _my, _mz for four spin\n"
    "components, NAME for one), NAME the curve's --label or else its selection,\n"
    "blanks and commas made _.\n"
    "\nExit status: 0 every result written, 1 usage error, a selection that\n"
    "matched nothing, a window that keeps no point or broadening of a grid that\n"
    "is not uniform, 2 a file that cannot be read or written or a faulty PDOS\n"
    "file.\n";

const char* const info_footer =
    "\nExample:\n"
    "  pdos info Fe.PDOS\n";

// Help and version text: status 0, or 2 when standard output failed.
int written(std::ostream& out, std::ostream& err) {
  // Buffered text may fail only when it is flushed, so the stream is tested after this. Without
  // the flush, help sent to a full disk could still return 0.
  out.flush();
  if (out) return 0;
  err << "pdos: cannot write to standard output: " << std::strerror(pdos::console_error(out))
      << '\n'
      << std::flush;
  return pdos::status_fatal;
}

// The names of the registered commands, as "sum, info, help".
std::string command_names(const CLI::App& app) {
  std::string names;
  // The empty filter asks for every registered subcommand; the call without an argument would give
  // only those parsed, which are none before app.parse.
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (!names.empty()) names += ", ";
    names += sub->get_name();
  }
  return names;
}

// The match is exact, case included. The app keeps ownership of what is returned, and nullptr
// means that no command has the name.
const CLI::App* command_named(const CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

// The name is escaped because it is whatever the user typed, and control characters in it should
// not reach the terminal as they are.
int unknown_command(const CLI::App& app, const std::string& name, std::ostream& err) {
  err << "pdos: unknown command '" << pdos::escaped(name) << "' (commands: " << command_names(app)
      << ")\n"
      << std::flush;
  return pdos::status_usage;
}

// A usage error of the parser in pdos's words: what is wrong, and where the
// help of the command it concerns is.
int usage_error(const CLI::App& app, const CLI::ParseError& e, std::ostream& err) {
  // Ends as "pdos sum" when the parser had already entered sum, so that the hint reads "see pdos
  // sum --help"; an error before any command points to "pdos --help".
  std::string where = "pdos";
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->parsed()) where += " " + sub->get_name();
  }
  // The text is set in the middle of a line, before "; see", so line ends and full stops at its
  // end are taken off first.
  std::string what = e.what();
  while (!what.empty() && (what.back() == '\n' || what.back() == '.')) what.pop_back();
  // The parser's sentences start with a capital; a name such as FILE stays.
  if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
      std::islower(static_cast<unsigned char>(what[1]))) {
    // "The following argument" becomes "the following argument", while "FILE is required" is kept,
    // because its second letter is not lower case.
    what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  }
  err << "pdos: " << pdos::escaped(what) << "; see " << where << " --help\n" << std::flush;
  return pdos::status_usage;
}

// The options of pdos batch.
void add_batch_options(CLI::App& batch, pdos::batch_options& o) {
  // FILE is not marked as required, since the files may come from --from instead. The parser
  // stores into o by reference, so o must outlive the parse.
  batch.add_option("FILE", o.files, "the PDOS files (or --from LIST); with --merge the parts");
  // Each -s takes exactly one value. Otherwise, in "-s Fe:3d a.PDOS b.PDOS", the option would go
  // on to take the two files as selections.
  batch.add_option("-s,--select", o.selections, "a curve, as in pdos stats; one or more")
      ->type_name("SELECTION")
      ->allow_extra_args(false);
  batch
      .add_option("--from", o.from,
                  "read the files from LIST, one path a line (- for standard input)")
      ->type_name("LIST");
  batch.add_option("-o,--output", o.out, "write the rows to OUT (default: standard output)")
      ->type_name("OUT");
  batch.add_option("--format", o.format, "csv (default) or jsonl")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"csv", "jsonl"}));
  batch.add_option("--fermi", o.fermi, "energies relative to E_F = E (eV), for every file")
      ->type_name("E");
  batch.add_option("--fermi-from", o.fermi_from, "per-file Fermi levels: lines of PATH E_F")
      ->type_name("TABLE");
  batch.add_option("--window", o.window, "integrate over A <= E <= B, as in pdos stats")
      ->type_name("A:B");
  batch.add_option("--label", o.labels, "the name of a curve: one per selection, in order")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  // The range check refuses 0 and negative numbers while parsing, so a number given here is at
  // least 1.
  batch.add_option("-j,--jobs", o.jobs, "files at a time (default: the usable CPUs)")
      ->type_name("N")
      ->check(CLI::Range(1, 1024));
  batch.add_flag("--resume", o.resume,
                 "keep the files of OUT whose rows are all ok, compute the others, rewrite OUT");
  batch.add_option("--shard", o.shard, "only the files at positions I mod N of the list (from 0)")
      ->type_name("I/N");
  batch.add_flag("--no-slurm", o.no_slurm, "ignore the SLURM_ARRAY_TASK_* variables");
  batch
      .add_option("--merge", o.merge,
                  "join the outputs PART... of the shards of --from LIST into OUT")
      ->type_name("OUT");
  batch.add_flag("-q,--quiet", o.quiet, "no progress indicator");
  batch.footer(pdos::cli::batch_footer);
}

// Registers the commands, parses, then runs the one command that was given and returns its exit
// status. The option structures are locals that the parser fills by reference, so they must stay
// in scope until the command has run.
int run_main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"pdos: sums the partial density of states of chosen orbitals of a PDOS file",
               "pdos"};
  app.set_version_flag("--version", std::string("pdos ") + PDOS_VERSION);
  // At most one command may be given. None is allowed as well, so that a bare "pdos" passes the
  // parser and reaches the help text at the end of this function.
  app.require_subcommand(0, 1);

  pdos::cli::sum_options sum_opt;
  CLI::App* sum = app.add_subcommand("sum", "sum selections of orbitals into result tables");
  sum->add_option("FILE", sum_opt.file, "the PDOS file, - for standard input")->required();
  // An argument is stored as typed, with its =OUTPUT part still attached; the parser does not
  // split it.
  sum->add_option("SELECTION", sum_opt.selections, "SELECTION[=OUTPUT], one or more")->required();
  sum->add_option("--columns", sum_opt.columns,
                  "write every selection into one table of columns in OUTPUT")
      ->type_name("OUTPUT");
  // Every --label takes one word and repeated ones are collected in order: "--label t2g --label d"
  // gives t2g, then d. Selections may follow a label because it takes no extra words.
  sum->add_option("--label", sum_opt.labels,
                  "name the curves, one --label per selection in order (default: the "
                  "selection as typed)")
      ->type_name("TEXT")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sum->add_option("--shift", sum_opt.shift,
                  "subtract ENERGY (such as the Fermi level) from every energy")
      ->type_name("ENERGY");
  // An alias into sum_opt, so that what the options below store travels to sum_command with the
  // rest.
  pdos::curve_option_texts& curves = sum_opt.curves;
  sum->add_option("--fermi", curves.fermi,
                  "subtract the Fermi level ENERGY from every energy and say so in the header")
      ->type_name("ENERGY");
  sum->add_option("--window", curves.window,
                  "keep the energies E with A <= E <= B (after the shift); A or B may be empty")
      ->type_name("A:B");
  sum->add_option("--gauss", curves.gauss,
                  "broaden with a gaussian of standard deviation SIGMA eV (a uniform grid)")
      ->type_name("SIGMA");
  sum->add_option("--lorentz", curves.lorentz,
                  "broaden with a lorentzian of full width at half maximum GAMMA eV (a uniform "
                  "grid)")
      ->type_name("GAMMA");
  sum->add_flag("--per-atom", curves.per_atom,
                "divide each curve by the number of distinct atoms it holds");
  // The parser does not check the word here, unlike --format of stats and batch; it is handed on
  // as typed.
  sum->add_option("--normalize", curves.normalize,
                  "divide each spin component by its largest value (max) or by its integral "
                  "over the energies kept (area)")
      ->type_name("max|area");
  sum->add_flag("--integrate", curves.integrate,
                "add the running integral of each spin component from the first energy kept");
  sum->add_option("--format", sum_opt.format,
                  "text (the default) or csv: comma-separated columns with a line of names")
      ->type_name("text|csv");
  sum->add_flag("-q,--quiet", sum_opt.quiet, "no progress indicator");
  // Shared by sum, info and stats, which is possible because only one command runs. 0 means that
  // the option was not given, as the range check does not let a user enter 0.
  int threads = 0;
  const char* const threads_help =
      "threads that read a large file ahead (1: none; at most 16 are used; default: by the usable "
      "CPUs, at most 8)";
  sum->add_option("--threads", threads, threads_help)->check(CLI::Range(1, 1024));
  sum->footer(sum_footer);

  // info has just these two values of its own, passed to info_command as plain arguments.
  std::string info_file;
  bool info_quiet = false;
  CLI::App* info = app.add_subcommand("info", "summarise what a PDOS file holds");
  info->add_option("FILE", info_file, "the PDOS file, - for standard input")->required();
  info->add_flag("-q,--quiet", info_quiet, "no progress indicator");
  info->add_option("--threads", threads, threads_help)->check(CLI::Range(1, 1024));
  info->footer(info_footer);

  pdos::cli::stats_options stats_opt;
  CLI::App* stats = app.add_subcommand(
      "stats", "integrals and band moments (states, filling, centre, width, ...) of selections");
  // FILE is a single word and is registered first, so the first free word is the file and the
  // later ones are selections.
  stats->add_option("FILE", stats_opt.file, "the PDOS file, - for standard input")->required();
  stats->add_option("SELECTION", stats_opt.selections, "one curve each, one or more")->required();
  stats->add_option("--fermi", stats_opt.fermi, "energies relative to E_F = E (eV)")
      ->type_name("E");
  stats
      ->add_option("--window", stats_opt.window,
                   "integrate over the grid points with A <= E <= B (either side may be empty)")
      ->type_name("A:B");
  stats->add_option("--label", stats_opt.labels, "the name of a curve: one per selection, in order")
      ->type_name("TEXT")
      ->allow_extra_args(false);  // one name each time, so that selections may follow
  // Parsed as a word and turned into the enum after parsing. The check leaves only text, csv and
  // json, so the last branch of that conversion can only mean text.
  std::string stats_format = "text";
  stats->add_option("--format", stats_format, "text (default), csv or json")
      ->check(CLI::IsMember({"text", "csv", "json"}));
  stats->add_option("--threads", threads, threads_help)->check(CLI::Range(1, 1024));
  stats->add_flag("-q,--quiet", stats_opt.quiet, "no progress indicator");
  stats->footer(pdos::cli::stats_footer);

  pdos::batch_options batch_opt;
  // batch has no --threads; its parallelism is set by --jobs, and the read-ahead plan made after
  // parsing is not passed to it.
  CLI::App* batch = app.add_subcommand(
      "batch", "the rows of pdos stats for many files in one table (CSV or JSON lines)");
  add_batch_options(*batch, batch_opt);

  // Stays empty when help is given without a word, which asks for the general help.
  std::string help_on;
  CLI::App* help = app.add_subcommand("help", "show the help of pdos or of one command");
  help->add_option("COMMAND", help_on, "a command, or the topic selections");
  // Set after every command is registered, so that the list names them all.
  app.footer("\nCommands: " + command_names(app) +
             "; pdos COMMAND --help for more;\npdos help selections for the orbital names.\n" +
             sum_footer);

  // The first word names the command; one that is no command is named as
  // such rather than left to the parser as an unexpected argument.
  if (argc > 1 && argv[1][0] != '-' && command_named(app, argv[1]) == nullptr) {
    // "pdos smu Fe.PDOS" ends here with the name smu and the list of commands. An empty first word
    // ends here too, as no command has an empty name.
    return unknown_command(app, argv[1], err);
  }
  try {
    // The parser reports requests for help and version as exceptions derived from ParseError.
    // Their handlers must come before the one for ParseError, or --help would be printed as a
    // usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Prints the text to out. The status it returns is dropped, because written decides the status
    // by whether the output succeeded.
    app.exit(e, out, err);
    return written(out, err);
  } catch (const CLI::CallForAllHelp& e) {
    app.exit(e, out, err);
    return written(out, err);
  } catch (const CLI::CallForVersion& e) {
    app.exit(e, out, err);
    return written(out, err);
  } catch (const CLI::ParseError& e) {
    return usage_error(app, e, err);
  }

  // --threads N: N workers, or with 1 the file is read as it comes.
  pdos::read_ahead_plan plan;
  // Without --threads the plan keeps its default number of workers; --threads 1 gives 0 workers
  // and --threads 4 gives 4.
  if (threads > 0) plan.workers = threads == 1 ? 0 : threads;
  sum_opt.plan = plan;
  // An App converts to true when it was parsed, so each of these tests asks whether that command
  // was on the command line.
  if (*sum) return pdos::cli::sum_command(sum_opt, out, err);
  if (*stats) {
    stats_opt.plan = plan;
    stats_opt.format = stats_format == "csv"    ? pdos::cli::stats_format::csv
                       : stats_format == "json" ? pdos::cli::stats_format::json
                                                : pdos::cli::stats_format::text;
    return pdos::cli::stats_command(stats_opt, out, err);
  }
  if (*info) return pdos::cli::info_command(info_file, info_quiet, plan, out, err);
  if (*batch) {
    // Keeps a variable that is unset (nullopt) apart from one that is set but empty, and copies
    // the value, since the pointer from getenv may not survive later changes to the environment.
    auto env = [](const char* name) -> std::optional<std::string> {
      const char* v = std::getenv(name);
      if (v == nullptr) return std::nullopt;
      return std::string(v);
    };
    // The function that makes the rows and the access to the environment are passed in as
    // arguments, so batch_command depends on neither directly.
    return pdos::cli::batch_command(batch_opt, pdos::stats_batch_rows, env, out, err);
  }
  if (*help) {
    if (help_on.empty()) {
      out << app.help();
    } else if (help_on == "selections") {
      out << pdos::cli::selection_help();
    } else if (const CLI::App* on = command_named(app, help_on)) {
      // The argument is put before the command's own name, so the usage line reads "pdos sum" and
      // not just "sum".
      out << on->help("pdos");
    } else {
      // Neither a topic nor a command: the message goes to err and out gets nothing, so redirected
      // help is left empty.
      err << "pdos: no command or topic '" << pdos::escaped(help_on)
          << "' (commands: " << command_names(app) << "; topic: selections)\n"
          << std::flush;
      return pdos::status_usage;
    }
    return written(out, err);
  }
  // No command was given. The help goes to err with the usage status, so that a script which
  // forgot the command sees a failure and no text in its output.
  err << app.help() << std::flush;
  return pdos::status_usage;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because the streams it returns are the ones used for every message below,
  // including that of a bad kernel choice.
  pdos::standard_streams& io = pdos::start_process("pdos");
  // The kernel is chosen before any command can read data. An empty string means success;
  // otherwise it holds the message, and the run ends before the command line is looked at.
  if (std::string bad = pdos::data_lines::choose_kernel_from_environment(); !bad.empty()) {
    io.err << "pdos: " << bad << '\n' << std::flush;
    return pdos::status_fatal;
  }
  return run_main(argc, argv, io.out, io.err);
}
