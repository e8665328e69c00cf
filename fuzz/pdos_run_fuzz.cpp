// Fuzzes a whole run over an arbitrary PDOS file with a fixed dialogue.
//
// The input is the PDOS file itself. Its length picks one of three fixed
// dialogues (all atoms; species Fe with n, l, m; atom 1 with n only), so the
// corpus stays plain PDOS files while every filter path is reached.
//
// Checked after every run: the status is 0 or 2 and a diagnostic comes
// exactly with 2; the PDOS file is byte-identical; the result file holds
// only complete lines, comment lines or table rows of 13 + 15 * k columns.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/source.hpp"
#include "run.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) fault(what);
}

fs::path& work_dir() {
  static fs::path dir = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("pdos-run-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void check_result(const std::string& r) {
  expect(r.empty() || r.back() == '\n', "result file ends inside a line");
  std::size_t at = 0;
  while (at < r.size()) {
    std::size_t nl = r.find('\n', at);
    std::string_view line(r.data() + at, nl - at);
    if (line.empty() || line[0] != '#') {
      expect(line.size() >= 13 && (line.size() - 13) % 15 == 0 && line.size() <= 73,
             "table row width");
    }
    at = nl + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (std::size_t{1} << 20)) return 0;
  const fs::path dir = work_dir();
  const fs::path in = dir / "in.pdos";
  const fs::path out = dir / "out.dat";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  std::error_code ec;
  fs::remove(out, ec);

  static const char* const answers[] = {"0\n0\n", "Fe\n3\n2\n9\n", "1\n4\n-1\n"};
  std::string stdin_text = "'" + in.string() + "'\n'" + out.string() + "'\n" + answers[size % 3];
  pdos::source input;
  pdos::open_memory_source(input, stdin_text, "standard input");
  std::ostringstream console;
  std::ostringstream diag;
  int status = pdos::run(input, console, diag);

  expect(status == 0 || status == 2, "status");
  expect((status == 2) == !diag.str().empty(), "a diagnostic comes exactly with status 2");
  expect(slurp(in) == bytes, "the PDOS file changed");
  expect(fs::exists(out), "no result file");
  check_result(slurp(out));
  return 0;
}
