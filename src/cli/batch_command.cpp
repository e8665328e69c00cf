/*
 * Runs a batch from its options to its exit status. The options, the list, the shard, the Fermi
 * levels and any earlier output are read and checked first; only then is the output opened, so a
 * usage error found there leaves an existing output untouched. Worker threads then turn list
 * entries into row bytes, and a deliver step writes them and gathers the failure count and the
 * selection matches that the closing messages use. A merge branches off early and computes no
 * rows. Errors that stop the whole run leave as exceptions and become a status in batch_command,
 * while a file that fails becomes a row and the run goes on.
 */
#include "cli/batch_command.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <map>
#include <ostream>

#include "analysis/window.hpp"
#include "cli/batch_files.hpp"
#include "cli/batch_input.hpp"
#include "cli/batch_merge.hpp"
#include "cli/batch_progress.hpp"
#include "core/cpus.hpp"
#include "run.hpp"
#include "select/input.hpp"

namespace pdos::cli {

namespace {

// No return follows the last line because usage does not come back: it ends the run by throwing.
row_format format_of(const std::string& f) {
  if (f == "csv") return row_format::csv;
  if (f == "jsonl") return row_format::jsonl;
  usage("--format is csv or jsonl, not \"" + escaped(f) + "\"");
}

// status is changed only when a file failed; whatever stops the run is thrown instead. The order
// of the stages matters: the header from make_rows is needed to judge an earlier output, and that
// output has to be read before it is opened for writing.
void run_batch(const batch_options& opt, const rows_maker& make_rows,
               const std::function<std::optional<std::string>(const char*)>& env, std::ostream& out,
               std::ostream& err, int& status) {
  row_format format = format_of(opt.format);
  // Merging takes no selections, so this branch comes before the check that asks for one.
  if (!opt.merge.empty()) {
    run_merge(opt, format, out);
    return;
  }
  if (opt.selections.empty()) usage("batch needs at least one selection (-s SELECTION)");
  std::vector<std::string> list = batch_list(opt);
  if (list.empty() && opt.from.empty()) usage("batch needs files: FILE... or --from LIST");
  for (const std::string& f : list) {
    if (f == "-") usage("standard input cannot be a file of the batch (--from - reads the list)");
  }

  // Which files this run takes.
  shard part;
  // An explicit --shard wins over the Slurm variables. With neither, part keeps its default 0/1,
  // which takes the whole list.
  if (!opt.shard.empty()) {
    std::string why;
    if (!parse_shard(opt.shard, part, why)) usage(why);
  } else if (!opt.no_slurm) {
    std::optional<shard> s;
    std::string said, why;
    if (!slurm_shard(env, s, said, why)) usage(why);
    if (s) {
      part = *s;
      err << "pdos: " << said << '\n' << std::flush;
    }
  }
  // These are indices into list, not paths: item k of the run is list[positions[k]].
  std::vector<std::size_t> positions = shard_positions(list.size(), part);

  // Per-file Fermi levels.
  std::optional<double> fermi;
  if (opt.fermi) {
    if (!opt.fermi_from.empty()) usage("give --fermi or --fermi-from, not both");
    double e = 0;
    if (!analysis::parse_energy(*opt.fermi, e)) {
      usage("--fermi takes a finite energy in eV, not \"" + escaped(*opt.fermi) + "\"");
    }
    fermi = e;
  }
  std::map<std::string, double> fermi_table;
  if (!opt.fermi_from.empty()) {
    std::string why;
    // Checks the form of the table only. A path of the batch that the table lacks is found later,
    // in work, and fails that file alone.
    if (!parse_fermi_table(read_whole(opt.fermi_from, "the Fermi table"), fermi_table, why)) {
      usage("the Fermi table " + escaped(opt.fermi_from) + ": " + why);
    }
  }

  batch_rows rows = make_rows(opt, format);

  // What an earlier output holds: the files whose rows are all ok are kept.
  std::map<std::string, std::string> kept;
  bool rewrite = false;
  if (opt.resume && opt.out != "-") {
    struct stat info {};
    // When stat fails there is nothing to resume from: rewrite stays false and the output is
    // created directly.
    if (::stat(opt.out.c_str(), &info) == 0) {
      row_table t;
      std::string why;
      if (!parse_row_table(read_whole(opt.out, "the output"), format, t, why)) {
        usage("cannot resume " + escaped(opt.out) + ": " + why);
      }
      // An earlier output without a header passes, since there are no columns to compare.
      if (!t.header.empty() && t.header != rows.header) {
        usage("cannot resume " + escaped(opt.out) + ": it has other columns than this batch");
      }
      for (file_group& g : t.groups) {
        // A file with any row that is not ok is left out of kept and so computed again. The key
        // and the bytes are moved out of the group, which is not used afterwards.
        if (g.all_ok) kept.emplace(std::move(g.file), std::move(g.bytes));
      }
      rewrite = true;
    }
  }

  // Counts the files of this shard that need reading; kept ones cost only a copy of their bytes.
  std::size_t to_compute = 0;
  for (std::size_t p : positions) to_compute += kept.count(list[p]) == 0 ? 1 : 0;
  int jobs = opt.jobs > 0 ? opt.jobs : usable_cpus();
  // No more threads than files to compute, and at least one so that kept rows still go out: 8 jobs
  // with 3 files left give 3 threads, with none left 1.
  int threads = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(jobs), std::max<std::size_t>(to_compute, 1)));
  read_ahead_plan plan;
  if (threads > 1) plan.workers = 0;  // files in parallel: no read-ahead inside one

  // Each file takes a read buffer and sums of a few hundred KiB, freed at
  // its end: kept in the heap for the next file rather than mapped and
  // unmapped each time (and faulted in again), which would cost more than
  // reading a small file and hold the threads up on the address space.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);

  batch_output o;
  // The rewrite replaces the file the kept rows came from, so it goes through a temporary file and
  // the earlier rows stay on disk until the commit. A fresh output is written directly, so an
  // interrupted run leaves rows that --resume can pick up.
  if (rewrite) {
    open_atomic(o, opt.out);
  } else {
    open_direct(o, opt.out);
  }
  o.write(rows.header);

  batch_progress prog;
  prog.begin(positions.size(), opt.quiet);
  std::size_t failed = 0, done = 0;
  std::uint64_t matched = 0;
  // Each job's rows, made on its own thread for its first file.
  std::vector<job_rows> job_of(static_cast<std::size_t>(threads));
  // Runs on the worker threads. It only reads list, positions, kept and fermi_table, and the one
  // shared thing it changes is its own worker's slot in job_of.
  auto work = [&](std::size_t k, int worker) -> item_result {
    const std::string& path = list[positions[k]];
    auto keep = kept.find(path);
    // The stored bytes don't tell which selections matched, so the tag has all bits set: one kept
    // file is enough to silence the messages about selections without a match.
    if (keep != kept.end()) return {keep->second, true, ~std::uint64_t{0}};
    batch_file f{&path, fermi, plan};
    if (!opt.fermi_from.empty()) {
      auto at = fermi_table.find(path);
      if (at == fermi_table.end()) {
        // The missing level is turned into an error row rather than thrown, so the other files go
        // on. Its tag 0 claims no match.
        run_stop missing{
            status_fatal, escaped(path) + ": no Fermi level in " + escaped(opt.fermi_from), {}, -1};
        return {rows.error_row(path, row_message(missing)), false, 0};
      }
      f.fermi = at->second;
    }
    job_rows& job = job_of[static_cast<std::size_t>(worker)];
    if (!job) job = rows.job();
    return file_result(job, rows, f);
  };
  auto deliver = [&](std::size_t, item_result& r) {
    o.write(r.bytes);
    ++done;
    if (!r.ok) ++failed;
    // Bit i stands for selection i. Tags 01 and 10 from two files give 11, so neither selection is
    // reported as unmatched.
    matched |= r.tag;
    prog.show(done, failed);
  };
  // Room for the rows of 64 files per job: a job held up for a while (its CPU
  // taken by another process) leaves the others enough work before they
  // wait for its file; the rows of a file take a few KiB.
  std::size_t room = 64 * static_cast<std::size_t>(threads);
  try {
    run_in_order(positions.size(), threads, room, work, deliver);
  } catch (...) {
    // The progress display is ended on this path too, before the error goes on to be printed.
    // Unwinding then destroys o, which discards an uncommitted rewrite.
    prog.end();
    throw;
  }
  prog.end();
  // Has to follow the last delivery: for a rewrite this is the step that puts the new file in
  // place.
  close_output(o, out);
  std::size_t ok_files = done - failed;
  // If all files failed, no match says nothing about the selections, so the messages are left out.
  if (ok_files > 0) {
    // The tag has 64 bits, so selections from the 65th on are not checked; shifting by 64 or more
    // would be undefined.
    for (std::size_t i = 0; i < opt.selections.size() && i < 64; ++i) {
      if ((matched >> i & 1) == 0) {
        err << "pdos: selection " << escaped(opt.selections[i]) << " matches no orbital of any "
            << "file\n";
      }
    }
  }
  // Failed files don't undo the output: it is already closed here, with their error rows in it.
  if (failed > 0) {
    err << "pdos: " << failed << " of " << positions.size()
        << (positions.size() == 1 ? " file" : " files") << " failed\n";
    status = status_fatal;
  }
  err << std::flush;
}

}  // namespace

// Two sources feed the result. A stop caught by guarded gives its own status and diagnostic;
// otherwise status tells whether single files failed, which run_batch has already reported.
int batch_command(const batch_options& opt, const rows_maker& make_rows,
                  const std::function<std::optional<std::string>(const char*)>& env,
                  std::ostream& out, std::ostream& err) {
  int status = 0;
  run_stop ending = guarded([&] { run_batch(opt, make_rows, env, out, err, status); });
  if (ending.status != 0) {
    err << diagnostic(ending) << '\n' << std::flush;
    return ending.status;
  }
  return status;
}

}  // namespace pdos::cli

namespace pdos::cli {

// The text promises behaviour that the code above and the parsers carry out, such as list order,
// shard positions and exit statuses, so a change there needs one here. Adjacent literals join into
// one string, so each line ends in its own newline.
const char* const batch_footer =
    "\nRows: for every file, selection and spin component, the columns of\n"
    "pdos stats --format csv with file first and status and message last:\n"
    "  file,curve,spin,states,filled,filling,centre,width,skewness,kurtosis,\n"
    "  polarization,status,message\n"
    "(JSON lines: one object a row with the same members). A file that cannot be\n"
    "read or is damaged gives one row with status error and the diagnostic in\n"
    "message; the other files go on. A selection that matches nothing in a file\n"
    "gives rows with states 0, the other values empty and a note in message.\n"
    "Rows go out in the order of the list, all rows of a file in one write, so a\n"
    "killed run leaves whole files only.\n"
    "\n--jobs N reads N files at a time (a file's own read-ahead is off then).\n"
    "--resume keeps the files of OUT whose rows are all ok, computes the others\n"
    "and rewrites OUT in list order; running it twice gives the same bytes.\n"
    "--shard I/N takes the files at positions I, I+N, ... of the list (from 0);\n"
    "without it (and without --no-slurm) a Slurm array task takes its shard from\n"
    "SLURM_ARRAY_TASK_ID, _COUNT, _MIN and _STEP and says so on standard error.\n"
    "--merge OUT --from LIST PART... joins the shards' outputs in list order; a\n"
    "file of LIST that no part or two parts hold is an error.\n"
    "\nExamples:\n"
    "  pdos batch -s Fe:3d -s O:2p --fermi-from fermi.txt --from list.txt -o rows.csv\n"
    "  pdos batch -s Fe:3d --from list.txt -o rows.csv --resume\n"
    "  pdos batch -s Fe:3d --from list.txt -o part-$SLURM_ARRAY_TASK_ID.csv\n"
    "  pdos batch --merge rows.csv --from list.txt part-*.csv\n"
    "\nExit status: 0 every file ok, 1 usage error (or a merge with a gap or a\n"
    "duplicate), 2 a file failed (the count on standard error) or the list, the\n"
    "table or the output cannot be read or written.\n";

}  // namespace pdos::cli
