#include "cli/batch_command.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <set>

#include "analysis/window.hpp"
#include "cli/batch_input.hpp"
#include "cli/common.hpp"
#include "cli/outputs.hpp"
#include "core/cpus.hpp"
#include "core/fd.hpp"
#include "run.hpp"

namespace pdos::cli {

namespace {

[[noreturn]] void usage(const std::string& what) { throw run_stop{status_usage, what, {}, -1}; }

// The whole of a file named on the command line ("-": standard input).
std::string read_whole(const std::string& name, const std::string& what) {
  int fd = 0;
  unique_fd owned;
  if (name != "-") {
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fatal("cannot open " + what + " " + escaped(name) + ": " + std::strerror(errno));
    owned = unique_fd(fd);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatal("cannot read " + what + " " + escaped(name) + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::vector<std::string> list_of(const batch_options& opt) {
  if (!opt.from.empty()) {
    if (!opt.files.empty()) usage("give the files as FILE... or with --from LIST, not both");
    std::string name = opt.from == "-" ? "standard input" : escaped(opt.from);
    std::vector<std::string> files;
    std::string why;
    if (!parse_file_list(read_whole(opt.from, "the list"), files, why)) {
      usage("the list " + name + ": " + why);
    }
    return files;
  }
  std::set<std::string> seen;
  for (const std::string& f : opt.files) {
    if (!seen.insert(f).second) usage(escaped(f) + " is given twice");
  }
  return opt.files;
}

row_format format_of(const std::string& f) {
  if (f == "csv") return row_format::csv;
  if (f == "jsonl") return row_format::jsonl;
  usage("--format is csv or jsonl, not \"" + escaped(f) + "\"");
}

// The output of a run: straight into a descriptor, one write a file, or
// into the temporary file of an atomic rewrite.
struct batch_output {
  unique_fd owned;
  int fd = -1;
  std::string shown;
  std::vector<output_file> atomic;  // one, or none

  batch_output() = default;
  batch_output(const batch_output&) = delete;
  batch_output& operator=(const batch_output&) = delete;
  ~batch_output() {
    if (!atomic.empty()) discard_outputs(atomic);
  }

  void write(const std::string& bytes) {
    if (bytes.empty()) return;
    if (!atomic.empty()) {
      sink_write(atomic[0].out, bytes);
      return;
    }
    int e = write_all(fd, bytes.data(), bytes.size());
    if (e != 0) fatal("cannot write " + shown + ": " + std::strerror(e));
  }
};

void open_direct(batch_output& o, const std::string& name) {
  if (name == "-") {
    o.fd = 1;
    o.shown = "standard output";
    return;
  }
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fatal("cannot create " + escaped(name) + ": " + std::strerror(errno));
  o.owned = unique_fd(fd);
  o.fd = fd;
  o.shown = escaped(name);
}

void open_atomic(batch_output& o, const std::string& name) {
  o.atomic.resize(1);
  o.atomic[0].name = name;
  plan_output(o.atomic[0], nullptr, "");
  install_cleanup();
  open_output(o.atomic[0]);
}

void close_output(batch_output& o, std::ostream& out) {
  if (!o.atomic.empty()) {
    commit_outputs(o.atomic, out);
    o.atomic.clear();
    return;
  }
  if (o.owned.open()) {
    int e = close_fd(o.owned);
    if (e != 0) fatal("cannot write " + o.shown + ": " + std::strerror(e));
  }
}

// Files done, their rate and the failures, on a terminal only.
struct batch_progress {
  bool on = false;
  std::size_t total = 0;
  std::chrono::steady_clock::time_point start, last;

  void show(std::size_t done, std::size_t failed) {
    if (!on) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(250) && done != total) return;
    last = now;
    double seconds = std::chrono::duration<double>(now - start).count();
    char line[128];
    int n =
        std::snprintf(line, sizeof line, "\rpdos: %zu/%zu files  %.0f files/s  %zu failed ", done,
                      total, seconds > 0 ? static_cast<double>(done) / seconds : 0.0, failed);
    if (n > 0) (void)!::write(2, line, static_cast<std::size_t>(n));
  }
  void end() {
    if (!on) return;
    static const char clear[] = "\r\033[K";
    (void)!::write(2, clear, sizeof clear - 1);
    on = false;
  }
};

// --merge OUT --from LIST PART...: the parts' rows in the order of LIST.
void run_merge(const batch_options& opt, row_format format, std::ostream& out) {
  if (opt.from.empty()) usage("--merge needs --from LIST, the list the shards were made from");
  if (opt.files.empty()) usage("--merge needs the outputs of the shards (PART...)");
  if (!opt.selections.empty() || opt.resume || !opt.shard.empty()) {
    usage("--merge takes no selection, --resume or --shard");
  }
  batch_options list_opt;
  list_opt.from = opt.from;
  std::vector<std::string> list = list_of(list_opt);
  std::string header;
  std::map<std::string, std::pair<std::string, std::string>> rows;  // file: part, bytes
  for (const std::string& part : opt.files) {
    row_table t;
    std::string why;
    if (!parse_row_table(read_whole(part, "the part"), format, t, why)) {
      usage("the part " + escaped(part) + ": " + why);
    }
    if (t.cut) usage("the part " + escaped(part) + " ends inside a row");
    if (format == row_format::csv) {
      if (header.empty()) header = t.header;
      if (!t.header.empty() && t.header != header) {
        usage("the part " + escaped(part) + " has other columns than " + escaped(opt.files[0]));
      }
    }
    for (file_group& g : t.groups) {
      auto [at, fresh] = rows.try_emplace(g.file, part, std::move(g.bytes));
      if (!fresh) {
        usage(escaped(g.file) + " is in two parts: " + escaped(at->second.first) + " and " +
              escaped(part));
      }
    }
  }
  std::set<std::string> listed(list.begin(), list.end());
  for (const auto& [file, where] : rows) {
    if (listed.count(file) == 0) {
      usage("the part " + escaped(where.first) + " holds " + escaped(file) +
            ", which the list does not name");
    }
  }
  for (const std::string& file : list) {
    if (rows.count(file) == 0) usage("no part holds " + escaped(file) + " of the list");
  }
  batch_output o;
  open_atomic(o, opt.merge);
  o.write(header);
  for (const std::string& file : list) o.write(rows[file].second);
  close_output(o, out);
}

void run_batch(const batch_options& opt, const rows_maker& make_rows,
               const std::function<std::optional<std::string>(const char*)>& env, std::ostream& out,
               std::ostream& err, int& status) {
  row_format format = format_of(opt.format);
  if (!opt.merge.empty()) {
    run_merge(opt, format, out);
    return;
  }
  if (opt.selections.empty()) usage("batch needs at least one selection (-s SELECTION)");
  std::vector<std::string> list = list_of(opt);
  if (list.empty() && opt.from.empty()) usage("batch needs files: FILE... or --from LIST");
  for (const std::string& f : list) {
    if (f == "-") usage("standard input cannot be a file of the batch (--from - reads the list)");
  }

  // Which files this run takes.
  shard part;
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
  std::vector<std::size_t> positions = shard_positions(list.size(), part);

  // Per-file Fermi levels.
  std::optional<double> fermi;
  if (!opt.fermi.empty()) {
    if (!opt.fermi_from.empty()) usage("give --fermi or --fermi-from, not both");
    double e = 0;
    if (!analysis::parse_energy(opt.fermi, e)) {
      usage("--fermi takes an energy, not \"" + escaped(opt.fermi) + "\"");
    }
    fermi = e;
  }
  std::map<std::string, double> fermi_table;
  if (!opt.fermi_from.empty()) {
    std::string why;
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
    if (::stat(opt.out.c_str(), &info) == 0) {
      row_table t;
      std::string why;
      if (!parse_row_table(read_whole(opt.out, "the output"), format, t, why)) {
        usage("cannot resume " + escaped(opt.out) + ": " + why);
      }
      if (!t.header.empty() && t.header != rows.header) {
        usage("cannot resume " + escaped(opt.out) + ": it has other columns than this batch");
      }
      for (file_group& g : t.groups) {
        if (g.all_ok) kept.emplace(std::move(g.file), std::move(g.bytes));
      }
      rewrite = true;
    }
  }

  std::size_t to_compute = 0;
  for (std::size_t p : positions) to_compute += kept.count(list[p]) == 0 ? 1 : 0;
  int jobs = opt.jobs > 0 ? opt.jobs : usable_cpus();
  int threads = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(jobs), std::max<std::size_t>(to_compute, 1)));
  prescan_plan plan;
  if (threads > 1) plan.workers = 0;  // files in parallel: no read-ahead inside one

  // Each file takes a read buffer and sums of a few hundred KiB, freed at
  // its end: kept in the heap for the next file rather than mapped and
  // unmapped each time (and faulted in again), which would cost more than
  // reading a small file and hold the threads up on the address space.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);

  batch_output o;
  if (rewrite) {
    open_atomic(o, opt.out);
  } else {
    open_direct(o, opt.out);
  }
  o.write(rows.header);

  batch_progress prog;
  prog.on = !opt.quiet && ::isatty(2) == 1;
  prog.total = positions.size();
  prog.start = prog.last = std::chrono::steady_clock::now();
  std::size_t failed = 0, done = 0;
  std::uint64_t matched = 0;
  auto work = [&](std::size_t k) -> item_result {
    const std::string& path = list[positions[k]];
    auto keep = kept.find(path);
    if (keep != kept.end()) return {keep->second, true, ~std::uint64_t{0}};
    batch_file f{&path, fermi, plan};
    if (!opt.fermi_from.empty()) {
      auto at = fermi_table.find(path);
      if (at == fermi_table.end()) {
        run_stop missing{
            status_fatal, escaped(path) + ": no Fermi level in " + escaped(opt.fermi_from), {}, -1};
        return {rows.error_row(path, row_message(missing)), false, 0};
      }
      f.fermi = at->second;
    }
    return file_result(rows, f);
  };
  auto deliver = [&](std::size_t, item_result& r) {
    o.write(r.bytes);
    ++done;
    if (!r.ok) ++failed;
    matched |= r.tag;
    prog.show(done, failed);
  };
  // Room for the rows of 64 files a job: a job held up for a while (its CPU
  // taken by another process) leaves the others enough work before they
  // wait for its file; the rows of a file take a few KiB.
  std::size_t room = 64 * static_cast<std::size_t>(threads);
  try {
    run_in_order(positions.size(), threads, room, work, deliver);
  } catch (...) {
    prog.end();
    throw;
  }
  prog.end();
  close_output(o, out);
  std::size_t ok_files = done - failed;
  if (ok_files > 0) {
    for (std::size_t i = 0; i < opt.selections.size() && i < 64; ++i) {
      if ((matched >> i & 1) == 0) {
        err << "pdos: selection " << escaped(opt.selections[i]) << " matches no orbital of any "
            << "file\n";
      }
    }
  }
  if (failed > 0) {
    err << "pdos: " << failed << " of " << positions.size()
        << (positions.size() == 1 ? " file" : " files") << " failed\n";
    status = status_fatal;
  }
  err << std::flush;
}

}  // namespace

item_result file_result(const batch_rows& rows, const batch_file& f) {
  item_result r;
  run_stop end = guarded([&] { r = rows.rows(f); });
  if (end.status != 0) r = {rows.error_row(*f.path, row_message(end)), false, 0};
  return r;
}

std::string row_message(const run_stop& s) {
  std::string d = diagnostic(s);
  const std::string prefix = "pdos: ";
  if (d.compare(0, prefix.size(), prefix) == 0) d.erase(0, prefix.size());
  for (std::size_t at = d.find('\n'); at != std::string::npos; at = d.find('\n', at)) {
    std::size_t cut = d.compare(at + 1, prefix.size(), prefix) == 0 ? prefix.size() : 0;
    d.replace(at, 1 + cut, "; ");
  }
  return d;
}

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
