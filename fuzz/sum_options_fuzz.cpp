// Fuzzes the option values of pdos sum and pdos stats over a small PDOS
// file: --shift, --columns, --quiet, the curve options (--fermi, --window,
// --gauss, --lorentz, --normalize, --per-atom, --integrate), --format,
// --label, and the selections with their =OUTPUT names.
//
// The input is two bytes of flags, then the values, one after the other,
// each ended by a NUL byte. The first byte's bits tell which options are
// given (1 --shift, 2 --columns, 4 --quiet, 8 and 16 one or two --label,
// 32 pdos stats instead of pdos sum), the second's the curve options (1
// --fermi, 2 --window, 4 --gauss, 8 --lorentz, 16 --normalize, 32
// --per-atom, 64 --integrate, 128 --format csv); then come the values of
// the options given, in that order, and the selections. Every '/' is
// turned into '_', so an output can only name an entry of the scratch
// folder the run works in.
//
// Checked after every run: the status is 0, 1 or 2; a diagnostic comes
// exactly when it is not 0, printable text in lines, the first "pdos: ";
// the PDOS file is byte-identical; a run that failed leaves the folder as
// it found it and writes nothing to standard output; a text table that
// succeeded has rows of 13 + 15 * k columns and comment lines, a CSV table
// the same number of fields on every line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/stats_command.hpp"
#include "cli/sum_command.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

const char* const pdos_text =
    "<pdos>\n<nspin>2</nspin>\n<norbitals>2</norbitals>\n<npoints>2</npoints>\n"
    "<energy_values units=\"eV\">\n        -1.000000\n         0.500000\n</energy_values>\n"
    "<orbital\n index=\"1\"\n atom_index=\"1\"\n species=\"Fe\"\n position=\"0 0 0\"\n"
    " n=\"3\"\n l=\"2\"\n m=\"-1\"\n z=\"1\"\n>\n<data>\n      0.10000      0.20000\n"
    "      0.30000      0.40000\n</data>\n</orbital>\n"
    "<orbital\n index=\"2\"\n atom_index=\"2\"\n species=\"O\"\n position=\"1 1 1\"\n"
    " n=\"2\"\n l=\"1\"\n m=\"0\"\n z=\"1\"\n>\n<data>\n      1.00000      2.00000\n"
    "      3.00000      4.00000\n</data>\n</orbital>\n</pdos>\n";

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The scratch folder, made the working folder once; removed at exit.
const fs::path& work_dir() {
  static const fs::path& dir = []() -> const fs::path& {
    const fs::path& d = fuzz_support::scratch_folder("pdos-options-fuzz");
    std::ofstream(d / "in.pdos", std::ios::binary) << pdos_text;
    expect(::chdir(d.c_str()) == 0, "cannot enter the scratch folder");
    return d;
  }();
  return dir;
}

std::set<std::string> entries() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(work_dir())) out.insert(e.path().filename());
  return out;
}

void check_csv(const std::string& r, bool named_rows = false) {
  expect(r.empty() || r.back() == '\n', "a CSV table ends inside a line");
  std::size_t at = 0;
  std::ptrdiff_t fields = -1;
  while (at < r.size()) {
    std::size_t nl = r.find('\n', at);
    std::string_view line(r.data() + at, nl - at);
    // A line of pdos sum starts with "energy" or a number; one of pdos
    // stats may start with a curve's name, which may begin with '#'.
    expect(!line.empty(), "a CSV table with an empty line");
    expect(named_rows || line[0] != '#', "a CSV table with a comment line");
    // Fields, outside the double quotes of a quoted field ("" is a quote).
    std::ptrdiff_t commas = 0;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) ++commas;
    }
    expect(!quoted, "a CSV line ends inside a quoted field");
    if (fields < 0) fields = commas;
    expect(commas == fields, "a CSV line of another number of fields");
    at = nl + 1;
  }
}

void check_table(const std::string& r, bool csv) {
  if (csv) return check_csv(r);
  expect(r.empty() || r.back() == '\n', "a result ends inside a line");
  std::size_t at = 0;
  while (at < r.size()) {
    std::size_t nl = r.find('\n', at);
    std::string_view line(r.data() + at, nl - at);
    if (line.empty() || line[0] != '#') {
      expect(line.size() >= 13 && (line.size() - 13) % 15 == 0, "a table row of another width");
    }
    at = nl + 1;
  }
}

void check_diagnostic(const std::string& err) {
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t nl = err.find('\n', at);
    expect(nl != std::string::npos, "a diagnostic without its line break");
    std::string_view line(err.data() + at, nl - at);
    if (at == 0) expect(line.substr(0, 6) == "pdos: ", "a diagnostic without pdos:");
    for (char ch : line) {
      auto c = static_cast<unsigned char>(ch);
      expect(c >= 32 && c < 127, "a diagnostic with raw bytes");
    }
    at = nl + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  work_dir();
  std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (char& c : input) c = c == '/' ? '_' : c;
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t end = input.find('\0', at);
    if (end == std::string::npos) end = input.size();
    parts.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }
  if (parts.size() > 80) return 0;
  std::size_t next = 0;
  auto take = [&] { return next < parts.size() ? parts[next++] : std::string(); };
  const std::uint8_t given = data[0];
  const std::uint8_t curve = data[1];
  pdos::cli::sum_options opt;
  opt.file = "in.pdos";
  opt.plan.workers = 0;
  if (given & 1) opt.shift = take();
  if (given & 2) opt.columns = take();
  opt.quiet = (given & 4) != 0;
  const int labels = ((given & 8) ? 1 : 0) + ((given & 16) ? 1 : 0);
  for (int k = 0; k < labels; ++k) opt.labels.push_back(take());
  if (curve & 1) opt.curves.fermi = take();
  if (curve & 2) opt.curves.window = take();
  if (curve & 4) opt.curves.gauss = take();
  if (curve & 8) opt.curves.lorentz = take();
  if (curve & 16) opt.curves.normalize = take();
  opt.curves.per_atom = (curve & 32) != 0;
  opt.curves.integrate = (curve & 64) != 0;
  const bool csv = (curve & 128) != 0;
  if (csv) opt.format = "csv";
  while (next < parts.size()) opt.selections.push_back(take());

  std::set<std::string> before = entries();
  std::ostringstream out, err;
  int status = 0;
  const bool stats = (given & 32) != 0;
  if (stats) {
    // The same values through pdos stats: its options and selections.
    pdos::cli::stats_options st;
    st.file = opt.file;
    st.plan = opt.plan;
    st.quiet = opt.quiet;
    st.labels = opt.labels;
    st.fermi = opt.curves.fermi;
    st.window = opt.curves.window;
    st.format = csv ? pdos::cli::stats_format::csv : pdos::cli::stats_format::text;
    st.selections = opt.selections;
    status = pdos::cli::stats_command(st, out, err);
  } else {
    status = pdos::cli::sum_command(opt, out, err);
  }
  expect(status == 0 || status == 1 || status == 2, "a status other than 0, 1 or 2");
  expect((status == 0) == err.str().empty(), "a diagnostic without a failure, or none with one");
  check_diagnostic(err.str());
  expect(slurp(work_dir() / "in.pdos") == pdos_text, "the PDOS file changed");
  std::set<std::string> after = entries();
  if (status != 0) {
    expect(after == before, "a failed run left or removed files");
    expect(out.str().empty(), "a failed run wrote to standard output");
  } else if (stats) {
    expect(after == before, "pdos stats wrote a file");
    if (csv) check_csv(out.str(), true);
  } else {
    check_table(out.str(), csv);
    for (const std::string& name : after) {
      if (name != "in.pdos") check_table(slurp(work_dir() / name), csv);
    }
  }
  for (const std::string& name : after) {
    std::error_code ec;
    if (name != "in.pdos") fs::remove_all(work_dir() / name, ec);
  }
  return 0;
}
