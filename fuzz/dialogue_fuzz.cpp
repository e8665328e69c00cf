// Fuzzes the two dialogues with arbitrary standard input: the file names,
// the overwrite answer, the atom answer with its retries and n, l, m.
//
// The run works in a scratch folder that holds a small PDOS file, a hard
// link and a symbolic link to it, an existing result file and a folder.
// Every '/' of the input is turned into '_' before the run, so a typed name
// can only reach entries of that folder: the fuzzer must never create or
// empty files elsewhere. Slashes in answers are fuzzed by freeformat_fuzz.
//
// Checked after every run: the status is 0 or 2 and a diagnostic comes
// exactly with 2; the PDOS file (through any of its names) is
// byte-identical; the existing result file changed only after the overwrite
// question for it was answered with Y.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run.hpp"
#include "source/source.hpp"

namespace {

namespace fs = std::filesystem;

const char* const pdos_text =
    "<pdos>\n"
    "<nspin>2</nspin>\n"
    "<norbitals>2</norbitals>\n"
    "<npoints>2</npoints>\n"
    "<energy_values units=\"eV\">\n"
    "        -1.000000\n"
    "         0.500000\n"
    "</energy_values>\n"
    "<orbital\n"
    " index=\"1\"\n"
    " atom_index=\"1\"\n"
    " species=\"Fe\"\n"
    " position=\"0.0 0.0 0.0\"\n"
    " n=\"3\"\n"
    " l=\"2\"\n"
    " m=\"-1\"\n"
    " z=\"1\"\n"
    ">\n"
    "<data>\n"
    "      0.10000      0.20000\n"
    "      0.30000      0.40000\n"
    "</data>\n"
    "</orbital>\n"
    "<orbital\n"
    " index=\"2\"\n"
    " atom_index=\"2\"\n"
    " species=\"O\"\n"
    " position=\"1.0 1.0 1.0\"\n"
    " n=\"2\"\n"
    " l=\"1\"\n"
    " m=\"0\"\n"
    " z=\"1\"\n"
    ">\n"
    "<data>\n"
    "      1.00000      2.00000\n"
    "      3.00000      4.00000\n"
    "</data>\n"
    "</orbital>\n"
    "</pdos>\n";

const char* const old_result = "# an earlier result\n";

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) fault(what);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

const fs::path& work_dir() {
  static fs::path dir = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("pdos-dialogue-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d / "sub");
    put(d / "small.pdos", pdos_text);
    fs::create_hard_link(d / "small.pdos", d / "hard.pdos");
    fs::create_symlink("small.pdos", d / "link.pdos");
    return d;
  }();
  return dir;
}

bool fixture(const std::string& name) {
  return name == "small.pdos" || name == "hard.pdos" || name == "link.pdos" || name == "sub" ||
         name == "old.dat";
}

struct cwd_guard {
  fs::path old = fs::current_path();
  explicit cwd_guard(const fs::path& p) { fs::current_path(p); }
  ~cwd_guard() { fs::current_path(old); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const fs::path& dir = work_dir();
  std::string stdin_text(reinterpret_cast<const char*>(data), size);
  for (char& c : stdin_text) {
    if (c == '/') c = '_';
  }
  put(dir / "old.dat", old_result);

  std::ostringstream console;
  std::ostringstream diag;
  int status = 0;
  {
    cwd_guard guard(dir);
    pdos::source input;
    pdos::open_memory_source(input, stdin_text, "standard input");
    status = pdos::run({.input = &input, .console = &console, .diagnostics = &diag});
  }

  expect(status == 0 || status == 2, "status");
  expect((status == 2) == !diag.str().empty(), "a diagnostic comes exactly with status 2");
  expect(slurp(dir / "small.pdos") == pdos_text, "the PDOS file changed");
  expect(fs::is_symlink(dir / "link.pdos") && fs::hard_link_count(dir / "small.pdos") == 2,
         "a link to the PDOS file was replaced");
  const std::string c = console.str();
  if (slurp(dir / "old.dat") != old_result) {
    // Matched loosely: a typed name may hold bytes after "old.dat" that the
    // file system never sees (a NUL ends the path).
    expect(c.find(" File old.dat") != std::string::npos &&
               c.find(" exists. Overwrite? (Y/N)\n") != std::string::npos &&
               c.find(" Then rename is first. Bye...") == std::string::npos,
           "the existing result file changed without a Y");
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!fixture(e.path().filename().string())) fs::remove_all(e.path());
  }
  return 0;
}
