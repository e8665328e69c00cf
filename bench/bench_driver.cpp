// Runs pdos-sum as a whole process on benchmark files, together with the
// memchr floor on the same files, and prints the table of timings.
//
//   pdos_bench --tool PDOS_SUM --floor PDOS_FLOOR --dir DATA_DIR [--runs N]
//              --case LABEL FILE ANSWER LIMIT ...
//              [--pdos PDOS --sum LABEL FILE "SELECTION..." LIMIT] ...
//              [--pdos PDOS --stats LABEL FILE "SELECTION..." LIMIT] ...
//              [--relative LABEL_A LABEL_B LIMIT] ... [--rss-limit MIB]
//              [--floor-cmd FILE "COMMAND..." RSS_MIB] ...
//              [--speedup LABEL_A LABEL_B MIN] ...
//              [--pread-floor LABEL FILE THREADS] ...
//              [--convert-floor LABEL FILE THREADS --convert PDOS_CONVERT_FLOOR] ...
//
// After a --case or --sum, `--cpus N` runs that case on the first N CPUs
// this driver may use (as taskset does; N above those it has skips the
// case), `--threads N` gives a --sum case `--threads N`, and
// `--options "WORDS"` gives it (or a --convert-floor case) the options WORDS
// (separated by blanks), and
// `--rss-extra MIB` raises its RSS limit by MIB. The table shows
// the CPUs of each case and the workers that read ahead there, as the tools
// choose them: --threads N gives N (none for 1), else one per CPU, none on
// one CPU, at most 16; and the case may take 4 MiB more peak RSS per worker.
// --speedup checks that case B's median is at least MIN times case A's.
// `--busy N` after a --case or --sum runs N CPU-bound processes beside
// every run of that case: started before the run, on the driver's CPUs (no
// pinning of their own), killed and reaped right after it, and each ends
// by itself when the driver does; the floor of the file runs without them.
// The table marks such a case "(beside N busy processes)".
// `--pipe` after a --sum case gives it its file through a pipe, written by
// `cat FILE` and read as `-`; the table then shows the floor through a
// pipe too (`cat FILE | pdos_floor -`).
// --floor-cmd times COMMAND FILE (found on PATH, standard output to
// /dev/null) as the floor of FILE in place of the memchr floor, such as the
// decompressor of a compressed file, and gives the cases on FILE the RSS
// limit RSS_MIB in place of --rss-limit.
// A --sum case runs `pdos sum -q FILE SELECTION=OUT...` instead, with the
// selections given as one word separated by blanks; its RSS limit grows by
// the 320 KiB of sums of each selection. A --stats case runs
// `pdos stats -q FILE SELECTION...` (its table to /dev/null) in the same way.
// A --pread-floor case times `PDOS_FLOOR --threads THREADS FILE`, the line
// ends counted on THREADS threads reading with pread: the floor of reading
// ahead on that many workers, for --relative. A --convert-floor case times
// `PDOS_CONVERT_FLOOR --threads THREADS FILE` in the same way: the chunks
// read and converted on THREADS threads, nothing handed over. A --relative
// or --speedup whose limit is 0 is shown without a verdict.
// FILE is a name inside DATA_DIR; ANSWER is the answer to the atom question
// (a number, 0 for all atoms, or a species label), n is answered with 0.
// LIMIT is the largest accepted ratio of the case's median to the floor's
// median on its file (0: no limit). --relative compares the medians of two
// cases. Every run of one round goes floor first, then the cases of that
// file, so a drift of the machine touches all of them alike. Peak RSS is the
// child's ru_maxrss from wait4.
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "source/inflate.hpp"
#include "source/read_ahead.hpp"

namespace {

struct sample {
  double seconds;
  long rss_kib;
};

struct bench_case {
  std::string label;
  std::string file;
  std::string answer;
  double limit;
  std::vector<std::string> selections;  // a pdos sum or stats case, else empty
  std::string command;                  // "sum" or "stats" for those
  int cpus = 0;                         // the first N CPUs of the driver's, 0: all of them
  int threads = 0;                      // pdos sum --threads N, 0: none given
  std::vector<std::string> options;     // more options of a pdos sum case
  double rss_extra_mib = 0;             // more RSS allowed to the case
  bool skipped = false;                 // more CPUs asked for than there are
  bool pipe = false;                    // the file comes through a pipe from cat
  int floor_threads = 0;                // a --pread-floor or --convert-floor case: its threads
  bool converts = false;                // a --convert-floor case
  int busy = 0;                         // CPU-bound processes beside each run
  std::vector<sample> runs;
};

// The CPUs this driver may run on, in order.
std::vector<int> own_cpus() {
  std::vector<int> out;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) out.push_back(c);
  }
  return out;
}

// The CPUs a case may use, and the workers the tool reads ahead with there:
// none on a file below the threshold or a compressed one.
int case_cpus(const bench_case& c) {
  int usable = pdos::usable_cpus();
  return c.cpus > 0 ? std::min(c.cpus, usable) : usable;
}
int case_workers(const bench_case& c, const std::string& path) {
  pdos::read_ahead_plan plan;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || st.st_size < plan.threshold) return 0;
  char head[8] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (pdos::sniff(std::string_view(head, got)) != pdos::compression::none) return 0;
  if (c.threads > 0) {
    plan.workers = c.threads == 1 ? 0 : c.threads;
    return pdos::read_ahead_workers(plan);
  }
  return pdos::automatic_workers(case_cpus(c));
}
std::string case_cpu_text(const bench_case& c) {
  return (c.cpus > 0 ? "" : "all ") + std::to_string(case_cpus(c));
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t end = s.find(' ', at);
    if (end == std::string::npos) end = s.size();
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

struct relative {
  std::string a, b;
  double limit;
  bool speedup = false;  // b / a at least limit, else a / b at most limit
};

struct figures {
  double median, min, max;
  long rss_kib;
};

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "pdos_bench: %s\n", what.c_str());
  std::exit(1);
}

// Starts `cat path` (in dir) writing into a new pipe; returns its pid and
// leaves the read end in read_end.
pid_t start_cat(const std::string& dir, const std::string& path, int& read_end) {
  int p[2];
  if (pipe(p) != 0) die("pipe failed");
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || dup2(p[1], 1) < 0) _exit(127);
    close(p[0]);
    close(p[1]);
    execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  read_end = p[0];
  return pid;
}

// Starts n processes that spin on the CPU until they are killed, and returns
// their pids once every one of them runs. Each asks for SIGKILL when the
// driver ends, and checks that the driver has not ended before it asked.
std::vector<pid_t> start_busy(int n) {
  if (n == 0) return {};
  int ready[2];
  if (pipe(ready) != 0) die("pipe failed");
  const pid_t driver = getpid();
  std::vector<pid_t> pids;
  for (int k = 0; k < n; ++k) {
    pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != driver) _exit(1);
      close(ready[0]);
      char one = 1;
      if (write(ready[1], &one, 1) != 1) _exit(1);
      close(ready[1]);
      volatile unsigned long spin = 0;
      for (;;) {
        spin = spin + 1;
        if ((spin & 0xffffffUL) == 0 && getppid() != driver) _exit(0);
      }
    }
    pids.push_back(pid);
  }
  close(ready[1]);
  char got[64];
  for (int left = n; left > 0;) {
    ssize_t r = read(ready[0], got, std::min(sizeof got, static_cast<std::size_t>(left)));
    if (r <= 0) die("a busy process did not start");
    left -= static_cast<int>(r);
  }
  close(ready[0]);
  return pids;
}

void stop_busy(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) {
    if (waitpid(pid, nullptr, 0) != pid) die("waitpid failed");
  }
}

// Runs argv in dir with stdin from stdin_path (or /dev/null), stdout to
// /dev/null and stderr to err_path; returns the wall time and peak RSS.
// With cpus > 0 the child runs on the first cpus CPUs of the driver's.
// With pipe_from set, stdin is a pipe that `cat pipe_from` writes, and the
// time runs until both have ended.
sample run_child(const std::string& dir, const std::vector<std::string>& argv,
                 const std::string& stdin_path, const std::string& err_path, int& status,
                 int cpus = 0, const std::string& pipe_from = "") {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpus > 0) {
    std::vector<int> own = own_cpus();
    if (static_cast<int>(own.size()) < cpus) die("not enough CPUs for a case");
    for (int k = 0; k < cpus; ++k) CPU_SET(own[static_cast<std::size_t>(k)], &set);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  double t0 = now();
  int pipe_in = -1;
  pid_t cat = pipe_from.empty() ? -1 : start_cat(dir, pipe_from, pipe_in);
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    if (cpus > 0 && sched_setaffinity(0, sizeof set, &set) != 0) _exit(127);
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = pipe_in >= 0 ? pipe_in
                          : open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pipe_in >= 0) close(pipe_in);
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) die("wait4 failed");
  if (cat > 0) {
    int cat_status = 0;
    if (waitpid(cat, &cat_status, 0) != cat) die("waitpid failed");
    if (!WIFEXITED(cat_status) || WEXITSTATUS(cat_status) != 0) status = cat_status;
  }
  double t1 = now();
  return {t1 - t0, ru.ru_maxrss};
}

std::string absolute(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (r == nullptr) die("no such file: " + path);
  std::string out = r;
  std::free(r);
  return out;
}

double file_mb(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) die("cannot stat " + path);
  return static_cast<double>(st.st_size) / 1e6;
}

figures summarise(std::vector<sample> v) {
  std::vector<double> t;
  long rss = 0;
  for (const sample& s : v) {
    t.push_back(s.seconds);
    rss = std::max(rss, s.rss_kib);
  }
  std::sort(t.begin(), t.end());
  std::size_t n = t.size();
  double median = n % 2 == 1 ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
  return {median, t.front(), t.back(), rss};
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("cannot write " + path);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

std::string read_text(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool, floor_prog, dir, pdos_tool, convert_prog;
  int rounds = 5;
  double rss_limit_mib = 0;
  std::vector<bench_case> cases;
  std::vector<relative> relatives;
  struct floor_cmd {
    std::string file;
    std::vector<std::string> command;
    double rss_mib;
  };
  std::vector<floor_cmd> floor_cmds;
  auto floor_of = [&floor_cmds](const std::string& file) -> const floor_cmd* {
    for (const floor_cmd& f : floor_cmds) {
      if (f.file == file) return &f;
    }
    return nullptr;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tool" && i + 1 < argc) {
      tool = argv[++i];
    } else if (a == "--floor" && i + 1 < argc) {
      floor_prog = argv[++i];
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--rss-limit" && i + 1 < argc) {
      rss_limit_mib = std::atof(argv[++i]);
    } else if (a == "--case" && i + 4 < argc) {
      bench_case c;
      c.label = argv[i + 1];
      c.file = argv[i + 2];
      c.answer = argv[i + 3];
      c.limit = std::atof(argv[i + 4]);
      cases.push_back(c);
      i += 4;
    } else if (a == "--pdos" && i + 1 < argc) {
      pdos_tool = argv[++i];
    } else if ((a == "--sum" || a == "--stats") && i + 4 < argc) {
      bench_case c;
      c.command = a.substr(2);
      c.label = argv[i + 1];
      c.file = argv[i + 2];
      c.selections = words(argv[i + 3]);
      c.limit = std::atof(argv[i + 4]);
      if (c.selections.empty()) die("a --" + c.command + " case needs selections");
      cases.push_back(c);
      i += 4;
    } else if (a == "--convert" && i + 1 < argc) {
      convert_prog = argv[++i];
    } else if ((a == "--pread-floor" || a == "--convert-floor") && i + 3 < argc) {
      bench_case c;
      c.converts = a == "--convert-floor";
      c.label = argv[i + 1];
      c.file = argv[i + 2];
      c.floor_threads = std::atoi(argv[i + 3]);
      c.limit = 0;
      if (c.floor_threads < 1) die(a + " needs a positive thread count");
      cases.push_back(c);
      i += 3;
    } else if (a == "--floor-cmd" && i + 3 < argc) {
      floor_cmds.push_back({argv[i + 1], words(argv[i + 2]), std::atof(argv[i + 3])});
      if (floor_cmds.back().command.empty()) die("--floor-cmd needs a command");
      i += 3;
    } else if (a == "--relative" && i + 3 < argc) {
      relatives.push_back({argv[i + 1], argv[i + 2], std::atof(argv[i + 3])});
      i += 3;
    } else if (a == "--speedup" && i + 3 < argc) {
      relatives.push_back({argv[i + 1], argv[i + 2], std::atof(argv[i + 3]), true});
      i += 3;
    } else if (a == "--cpus" && i + 1 < argc && !cases.empty()) {
      cases.back().cpus = std::atoi(argv[++i]);
      if (cases.back().cpus < 1) die("--cpus needs a positive count");
      if (cases.back().cpus > static_cast<int>(own_cpus().size())) cases.back().skipped = true;
    } else if (a == "--busy" && i + 1 < argc && !cases.empty()) {
      cases.back().busy = std::atoi(argv[++i]);
      if (cases.back().busy < 1) die("--busy needs a positive count");
    } else if (a == "--pipe" && !cases.empty()) {
      if (cases.back().selections.empty()) die("--pipe needs a --sum case");
      cases.back().pipe = true;
    } else if (a == "--threads" && i + 1 < argc && !cases.empty()) {
      cases.back().threads = std::atoi(argv[++i]);
      if (cases.back().threads < 1 || cases.back().selections.empty()) {
        die("--threads N needs a --sum or --stats case and N >= 1");
      }
    } else if (a == "--rss-extra" && i + 1 < argc && !cases.empty()) {
      cases.back().rss_extra_mib = std::atof(argv[++i]);
    } else if (a == "--options" && i + 1 < argc && !cases.empty()) {
      cases.back().options = words(argv[++i]);
      if (cases.back().selections.empty() && !cases.back().converts)
        die("--options needs a --sum or --convert-floor case");
    } else {
      die("bad argument: " + a);
    }
  }
  if (tool.empty() || floor_prog.empty() || dir.empty() || cases.empty() || rounds < 1) {
    die("usage: pdos_bench --tool P --floor P --dir D [--runs N] --case LABEL FILE ANSWER LIMIT "
        "...");
  }
  tool = absolute(tool);
  if (!convert_prog.empty()) convert_prog = absolute(convert_prog);
  floor_prog = absolute(floor_prog);
  if (!pdos_tool.empty()) pdos_tool = absolute(pdos_tool);
  dir = absolute(dir);

  std::vector<std::string> files;
  for (const bench_case& c : cases) {
    if (std::find(files.begin(), files.end(), c.file) == files.end()) files.push_back(c.file);
  }
  std::vector<std::vector<sample>> floor_runs(files.size());
  std::vector<std::vector<sample>> pipe_floor_runs(files.size());
  auto piped = [&cases](const std::string& file) {
    return std::any_of(cases.begin(), cases.end(),
                       [&](const bench_case& c) { return c.pipe && c.file == file; });
  };
  const std::string err_path = dir + "/bench-stderr.txt";
  const std::string in_path = dir + "/bench-stdin.txt";
  const std::string out_name = "bench-out.dat";

  // Round 0 warms the page cache and checks that every run succeeds.
  for (int r = 0; r <= rounds; ++r) {
    for (std::size_t fi = 0; fi < files.size(); ++fi) {
      int status = 0;
      std::vector<std::string> floor_argv = {floor_prog, files[fi]};
      if (const floor_cmd* f = floor_of(files[fi])) {
        floor_argv = f->command;
        floor_argv.push_back(files[fi]);
      }
      sample s = run_child(dir, floor_argv, "", err_path, status);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("floor failed on " + files[fi]);
      if (r > 0) floor_runs[fi].push_back(s);
      if (piped(files[fi])) {
        s = run_child(dir, {floor_prog, "-"}, "", err_path, status, 0, files[fi]);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
          die("pipe floor failed on " + files[fi]);
        if (r > 0) pipe_floor_runs[fi].push_back(s);
      }
      for (bench_case& c : cases) {
        if (c.file != files[fi] || c.skipped) continue;
        sample t;
        std::vector<pid_t> busy = start_busy(c.busy);
        if (c.floor_threads > 0) {
          if (c.converts && convert_prog.empty()) die("a --convert-floor case needs --convert");
          std::vector<std::string> argv = {c.converts ? convert_prog : floor_prog, "--threads",
                                           std::to_string(c.floor_threads)};
          argv.insert(argv.end(), c.options.begin(), c.options.end());
          argv.push_back(c.file);
          t = run_child(dir, argv, "", err_path, status, c.cpus);
        } else if (c.selections.empty()) {
          std::remove((dir + "/" + out_name).c_str());
          write_text(in_path, "'" + c.file + "'\n'" + out_name + "'\n" + c.answer + "\n0\n");
          t = run_child(dir, {tool}, in_path, err_path, status, c.cpus);
        } else {
          if (pdos_tool.empty()) die("a --" + c.command + " case needs --pdos");
          std::vector<std::string> argv = {pdos_tool, c.command, "-q"};
          argv.insert(argv.end(), c.options.begin(), c.options.end());
          if (c.threads > 0) {
            argv.push_back("--threads");
            argv.push_back(std::to_string(c.threads));
          }
          argv.push_back(c.pipe ? "-" : c.file);
          for (std::size_t k = 0; k < c.selections.size(); ++k) {
            argv.push_back(c.command == "stats"
                               ? c.selections[k]
                               : c.selections[k] + "=bench-out" + std::to_string(k) + ".dat");
          }
          t = run_child(dir, argv, "", err_path, status, c.cpus, c.pipe ? c.file : "");
        }
        stop_busy(busy);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          die("the tool failed on case " + c.label + ": " + read_text(err_path));
        }
        if (r > 0) c.runs.push_back(t);
      }
    }
  }

  std::printf("%-34s %6s %7s %7s %7s %6s %7s %9s %7s %8s\n", "case", "MB", "median", "min", "max",
              "MB/s", "x floor", "CPUs", "workers", "RSS MiB");
  bool all_ok = true;
  for (std::size_t fi = 0; fi < files.size(); ++fi) {
    double mb = file_mb(dir + "/" + files[fi]);
    figures fl = summarise(floor_runs[fi]);
    const floor_cmd* fc = floor_of(files[fi]);
    std::string name =
        (fc != nullptr ? fc->command[0] : std::string("floor")) + " (" + files[fi] + ")";
    std::printf("%-34s %6.1f %7.4f %7.4f %7.4f %6.0f %7.2f %9s %7s %8.2f\n", name.c_str(), mb,
                fl.median, fl.min, fl.max, mb / fl.median, 1.0, "1", "-",
                static_cast<double>(fl.rss_kib) / 1024.0);
    if (!pipe_floor_runs[fi].empty()) {
      figures pf = summarise(pipe_floor_runs[fi]);
      std::printf("%-34s %6.1f %7.4f %7.4f %7.4f %6.0f %7.2f %9s %7s %8.2f\n",
                  "floor through a pipe from cat", mb, pf.median, pf.min, pf.max, mb / pf.median,
                  pf.median / fl.median, "1", "-", static_cast<double>(pf.rss_kib) / 1024.0);
    }
    for (const bench_case& c : cases) {
      if (c.file != files[fi]) continue;
      if (c.skipped) {
        std::printf("%-34s skipped: %d CPUs asked for, %zu here\n", c.label.c_str(), c.cpus,
                    own_cpus().size());
        continue;
      }
      figures f = summarise(c.runs);
      double ratio = f.median / fl.median;
      double rss_mib = static_cast<double>(f.rss_kib) / 1024.0;
      bool ok = c.limit <= 0 || ratio <= c.limit;
      int workers = c.floor_threads > 0 ? c.floor_threads : case_workers(c, dir + "/" + c.file);
      double case_rss_limit = (fc != nullptr ? fc->rss_mib : rss_limit_mib) +
                              0.3125 * static_cast<double>(c.selections.size()) +
                              4.0 * static_cast<double>(workers) + c.rss_extra_mib;
      bool rss_ok = rss_limit_mib <= 0 || rss_mib <= case_rss_limit;
      all_ok = all_ok && ok && rss_ok;
      std::printf("%-34s %6.1f %7.4f %7.4f %7.4f %6.0f %7.2f %9s %7d %8.2f", c.label.c_str(), mb,
                  f.median, f.min, f.max, mb / f.median, ratio, case_cpu_text(c).c_str(), workers,
                  rss_mib);
      if (c.busy > 0) std::printf("  (beside %d busy processes)", c.busy);
      if (c.limit > 0) std::printf("  (limit %.2fx floor: %s)", c.limit, ok ? "ok" : "MISSED");
      if (!rss_ok) std::printf("  (RSS limit %.1f MiB: MISSED)", case_rss_limit);
      std::printf("\n");
    }
  }
  for (const relative& rel : relatives) {
    const bench_case* a = nullptr;
    const bench_case* b = nullptr;
    for (const bench_case& c : cases) {
      if (c.label == rel.a) a = &c;
      if (c.label == rel.b) b = &c;
    }
    if (a == nullptr || b == nullptr) die("unknown case in --relative or --speedup");
    if (a->skipped || b->skipped) {
      std::printf("%s against %s: skipped\n", rel.a.c_str(), rel.b.c_str());
      continue;
    }
    double ma = summarise(a->runs).median;
    double mb = summarise(b->runs).median;
    if (rel.speedup && rel.limit <= 0) {
      std::printf("%s: %.2fx as fast as %s\n", rel.a.c_str(), mb / ma, rel.b.c_str());
    } else if (rel.speedup) {
      bool ok = mb / ma >= rel.limit;
      all_ok = all_ok && ok;
      std::printf("%s: %.2fx as fast as %s  (at least %.2fx: %s)\n", rel.a.c_str(), mb / ma,
                  rel.b.c_str(), rel.limit, ok ? "ok" : "MISSED");
    } else if (rel.limit <= 0) {
      std::printf("%s / %s: %.2fx\n", rel.a.c_str(), rel.b.c_str(), ma / mb);
    } else {
      bool ok = ma / mb <= rel.limit;
      all_ok = all_ok && ok;
      std::printf("%s / %s: %.2fx  (limit %.2fx: %s)\n", rel.a.c_str(), rel.b.c_str(), ma / mb,
                  rel.limit, ok ? "ok" : "MISSED");
    }
  }
  std::printf(
      "runs per case: %d (after one warm-up round); cores: %d usable by this process (affinity "
      "and CPU quota; %ld online)\n",
      rounds, pdos::usable_cpus(), sysconf(_SC_NPROCESSORS_ONLN));
  std::remove(in_path.c_str());
  std::remove(err_path.c_str());
  std::remove((dir + "/" + out_name).c_str());
  for (const bench_case& c : cases) {
    for (std::size_t k = 0; k < c.selections.size(); ++k) {
      std::remove((dir + "/bench-out" + std::to_string(k) + ".dat").c_str());
    }
  }
  return all_ok ? 0 : 1;
}
