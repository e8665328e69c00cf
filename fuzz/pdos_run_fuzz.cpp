// Fuzzes a whole run over an arbitrary PDOS file with a fixed dialogue.
//
// The input is the PDOS file itself. Its length picks one of three fixed
// dialogues (all atoms; species Fe with n, l, m; atom 1 with n only), so the
// corpus stays plain PDOS files while every filter path is reached.
//
// Checked after every run: the status is 0 or 2 and a diagnostic comes
// exactly with 2; the PDOS file is byte-identical; the result file holds
// only complete lines, comment lines or table rows of 13 + 15 * k columns.
//
// Then the input is put behind lines that change nothing ("<pdos>" and
// blanks), so that it begins up to 300 bytes before the end of the
// source's first buffer and the rest of it is read ahead, and run twice:
// sequentially, and read ahead by 2 or 3 workers in chunks of 1 to 300
// bytes (both chosen from the input). The console, the result file, the
// diagnostics and the status of the two must be the same.
//
// The first run is made with each data-line kernel that runs here, and
// must come out the same with each; the read-ahead run takes one of them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "read/data_line_kernel.hpp"
#include "read/parsed_runs.hpp"
#include "run.hpp"
#include "scratch_folder.hpp"
#include "source/source.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) fault(what);
}

// The folder of the files of one fuzzing process (the padded file is a
// megabyte, in memory under /dev/shm).
const fs::path& work_dir() { return fuzz_support::scratch_folder("pdos-run-fuzz"); }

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

// Writes the parts one after the other into path from byte `at` on, and
// cuts it there; the bytes before stay as they are. Holds no copy of the
// whole file, which would be a megabyte of fresh memory each time.
void write_file(const fs::path& p, std::initializer_list<std::string_view> parts,
                std::size_t at = 0) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  expect(fd >= 0, "cannot create the PDOS file");
  auto off = static_cast<off_t>(at);
  for (std::string_view part : parts) {
    while (!part.empty()) {
      ssize_t n = ::pwrite(fd, part.data(), part.size(), off);
      expect(n > 0, "cannot write the PDOS file");
      part.remove_prefix(static_cast<std::size_t>(n));
      off += n;
    }
  }
  expect(::ftruncate(fd, off) == 0, "cannot cut the PDOS file");
  ::close(fd);
}

// Whether path holds exactly the parts, one after the other.
bool holds(const fs::path& p, std::initializer_list<std::string_view> parts) {
  static char buf[1 << 16];
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  expect(fd >= 0, "cannot open the PDOS file");
  bool same = true;
  for (std::string_view part : parts) {
    while (same && !part.empty()) {
      ssize_t n = ::read(fd, buf, std::min(part.size(), sizeof buf));
      same = n > 0 && std::string_view(buf, static_cast<std::size_t>(n)) ==
                          part.substr(0, static_cast<std::size_t>(n));
      if (same) part.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  same = same && ::read(fd, buf, 1) == 0;
  ::close(fd);
  return same;
}

// Lines the scan passes over, "<pdos>" and blanks: whole ones of 4 KiB, and
// the last one that makes them n bytes in all (n within 300 bytes of the
// source's first read, where the workers start).
constexpr std::size_t pad_line = 4096;
std::string pad_line_of(std::size_t len) {
  std::string l = "<pdos>";
  l.resize(len - 1, ' ');
  l += '\n';
  return l;
}
const std::string& whole_pad_lines() {
  static const std::string lines = [] {
    std::string p;
    const std::string l = pad_line_of(pad_line);
    while (p.size() + 2 * pad_line <= pdos::first_pdos_read) p += l;
    return p;
  }();
  return lines;
}

struct outcome {
  int status = 0;
  std::string console, diagnostics, result;
};

outcome run_once(const fs::path& out, const std::string& stdin_text,
                 const pdos::read_ahead_plan& plan) {
  std::error_code ec;
  fs::remove(out, ec);
  pdos::source input;
  pdos::open_memory_source(input, stdin_text, "standard input");
  std::ostringstream console;
  std::ostringstream diag;
  outcome o;
  o.status = pdos::run({.input = &input,
                        .console = &console,
                        .diagnostics = &diag,
                        .open_pdos = pdos::read_pdos_as(plan)});
  o.console = console.str();
  o.diagnostics = diag.str();
  expect(fs::exists(out), "no result file");
  o.result = slurp(out);
  return o;
}

// The two outputs what of runs made in the ways a and b are the same; else
// where they first differ, for the report.
void compare(const std::string& first, const std::string& second, const char* what,
             const char* a = "sequential", const char* b = "read ahead") {
  if (first == second) return;
  std::size_t at = 0;
  while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
  std::fprintf(stderr, "%s: the %s run and the %s one differ at byte %zu of %zu/%zu\n", what, a, b,
               at, first.size(), second.size());
  auto around = [at](const std::string& t) {
    std::size_t from = at < 80 ? 0 : at - 80;
    return t.substr(from, 160);
  };
  std::fprintf(stderr, "%s: ...%s...\n%s: ...%s...\n", a, around(first).c_str(), b,
               around(second).c_str());
  fault(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (std::size_t{1} << 20)) return 0;
  const fs::path dir = work_dir();
  const fs::path in = dir / "in.pdos";
  const fs::path padded = dir / "padded.pdos";
  const fs::path out = dir / "out.dat";
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  write_file(in, {bytes});

  static const char* const answers[] = {"0\n0\n", "Fe\n3\n2\n9\n", "1\n4\n-1\n"};
  std::string stdin_text = "'" + in.string() + "'\n'" + out.string() + "'\n" + answers[size % 3];
  pdos::read_ahead_plan sequential;
  sequential.workers = 0;
  // With each data-line kernel that runs here: the same run as with the
  // portable one, the first.
  namespace dl = pdos::data_lines;
  dl::choose_kernel(*dl::kernels_here().front());
  const outcome plain = run_once(out, stdin_text, sequential);
  for (const dl::kernel* k : dl::kernels_here().subspan(1)) {
    dl::choose_kernel(*k);
    const outcome other = run_once(out, stdin_text, sequential);
    compare(plain.console, other.console, "console", "portable", k->name);
    compare(plain.diagnostics, other.diagnostics, "diagnostics", "portable", k->name);
    compare(plain.result, other.result, "result file", "portable", k->name);
    expect(plain.status == other.status, "status with another kernel");
  }

  expect(plain.status == 0 || plain.status == 2, "status");
  expect((plain.status == 2) == !plain.diagnostics.empty(),
         "a diagnostic comes exactly with status 2");
  expect(holds(in, {bytes}), "the PDOS file changed");
  check_result(plain.result);

  // Where the input starts and how it is read ahead, from a few of its
  // bytes, so that mutations move the chunk boundaries over every kind of
  // line.
  std::uint32_t mix = static_cast<std::uint32_t>(size);
  if (size > 0) {
    mix = mix * 31u + data[size - 1];
    mix = mix * 31u + data[size / 2];
    mix = mix * 31u + data[0];
  }
  const std::size_t before_end = mix / 600u % 301u;
  // The whole lines of the padding are written once.
  const std::string& pad = whole_pad_lines();
  const std::string last = pad_line_of(pdos::first_pdos_read - before_end - pad.size());
  static const bool padded_once = (write_file(padded, {pad}), true);
  (void)padded_once;
  write_file(padded, {last, bytes}, pad.size());
  stdin_text = "'" + padded.string() + "'\n'" + out.string() + "'\n" + answers[size % 3];
  const outcome seq = run_once(out, stdin_text, sequential);
  pdos::read_ahead_plan ahead;
  ahead.workers = 2 + static_cast<int>(mix / 300u % 2u);
  ahead.chunk = 1 + mix % 300u;
  ahead.threshold = 0;
  ahead.adds = mix / 900u % 2u == 0 ? pdos::read_ahead_adds::adder : pdos::read_ahead_adds::scan;
  // Now and then reading ahead stops part way, as where it does not pay.
  if (mix / 1800u % 4u == 0) ahead.sequential_from = static_cast<std::int64_t>(mix / 7200u % 64u);
  // Now and then the scan reads chunks itself, as those whose workers are
  // late: every chunk, every second or every third.
  if (mix / 28800u % 3u == 1) ahead.late_every = 1 + static_cast<std::int64_t>(mix / 86400u % 3u);
  // The workers' analyser reads with one of the kernels.
  dl::choose_kernel(*dl::kernels_here()[mix / 14400u % dl::kernels_here().size()]);
  const outcome par = run_once(out, stdin_text, ahead);
  compare(seq.console, par.console, "console");
  compare(seq.diagnostics, par.diagnostics, "diagnostics");
  compare(seq.result, par.result, "result file");
  expect(seq.status == par.status, "status read ahead differs from the sequential run");
  expect(holds(padded, {pad, last, bytes}), "the PDOS file changed");
  dl::choose_kernel(*dl::kernels_here().back());
  return 0;
}
