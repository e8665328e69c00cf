/*
 * Runs the programs under test, either by calling pdos::run in this process or by starting a
 * binary through the shell, and hands back the exit status with both output texts. In-process runs
 * take standard input from memory and catch output in string streams; shell runs redirect to files
 * in a scratch directory that lives until they are read back.
 */
#include "support/test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "read/data_line_kernel.hpp"
#include "run.hpp"
#include "source/source.hpp"

namespace pdos_test {

namespace fs = std::filesystem;

namespace {

// The test binary takes PDOS_KERNEL as the programs do, before any test
// runs, so that PDOS_KERNEL=portable ctest runs the whole suite with that
// kernel (the tests that loop over the kernels still take each in turn).
const bool kernel_from_environment = [] {
  std::string bad = pdos::data_lines::choose_kernel_from_environment();
  if (!bad.empty()) {
    std::fprintf(stderr, "pdos_tests: %s\n", bad.c_str());
    std::exit(2);
  }
  return true;
}();

}  // namespace

std::string read_file(const fs::path& p) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string num(long long v) {
  char b[32];
  // num(42) gives ten blanks and 42, twelve characters in all; a number wider than 11 columns is
  // not cut.
  std::snprintf(b, sizeof b, " %11lld", v);
  return b;
}

std::string line80(std::string s) {
  s.resize(80, ' ');
  return s;
}

std::string line80_message(const std::string& s) {
  std::string out = " ";
  out += line80(s);
  out += '\n';
  return out;
}

scratch_dir::scratch_dir() {
  std::random_device rd;
  for (;;) {
    path = fs::temp_directory_path() / ("pdos-test-" + std::to_string(rd()));
    // create_directory returns false when the directory already exists, so another test's
    // directory is not taken over and a new number is drawn; other failures throw.
    if (fs::create_directory(path)) break;
  }
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

cwd_guard::cwd_guard(const fs::path& p) : old(fs::current_path()) { fs::current_path(p); }
cwd_guard::~cwd_guard() { fs::current_path(old); }

run_outcome run_in(const fs::path& dir, const std::string& input) {
  return run_in(dir, input, pdos::read_ahead_plan{});
}

run_outcome run_in(const fs::path& dir, const std::string& input,
                   const pdos::read_ahead_plan& plan) {
  // The current directory belongs to the whole process, so runs on several threads would disturb
  // each other. Declared first, the guard restores it last, after the source is gone.
  cwd_guard guard(dir);
  pdos::source in;
  pdos::open_memory_source(in, input, "standard input");
  std::ostringstream console;
  std::ostringstream diag;
  int status = pdos::run({.input = &in,
                          .console = &console,
                          .diagnostics = &diag,
                          .open_pdos = pdos::read_pdos_as(plan)});
  return {status, console.str(), diag.str()};
}

namespace {

std::string quoted(const std::string& arg) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote ends the quoted part, adds an escaped
  // quote and starts again: it's becomes 'it'\''s'.
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

pdos_outcome run_pdos(const fs::path& dir, const std::vector<std::string>& args,
                      const std::string& stdin_file) {
  std::string cmd = "cd ";
  cmd += quoted(dir.string());
  cmd += " && ";
  cmd += quoted(PDOS_BINARY);
  for (const std::string& a : args) {
    cmd += ' ';
    cmd += quoted(a);
  }
  // The streams go to a scratch directory of this call, not to DIR: tests
  // that run in parallel in the same folder (the examples) must not share
  // the files that catch them.
  scratch_dir streams;
  cmd += " < ";
  // The redirections take effect after the cd, so a relative stdin_file is looked up in dir.
  cmd += stdin_file.empty() ? std::string("/dev/null") : quoted(stdin_file);
  cmd += " > " + quoted((streams / "out").string());
  cmd += " 2> " + quoted((streams / "err").string());
  int raw = std::system(cmd.c_str());
  // A death by signal has no exit code and is reported as 128 plus the signal: 11 gives 139.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), read_file(streams / "out"),
          read_file(streams / "err")};
}

run_outcome run_binary(const fs::path& dir, const std::string& input) {
  scratch_dir streams;
  const fs::path in_file = streams / "stdin";
  write_file(in_file, input);
  // If the cd fails, the binary does not start and the status is that of cd.
  const std::string cmd = "cd " + quoted(dir.string()) + " && " + quoted(PDOS_SUM_BINARY) + " < " +
                          quoted(in_file.string()) + " > " + quoted((streams / "stdout").string()) +
                          " 2> " + quoted((streams / "stderr").string());
  int raw = std::system(cmd.c_str());
  run_outcome r{};
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.console = read_file(streams / "stdout");
  r.diagnostics = read_file(streams / "stderr");
  return r;
}

}  // namespace pdos_test
