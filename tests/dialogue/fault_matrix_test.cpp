// The fault matrix: inputs that a damaged, hand-edited or huge PDOS file, an
// odd file system entry or odd answers bring, each with the exact console
// output, status, diagnostic and file contents it must end with. Nothing may
// be lost: the PDOS file is never modified, an existing result file is only
// replaced after a Y, and the result file keeps every line written before a
// stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "run.hpp"
#include "source/source.hpp"
#include "support/test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Set for GCC here and for Clang below. It turns off the checks of resident memory and address
// space, which the sanitizer's own use of memory would upset.
#define PDOS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PDOS_UNDER_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using pdos_test::num;
using pdos_test::read_file;
using pdos_test::run_in;
using pdos_test::scratch_dir;
using pdos_test::write_file;

// PDOS_FIXTURES is a path given by the build. The tests compare line numbers and bytes against
// these files, so a change to base.pdos moves many expected texts at once.
std::string fixture(const std::string& name) {
  return read_file(fs::path(PDOS_FIXTURES) / "fault" / name);
}

using pdos_test::ask_atom;
using pdos_test::ask_files;
using pdos_test::ask_l;
using pdos_test::ask_m;
using pdos_test::ask_n;
using pdos_test::ask_pdos;
using pdos_test::line80;
using pdos_test::table_header;

// With 0 for n the run asks neither l nor m. An answer such as 3 brings ask_l and ask_m after it.
const std::string dialogue = ask_files + ask_atom + ask_n;  // answers 0 and 0

// The answers in the order they are asked: PDOS file, result file, atom, n. An atom answer of 0
// takes in both orbitals of the base file, as does 0 for n.
const std::string all_stdin = "data.pdos\nout.dat\n0\n0\n";
// A label instead of a number selects by species, so of the two orbitals in the base file only the
// first, Fe, is added.
const std::string fe_stdin = "data.pdos\nout.dat\nFe\n0\n";

const std::string atom0_header = "#\n#   partial DOS for atom index     0\n#\n";
const std::string fe_header = "#\n#   partial DOS for atom species: Fe\n#\n";
// The atom index has 4 columns and n, l, m and z have 3 each. An index that needs more than 4 is
// written as ****, which the test of the 32-bit limits relies on.
const std::string note1 = "#   Add data for atom_index =   1,  n,l,m,z=  3  2 -1  1\n";
const std::string note2 = "#   Add data for atom_index =   2,  n,l,m,z=  2  1  0  1\n";
// The base file with every orbital added, and with only the Fe one.
const std::string all_rows =
    "   -1.0000000     1.10000000     2.20000000\n"
    "    0.5000000     3.30000000     4.40000000\n";
const std::string fe_rows =
    "   -1.0000000     0.10000000     0.20000000\n"
    "    0.5000000     0.30000000     0.40000000\n";
// When no orbital matches, the table is still written, with each energy and a sum of zero.
const std::string zero_rows =
    "   -1.0000000     0.00000000     0.00000000\n"
    "    0.5000000     0.00000000     0.00000000\n";
const std::string all_result = atom0_header + note1 + note2 + table_header + all_rows;
const std::string fe_result = fe_header + note1 + table_header + fe_rows;
const std::string fe_none_result = fe_header + table_header + zero_rows;

// The one line on the diagnostics stream of a run that ends with status 2 over the PDOS file.
// Stops that the tool reports on the console instead leave the diagnostics empty and the status 0.
std::string fatal_pdos(int line, const std::string& what) {
  return "pdos-sum: fatal read error: PDOS file data.pdos, line " + std::to_string(line) + ": " +
         what + "\n";
}

std::string fatal_stdin(int line, const std::string& what) {
  return "pdos-sum: fatal read error: standard input, line " + std::to_string(line) + ": " + what +
         "\n";
}

// The base file with its 1-based line n replaced by the given bytes.
std::string with_line(int n, const std::string& replacement) {
  // Steps over n - 1 line ends to the start of line n. The tail begins at the old line end, which
  // is therefore kept: a replacement ending in \r gives a CR LF line. The line n has to exist,
  // since a search that finds nothing returns npos and adding 1 wraps to the start of the file.
  std::string b = fixture("base.pdos");
  std::size_t at = 0;
  for (int i = 1; i < n; ++i) at = b.find('\n', at) + 1;
  std::size_t end = b.find('\n', at);
  return b.substr(0, at) + replacement + b.substr(end);
}

// The stop for a header tag whose value has no usable column range. For "<npoints>2</npo" the
// value would start in column 10, after the nine characters of the tag, and the last column comes
// out as 5, before the first.
std::string fail_locate(const std::string& line, long long first, long long last) {
  return "  Fail to locate integer field in the string :\n " + line80(line) +
         "\n  first, last =" + num(first) + num(last) + "\n";
}

// The stop for a header value that was located but does not convert. Columns count from 1 and both
// ends are included: in "<nspin>2\r</nspin>" the tag fills columns 1 to 7, so the value and its CR
// are positions 8 through 9.
std::string fail_read(const std::string& line, long long first, long long last) {
  return "  Fail to read integer number from positions " + num(first) + "   through " + num(last) +
         "  of the string :\n " + line80(line) + "\n";
}

// The stop for an attribute line without a pair of quotes. In the cut line species="F, with its
// leading blank, the only quote stands in column 10 and is reported as both the left and the right
// one.
std::string quotes_missing(long long line_no, long long lq, long long rq, const std::string& line) {
  return "  Error locating quotes in line " + num(line_no) + "\n  lquote, rquote =" + num(lq) +
         num(rq) + "\n " + line80(line) + "\n";
}

// One run described in full: the bytes of the PDOS file, the bytes of standard input, and the
// exact console, status, result file and diagnostics. An empty result stands for a run that ended
// before anything was written to out.dat.
struct content_case {
  const char* name;
  std::string pdos;
  std::string input;
  std::string console;
  int status;
  std::string result;
  std::string diagnostics;
};

// Runs one case in a fresh folder, the PDOS file named data.pdos and the
// result out.dat, and checks every ending at once.
void check_case(const content_case& c) {
  SCOPED_TRACE(c.name);
  // A new folder for each case means out.dat does not exist yet, so no overwrite question comes
  // between the answers.
  scratch_dir d;
  write_file(d / "data.pdos", c.pdos);
  auto r = run_in(d.path, c.input);
  // EXPECT rather than ASSERT, so that one failing case shows all of its differences together.
  EXPECT_EQ(r.console, c.console);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.diagnostics, c.diagnostics);
  EXPECT_EQ(read_file(d / "out.dat"), c.result);
  EXPECT_EQ(read_file(d / "data.pdos"), c.pdos) << "the PDOS file changed";
}

// A cut can end a run in two ways. A scan that misses a line or a tag stops with a console message
// and status 0, while a value that is missing or malformed is fatal with status 2. In both, the
// lines already written stay in the result file.
TEST(FaultMatrix, FilesCutShort) {
  const std::vector<content_case> cases = {
      {"cut in the middle of an attribute line", fixture("cut_mid_line.pdos"), all_stdin,
       dialogue + quotes_missing(12, 10, 10, " species=\"F"), 0, atom0_header, ""},
      {"cut in the middle of a header line", fixture("cut_mid_tag.pdos"), all_stdin,
       dialogue + fail_locate("<npoints>2</npo", 10, 5), 0, atom0_header, ""},
      {"cut in the middle of a data block", fixture("cut_mid_block.pdos"), all_stdin, dialogue, 2,
       atom0_header + note1, fatal_pdos(21, "end of input, expected 2 more real number(s)")},
      {"cut in the middle of the last number of a block", fixture("cut_mid_number.pdos"), all_stdin,
       dialogue + " Unexpected end of PDOS file, line " + num(22) + "\n", 0, atom0_header + note1,
       ""},
      {"cut inside an exponent", fixture("cut_mid_exponent.pdos"), all_stdin, dialogue, 2,
       atom0_header + note1, fatal_pdos(21, "expected a real number, found \"0.4e\"")},
      {"cut right after z=", fixture("cut_after_z.pdos"), all_stdin, dialogue, 2, atom0_header,
       fatal_pdos(18, "end of file, expected the line after z=")},
      {"cut right after z= without a line end", fixture("cut_after_z_no_newline.pdos"), all_stdin,
       dialogue, 2, atom0_header, fatal_pdos(18, "end of file, expected the line after z=")},
      {"no </pdos>", fixture("base.pdos").substr(0, fixture("base.pdos").size() - 8), all_stdin,
       dialogue + " Unexpected end of PDOS file, line " + num(39) + "\n", 0,
       atom0_header + note1 + note2, ""},
      // Standard input cut short.
      {"answers: last answer without a line end", fixture("base.pdos"), "data.pdos\nout.dat\n0\n0",
       dialogue, 0, all_result, ""},
      {"answers: end inside a quoted file name", fixture("base.pdos"), "'data.pd",
       "  Input file name (PDOS):\n", 2, "",
       fatal_stdin(1, "end of input inside a quoted text item")},
      {"answers: end at the atom question", fixture("base.pdos"), "data.pdos\nout.dat\n",
       ask_files + ask_atom, 2, "", fatal_stdin(3, "end of input, expected a text item")},
  };
  for (const auto& c : cases) check_case(c);
}

// A tab counts as a blank around an item. A CR is dropped only just before the line end; elsewhere
// it belongs to the item, so a quoted "3\r" is no integer and a label "Fe\r" does not match Fe. A
// NUL is an ordinary byte that neither ends nor separates anything.
TEST(FaultMatrix, ControlAndNonAsciiBytesInEveryKindOfLine) {
  std::string crlf;
  for (char c : fixture("base.pdos")) {
    // Puts a CR before each LF and leaves the other bytes alone. The result must equal that of the
    // LF file.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Built by count, because a literal "\0" taken as a C string would be empty and the NUL would
  // vanish from the test data.
  const std::string nul(1, '\0');
  // Diagnostics spell a CR or NUL inside an item as \x0d or \x00, whereas console messages repeat
  // the line's own bytes. What follows the needed values on an energy or data line is ignored,
  // even bytes outside ASCII. A label with a different byte is not an error: it matches no orbital
  // and gives the zero table.
  const std::vector<content_case> cases = {
      {"CR LF line ends everywhere", crlf, all_stdin, dialogue, 0, all_result, ""},
      // Header lines.
      {"header: CR before the line end", with_line(2, "<nspin>2</nspin>\r"), all_stdin, dialogue, 0,
       all_result, ""},
      {"header: CR at the end of the value", with_line(2, "<nspin>2\r</nspin>"), all_stdin,
       dialogue + fail_read("<nspin>2\r</nspin>", 8, 9), 0, atom0_header, ""},
      {"header: tab before the value", with_line(2, "<nspin>\t2</nspin>"), all_stdin, dialogue, 0,
       all_result, ""},
      {"header: NUL after the value", with_line(2, "<nspin>2" + nul + "</nspin>"), all_stdin,
       dialogue + fail_read("<nspin>2" + nul + "</nspin>", 8, 9), 0, atom0_header, ""},
      {"header: non-ASCII after the closing tag", with_line(2, "<nspin>2</nspin>\xc3\xa9"),
       all_stdin, dialogue, 0, all_result, ""},
      // Energy lines.
      {"energy: tab after the value", with_line(6, "        -1.000000\t"), all_stdin, dialogue, 0,
       all_result, ""},
      {"energy: CR inside the value", with_line(6, "        -1.0\r5"), all_stdin, dialogue, 2,
       atom0_header, fatal_pdos(6, "expected a real number, found \"-1.0\\x0d5\"")},
      {"energy: NUL after the value", with_line(6, "        -1.000000" + nul), all_stdin, dialogue,
       2, atom0_header, fatal_pdos(6, "expected a real number, found \"-1.000000\\x00\"")},
      {"energy: non-ASCII item after the value", with_line(6, "        -1.000000 \xff\xfe"),
       all_stdin, dialogue, 0, all_result, ""},
      // Attribute lines, integer and label.
      {"attribute: tab and CR around an integer", with_line(11, " atom_index=\"\t1\"\r"), all_stdin,
       dialogue, 0, all_result, ""},
      {"attribute: CR at the end of a quoted integer", with_line(14, " n=\"3\r\""), all_stdin,
       dialogue, 2, atom0_header, fatal_pdos(14, "expected an integer, found \"3\\x0d\"")},
      {"attribute: CR at the end of a quoted label", with_line(12, " species=\"Fe\r\""), fe_stdin,
       ask_files + ask_atom + ask_n, 0, fe_none_result, ""},
      {"attribute: NUL after an integer", with_line(11, " atom_index=\"1" + nul + "\""), all_stdin,
       dialogue, 2, atom0_header, fatal_pdos(11, "expected an integer, found \"1\\x00\"")},
      {"attribute: tab before a label", with_line(12, " species=\"\tFe\""), fe_stdin,
       ask_files + ask_atom + ask_n, 0, fe_result, ""},
      {"attribute: tab after a label", with_line(12, " species=\"Fe\t\""), fe_stdin,
       ask_files + ask_atom + ask_n, 0, fe_result, ""},
      {"attribute: NUL in a label", with_line(12, " species=\"Fe" + nul + "\""), fe_stdin,
       ask_files + ask_atom + ask_n, 0, fe_none_result, ""},
      {"attribute: non-ASCII label", with_line(12, " species=\"F\xc3\xa9\""), fe_stdin,
       ask_files + ask_atom + ask_n, 0, fe_none_result, ""},
      {"attribute: tab in column 1", with_line(13, "\tposition=\"0.0 0.0 0.0\""), all_stdin,
       dialogue, 0, all_result, ""},
      {"attribute: non-ASCII name", with_line(13, " posit\xc3\xafon=\"0\""), all_stdin,
       dialogue + "  Unknown identifier in PDOS file, line " + num(13) + "\n " +
           line80(" posit\xc3\xafon=\"0\"") + "\n",
       0, atom0_header, ""},
      // The line after z=, passed over whatever it holds.
      {"line after z=: control and non-ASCII bytes", with_line(18, nul + "\r\t\xff>"), all_stdin,
       dialogue, 0, all_result, ""},
      // Data lines.
      {"data: tab between values, CR at the end", with_line(20, "      0.10000\t0.20000\r"),
       all_stdin, dialogue, 0, all_result, ""},
      {"data: non-ASCII after the values", with_line(20, "      0.10000      0.20000 \xc3\xa9"),
       all_stdin, dialogue, 0, all_result, ""},
      {"data: NUL between values", with_line(20, "      0.10000" + nul + "0.20000"), all_stdin,
       dialogue, 2, atom0_header + note1,
       fatal_pdos(20, "expected a real number, found \"0.10000\\x000.20000\"")},
      {"data: CR inside a value", with_line(20, "      0.10000      0.2\r0000"), all_stdin,
       dialogue, 2, atom0_header + note1,
       fatal_pdos(20, "expected a real number, found \"0.2\\x0d0000\"")},
      // Structure lines, compared on their first columns only.
      {"end tag followed by control bytes", with_line(23, "</orbital>" + nul + "\xff"), all_stdin,
       dialogue, 0, all_result, ""},
      // Answers on standard input.
      {"answers: CR LF and tabs", fixture("base.pdos"), "data.pdos\r\n\tout.dat\t\r\n0\r\n0\r\n",
       dialogue, 0, all_result, ""},
      {"answers: NUL as the atom answer", fixture("base.pdos"),
       "data.pdos\nout.dat\n" + nul + "\n0\n0\n",
       ask_files + ask_atom + " Illegal first character (ASCII =   0).\n" +
           " Atom number must start from [0-9], atom label - from [A-Z,a-z]. Try again...\n" +
           ask_atom + ask_n,
       0, all_result, ""},
      {"answers: non-ASCII atom answer", fixture("base.pdos"),
       "data.pdos\nout.dat\n\xc3\xa9\n0\n0\n",
       ask_files + ask_atom + " Illegal first character (ASCII = 195).\n" +
           " Atom number must start from [0-9], atom label - from [A-Z,a-z]. Try again...\n" +
           ask_atom + ask_n,
       0, all_result, ""},
      {"answers: non-ASCII label", fixture("base.pdos"), "data.pdos\nout.dat\nF\xc3\xa9\n0\n",
       ask_files + ask_atom + ask_n, 0,
       "#\n#   partial DOS for atom species: F\xc3\xa9\n#\n" + table_header + zero_rows, ""},
  };
  for (const auto& c : cases) check_case(c);
}

// The values lie just outside or just at the ends of -2147483648 to 2147483647. Where an integer
// stands decides the ending: a header tag stops with a console message, a quoted attribute is
// fatal, and of the answers only the one for the atom is asked again.
TEST(FaultMatrix, IntegersOnePastThe32BitRange) {
  const std::string big = "2147483648";
  const std::string small = "-2147483649";
  // Writes an attribute line with the blank in column 1, for example n="2147483648" after one
  // blank.
  auto attr = [](const char* name, const std::string& v) {
    return std::string(" ") + name + "=\"" + v + "\"";
  };
  // The diagnostic quotes the item as it was written, so a value that was wrapped or clipped on
  // the way would show here.
  auto past = [](int line, const std::string& v) {
    return fatal_pdos(line, "expected an integer, found \"" + v + "\"");
  };
  const std::vector<content_case> cases = {
      // Header tags: a value that does not convert is the "Fail to read" stop.
      {"<nspin> one past the top", with_line(2, "<nspin>" + big + "</nspin>"), all_stdin,
       dialogue + fail_read("<nspin>" + big + "</nspin>", 8, 17), 0, atom0_header, ""},
      {"<norbitals> one past the bottom", with_line(3, "<norbitals>" + small + "</norbitals>"),
       all_stdin, dialogue + fail_read("<norbitals>" + small + "</norbitals>", 12, 22), 0,
       atom0_header, ""},
      {"<npoints> one past the top", with_line(4, "<npoints>" + big + "</npoints>"), all_stdin,
       dialogue + fail_read("<npoints>" + big + "</npoints>", 10, 19), 0, atom0_header, ""},
      {"<nspin> at the top", with_line(2, "<nspin>2147483647</nspin>"), all_stdin,
       dialogue + "  nspin=" + num(2147483647) + "  > maximum nspin=" + num(4) + "\n", 0,
       atom0_header, ""},
      {"<npoints> at the bottom", with_line(4, "<npoints>-2147483648</npoints>"), all_stdin,
       dialogue + "   nt=" + num(2) + "  differs from npoints=" + num(-2147483648LL) + "\n", 0,
       atom0_header, ""},
      // Quoted attributes: fatal.
      {"index= one past the top", with_line(10, attr("index", big)), all_stdin, dialogue, 2,
       atom0_header, past(10, big)},
      {"atom_index= one past the bottom", with_line(11, attr("atom_index", small)), all_stdin,
       dialogue, 2, atom0_header, past(11, small)},
      {"n= one past the top", with_line(14, attr("n", big)), all_stdin, dialogue, 2, atom0_header,
       past(14, big)},
      {"l= one past the bottom", with_line(15, attr("l", small)), all_stdin, dialogue, 2,
       atom0_header, past(15, small)},
      {"m= one past the top", with_line(16, attr("m", big)), all_stdin, dialogue, 2, atom0_header,
       past(16, big)},
      {"z= one past the bottom", with_line(17, attr("z", small)), all_stdin, dialogue, 2,
       atom0_header, past(17, small)},
      {"atom_index= at the top", with_line(11, attr("atom_index", "2147483647")), all_stdin,
       dialogue, 0,
       atom0_header + "#   Add data for atom_index =****,  n,l,m,z=  3  2 -1  1\n" + note2 +
           table_header + all_rows,
       ""},
      // Dialogue answers: the atom answer is asked again, n, l and m are fatal.
      {"atom answer one past the top", fixture("base.pdos"),
       "data.pdos\nout.dat\n" + big + "\n0\n0\n",
       ask_files + ask_atom + "  Error reading " + big + " as numeric\n" + ask_atom + ask_n, 0,
       all_result, ""},
      {"n answer one past the top", fixture("base.pdos"), "data.pdos\nout.dat\n0\n" + big + "\n",
       dialogue, 2, atom0_header, fatal_stdin(4, "expected an integer, found \"" + big + "\"")},
      {"l answer one past the bottom", fixture("base.pdos"),
       "data.pdos\nout.dat\n0\n3\n" + small + "\n", dialogue + ask_l, 2, atom0_header,
       fatal_stdin(5, "expected an integer, found \"" + small + "\"")},
      {"m answer one past the top", fixture("base.pdos"),
       "data.pdos\nout.dat\n0\n3\n2\n" + big + "\n", dialogue + ask_l + ask_m, 2, atom0_header,
       fatal_stdin(6, "expected an integer, found \"" + big + "\"")},
  };
  for (const auto& c : cases) check_case(c);
}

// An integer item is one optional sign and digits; the fuzzer found "+-5"
// taken as -5.
TEST(FaultMatrix, PlusMinusSignIsNotAnInteger) {
  // The same spelling in three places that read integers: a header tag, a quoted attribute and an
  // answer. The first stops with status 0, the other two are fatal. In the tag the item fills
  // columns 8 to 10.
  const std::vector<content_case> cases = {
      {"<nspin>+-2", with_line(2, "<nspin>+-2</nspin>"), all_stdin,
       dialogue + fail_read("<nspin>+-2</nspin>", 8, 10), 0, atom0_header, ""},
      {"n=\"+-3\"", with_line(14, " n=\"+-3\""), all_stdin, dialogue, 2, atom0_header,
       fatal_pdos(14, "expected an integer, found \"+-3\"")},
      {"n answer +-3", fixture("base.pdos"), "data.pdos\nout.dat\n0\n+-3\n", dialogue, 2,
       atom0_header, fatal_stdin(4, "expected an integer, found \"+-3\"")},
  };
  for (const auto& c : cases) check_case(c);
}

// A grid of energy lines, one spin component, and no orbitals.
std::string grid_file(const std::vector<std::string>& energies) {
  // There is no npoints tag, so no declared count has to agree with the number of energies, and a
  // test can pass as many spellings as it likes.
  std::string f = "<pdos>\n<nspin>1</nspin>\n<energy_values>\n";
  for (const auto& e : energies) f += "        " + e + "\n";
  return f + "</energy_values>\n</pdos>\n";
}

// One energy point, nspin 1, and one orbital per value (all added).
std::string sum_file(const std::vector<std::string>& values) {
  // Each value is the whole data block of its own orbital, since there is one energy and one spin
  // component. The orbitals share the same atom and quantum numbers and are added in file order,
  // so the single sum shows how the values combine.
  std::string f = "<pdos>\n<nspin>1</nspin>\n<energy_values>\n        1.0\n</energy_values>\n";
  for (const auto& v : values) {
    f += "<orbital\n atom_index=\"1\"\n n=\"1\"\n l=\"0\"\n m=\"0\"\n z=\"1\"\n>\n<data>\n " + v +
         "\n</data>\n</orbital>\n";
  }
  return f + "</pdos>\n";
}

// The energies test reading and the 13-column field, the sums test adding and the 15-column field.
// Each expected text has the full width of its field, blanks included.
TEST(FaultMatrix, NumbersAtTheLimitsAndInEverySpelling) {
  const std::string one_spin_header = table_header;
  struct grid_case {
    const char* spelling;
    const char* field;  // the energy as written, 13 columns
  };
  // A number too wide for its field fills it with asterisks: 1e308 does, while 20000.0000000 just
  // fits in 13 columns. Values past the range of a double become infinite, and those below it
  // become zero with their sign kept. An exponent may be written with D, or with a sign alone:
  // 1.5-3 is 0.0015.
  const std::vector<grid_case> energies = {
      {"1e308", "*************"},  {"-1e308", "*************"},    {"1e400", "     Infinity"},
      {"-1e400", "    -Infinity"}, {"4.9e-324", "    0.0000000"},  {"-4.9e-324", "   -0.0000000"},
      {"1e-400", "    0.0000000"}, {"-1e-400", "   -0.0000000"},   {"1.5-3", "    0.0015000"},
      {"1.5+3", " 1500.0000000"},  {"2D4", "20000.0000000"},       {"2d-1", "    0.2000000"},
      {"2E+1", "   20.0000000"},   {"2e1", "   20.0000000"},       {"-.5E-1", "   -0.0500000"},
      {".5", "    0.5000000"},     {"5.", "    5.0000000"},        {"+5", "    5.0000000"},
      {"-5", "   -5.0000000"},     {"7", "    7.0000000"},         {"Inf", "     Infinity"},
      {"-inf", "    -Infinity"},   {"+INFINITY", "     Infinity"}, {"NaN", "          NaN"},
      {"nan", "          NaN"},    {"-NaN", "          NaN"},
  };
  std::vector<std::string> spellings;
  std::string rows;
  for (const auto& e : energies) {
    spellings.push_back(e.spelling);
    // The whole list goes into one file, so each spelling must give exactly one row. With no
    // orbitals the sum beside it stays zero.
    rows += std::string(e.field) + "     0.00000000\n";
  }
  struct sum_case {
    std::vector<std::string> values;
    const char* field;  // the sum, 15 columns
  };
  // Sums follow IEEE arithmetic: 1e308 twice overflows to infinity, and infinity plus -infinity is
  // NaN. A tiny negative sum prints as -0.00000000, but zeros of opposite sign add to a plain
  // zero. In the last case 0.0015 + 0.002 + 0.0005 gives 0.004.
  const std::vector<sum_case> sums = {
      {{"1e308"}, "***************"},           {{"1e308", "1e308"}, "       Infinity"},
      {{"1e400", "-1e400"}, "            NaN"}, {{"4.9e-324"}, "     0.00000000"},
      {{"-4.9e-324"}, "    -0.00000000"},       {{"1e-400", "-1e-400"}, "     0.00000000"},
      {{"-1e400"}, "      -Infinity"},          {{"1.5-3", "2D-3", ".5e-3"}, "     0.00400000"},
  };
  std::vector<content_case> cases = {
      {"energies in every spelling", grid_file(spellings), all_stdin, dialogue, 0,
       atom0_header + one_spin_header + rows, ""},
  };
  for (const auto& s : sums) {
    // One note for each orbital added, all alike because sum_file repeats the same numbers.
    std::string notes;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      notes += "#   Add data for atom_index =   1,  n,l,m,z=  1  0  0  1\n";
    }
    // The expected field also serves as the name of the case in a failure message.
    cases.push_back({s.field, sum_file(s.values), all_stdin, dialogue, 0,
                     atom0_header + notes + one_spin_header + "    1.0000000" + s.field + "\n",
                     ""});
  }
  for (const auto& c : cases) check_case(c);
}

// n energy values and one orbital with a value of 1 for each.
std::string long_grid(int n, const std::string& last_energy) {
  std::string f = "<pdos>\n<nspin>1</nspin>\n<energy_values>\n";
  // Energies 1 to n - 1, then the caller's text as the last one. Three lines stand before them, so
  // energy k is on line k + 3.
  for (int i = 1; i < n; ++i) f += "        " + std::to_string(i) + "\n";
  f += "        " + last_energy + "\n</energy_values>\n";
  f += "<orbital\n atom_index=\"1\"\n n=\"1\"\n l=\"0\"\n m=\"0\"\n z=\"1\"\n>\n<data>\n";
  for (int i = 0; i < n; ++i) f += " 1\n";
  return f + "</data>\n</orbital>\n</pdos>\n";
}

TEST(FaultMatrix, TenThousandEnergyValuesAndOneMore) {
  std::string rows;
  for (int i = 1; i <= 10000; ++i) {
    char b[64];
    // The widths of the result table. 10000.0000000 fills its 13 columns exactly, so the last row
    // has no leading blank.
    std::snprintf(b, sizeof b, "%13.7f%15.8f\n", static_cast<double>(i), 1.0);
    rows += b;
  }
  const std::string note = "#   Add data for atom_index =   1,  n,l,m,z=  1  0  0  1\n";
  const std::vector<content_case> cases = {
      {"10000 values", long_grid(10000, "10000"), all_stdin, dialogue, 0,
       atom0_header + note + table_header + rows, ""},
      {"10001 values", long_grid(10001, "10001"), all_stdin,
       dialogue + "   nt=" + num(10001) + "  > nmax=" + num(10000) + "\n", 0, atom0_header, ""},
      {"a malformed value past 10000", long_grid(10001, "x"), all_stdin, dialogue, 2, atom0_header,
       fatal_pdos(10004, "expected a real number, found \"x\"")},
  };
  for (const auto& c : cases) check_case(c);
}

// ---- the result name and the file system ----

struct fs_case {
  const char* name;
  std::string result_answer;  // as typed
  // A plain function pointer is enough because the lambdas that set up the folder capture nothing.
  void (*prepare)(const fs::path& dir);
};

// Each result name differs as text from data.pdos but leads to the same file, so comparing names
// would miss it. The refusal has to come before the result file is opened for writing and emptied,
// or the PDOS data would be gone.
TEST(FaultMatrix, ResultNameReachingThePdosFile) {
  const std::vector<fs_case> cases = {
      {"hard link", "same.dat",
       [](const fs::path& d) { fs::create_hard_link(d / "data.pdos", d / "same.dat"); }},
      {"symbolic link", "same.dat",
       [](const fs::path& d) { fs::create_symlink("data.pdos", d / "same.dat"); }},
      {"./name", "'./data.pdos'", [](const fs::path&) {}},
      {"dir/../name", "'sub/../data.pdos'",
       [](const fs::path& d) { fs::create_directory(d / "sub"); }},
  };
  const std::string base = fixture("base.pdos");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir d;
    write_file(d / "data.pdos", base);
    c.prepare(d.path);
    // The overwrite question is answered with Y, so the answer is not what saves the file.
    auto r = run_in(d.path, "data.pdos\n" + c.result_answer + "\nY\n0\n0\n");
    std::string shown = c.result_answer;
    // Messages show a quoted name without its quotes: the answer './data.pdos' appears as
    // ./data.pdos.
    if (shown.front() == '\'') shown = shown.substr(1, shown.size() - 2);
    EXPECT_EQ(r.console, ask_files + "  File " + shown + " exists. Overwrite? (Y/N)\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.diagnostics, "pdos-sum: result file " + shown +
                                 " is the PDOS file itself; it is left untouched\n");
    EXPECT_EQ(read_file(d / "data.pdos"), base);
  }
}

// Only the first character of the answer counts, and it must be Y or y. So "yes" replaces the
// file, while a quoted answer that begins with a blank does not.
TEST(FaultMatrix, ExistingResultFileOnlyReplacedAfterY) {
  const std::string old = "# an earlier result\n1 2 3\n";
  struct answer_case {
    const char* answer;
    bool replaced;
  };
  const std::vector<answer_case> cases = {
      {"N", false}, {"n", false}, {"x", false},  {"no", false}, {"' Y'", false},
      {"Y", true},  {"y", true},  {"yes", true}, {"'Y'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    scratch_dir d;
    write_file(d / "data.pdos", fixture("base.pdos"));
    write_file(d / "out.dat", old);
    // After a refusal the run ends at once and the two zeros stay unread.
    auto r = run_in(d.path, std::string("data.pdos\nout.dat\n") + c.answer + "\n0\n0\n");
    const std::string question = ask_files + "  File out.dat exists. Overwrite? (Y/N)\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.diagnostics, "");
    if (c.replaced) {
      EXPECT_EQ(r.console, question + ask_atom + ask_n);
      EXPECT_EQ(read_file(d / "out.dat"), all_result);
    } else {
      // A refusal is an ordinary ending with status 0, and the old file keeps its bytes.
      EXPECT_EQ(r.console, question + "  Then rename is first. Bye...\n");
      EXPECT_EQ(read_file(d / "out.dat"), old);
    }
  }
}

TEST(FaultMatrix, ResultOnDevices) {
  const std::string base = fixture("base.pdos");
  {
    // Opening /dev/full succeeds and each write to it fails for lack of space, so this reaches the
    // error path of writing and not that of opening.
    SCOPED_TRACE("/dev/full");
    scratch_dir d;
    write_file(d / "data.pdos", base);
    auto r = run_in(d.path, "data.pdos\n'/dev/full'\nY\n0\n0\n");
    // The header is written out as soon as the atoms are chosen, and fails.
    EXPECT_EQ(r.console, ask_files + "  File /dev/full exists. Overwrite? (Y/N)\n" + ask_atom);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.diagnostics,
              "pdos-sum: cannot write result file /dev/full: No space left on device\n");
  }
  {
    SCOPED_TRACE("/dev/null");
    scratch_dir d;
    write_file(d / "data.pdos", base);
    auto r = run_in(d.path, "data.pdos\n/dev/null\nY\n0\n0\n");
    EXPECT_EQ(r.console,
              ask_files + "  File /dev/null exists. Overwrite? (Y/N)\n" + ask_atom + ask_n);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.diagnostics, "");
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    // A device must be written in place. A new file renamed over the name would pass the checks
    // above but leave a regular file at /dev/null.
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
  }
  EXPECT_EQ(::access("/dev/null", W_OK), 0);
}

// The real binary with its standard output on a pipe: the result written to
// /dev/stdout follows the dialogue on the same pipe.
struct child_run {
  // The exit status, or 128 plus the signal number for a run that was killed.
  int status;
  std::string out;
  std::string err;
  // The peak resident memory of this child alone, which Linux gives in KiB.
  long max_rss_kib;
};

// Standard output goes through a pipe and standard error into a file, so the parent has one pipe
// to empty. It reads to the end before it waits; waiting first could hang, with the child stopped
// on a full pipe.
child_run spawn_binary(const fs::path& dir, const fs::path& stdin_file) {
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  fs::path err_file = dir / ".stderr";
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(stdin_file.c_str(), O_RDONLY);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 126 marks a failed setup and 127 a failed start of the binary, so neither can be
    // taken for an ending of the tool, which uses 0 and 2 here.
    if (in < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err, 2);
    ::close(out_pipe[0]);
    ::execl(PDOS_SUM_BINARY, "pdos-sum", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  child_run r{};
  char buf[65536];
  // The read returns 0 only when no process holds the write end any more, which is why the parent
  // closes its own copy before this loop.
  for (;;) {
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  int raw = 0;
  // wait4 is used because it returns the resource usage of the one child it waited for.
  struct rusage ru {};
  ::wait4(pid, &raw, 0, &ru);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.err = read_file(err_file);
  r.max_rss_kib = ru.ru_maxrss;
  return r;
}

TEST(FaultMatrix, ResultOnStandardOutput) {
  scratch_dir d;
  write_file(d / "data.pdos", fixture("base.pdos"));
  write_file(d / "answers", "data.pdos\n/dev/stdout\nY\n0\n0\n");
  auto r = spawn_binary(d.path, d / "answers");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The lines in the order they were written: the console is flushed
  // before every result write, and the header goes out as soon as the
  // atoms are chosen, before the next question.
  EXPECT_EQ(r.out, ask_files + "  File /dev/stdout exists. Overwrite? (Y/N)\n" + ask_atom +
                       atom0_header + ask_n + note1 + note2 + table_header + all_rows);
}

// The folder is refused as soon as the first answer is read. The console therefore ends after the
// first question and no result file can have been made.
TEST(FaultMatrix, PdosNameThatIsAFolder) {
  scratch_dir d;
  fs::create_directory(d / "sub");
  auto r = run_in(d.path, "sub\nout.dat\n0\n0\n");
  EXPECT_EQ(r.console, "  Input file name (PDOS):\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.diagnostics, "pdos-sum: cannot open PDOS file sub: Is a directory\n");
  EXPECT_FALSE(fs::exists(d / "out.dat"));
}

// A folder counts as an existing name, so the overwrite question comes first and the open fails
// only after the Y.
TEST(FaultMatrix, ResultNameThatIsAFolder) {
  scratch_dir d;
  write_file(d / "data.pdos", fixture("base.pdos"));
  fs::create_directory(d / "sub");
  auto r = run_in(d.path, "data.pdos\nsub\nY\n0\n0\n");
  EXPECT_EQ(r.console, ask_files + "  File sub exists. Overwrite? (Y/N)\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.diagnostics, "pdos-sum: cannot open result file sub: Is a directory\n");
  EXPECT_TRUE(fs::is_directory(d / "sub"));
  EXPECT_EQ(read_file(d / "data.pdos"), fixture("base.pdos"));
}

TEST(FaultMatrix, PdosFileFedThroughAFifo) {
  const std::string base = fixture("base.pdos");
  struct fifo_case {
    const char* name;
    std::string bytes;
    std::string console;
    int status;
    std::string result;
    std::string diagnostics;
  };
  const std::vector<fifo_case> cases = {
      {"whole file in small pieces", base, dialogue, 0, all_result, ""},
      {"writer stops in a data block", fixture("cut_mid_block.pdos"), dialogue, 2,
       atom0_header + note1, fatal_pdos(21, "end of input, expected 2 more real number(s)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir d;
    // A FIFO cannot be sought or read twice, so the run has to manage with one pass from start to
    // end.
    ASSERT_EQ(::mkfifo((d / "data.pdos").c_str(), 0644), 0);
    // The writer needs its own thread: opening a FIFO for writing waits until a reader has opened
    // it, and the run below is that reader.
    std::thread writer([&] {
      int fd = ::open((d / "data.pdos").c_str(), O_WRONLY);
      if (fd < 0) return;
      // Pieces that end in the middle of lines and items, with pauses, so
      // the reader sees every kind of short read.
      for (std::size_t at = 0; at < c.bytes.size(); at += 37) {
        // Pieces of 37 bytes, the last one shorter.
        std::size_t n = std::min<std::size_t>(37, c.bytes.size() - at);
        if (::write(fd, c.bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fd);
    });
    auto r = run_in(d.path, all_stdin);
    writer.join();
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.diagnostics, c.diagnostics);
    EXPECT_EQ(read_file(d / "out.dat"), c.result);
  }
}

// ---- a single line of 100 MiB, read in bounded memory ----

constexpr std::size_t huge = std::size_t{100} << 20;
// Far below the 100 MiB of the line, so a run that held the whole line, or even a fifth of it,
// would go past the limit.
constexpr long rss_limit_kib = 16 * 1024;

// Writes head, then `huge` copies of fill, then tail, without holding the
// line in memory.
void write_huge(const fs::path& p, const std::string& head, char fill, const std::string& tail) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << head;
  std::string chunk(std::size_t{1} << 20, fill);
  // The length is a multiple of the 1 MiB chunk, so exactly 100 chunks are written.
  for (std::size_t done = 0; done < huge; done += chunk.size()) f << chunk;
  f << tail;
}

TEST(FaultMatrix, HundredMebibyteLineInBoundedMemory) {
  const std::string base = fixture("base.pdos");
  const std::size_t data_row = base.find("      0.10000");
  const std::size_t after_row = base.find('\n', data_row);
  // The text searched for is 7 characters long, line end included, so z_line is the start of the
  // line after z= and after_z its end.
  const std::size_t z_line = base.find(" z=\"1\"\n") + 7;
  const std::size_t after_z = base.find('\n', z_line);
  struct huge_case {
    const char* name;
    std::string head;  // PDOS file before the run of fill bytes
    char fill;
    std::string tail;
    std::string answers;  // null: the standard input holds the huge line
    std::string console;
    int status;
    std::string result;
    std::string diagnostics;
  };
  // The long run of bytes is placed where the reader skips (after the values, after z=), where it
  // shows the line (only the first 80 columns appear), and where it needs one item. A number that
  // outgrows the input buffer is fatal; a file name that long is simply not found.
  const std::vector<huge_case> cases = {
      {"blanks after the values of a data line", base.substr(0, after_row), ' ',
       base.substr(after_row), all_stdin, dialogue, 0, all_result, ""},
      {"the line after z=", base.substr(0, z_line), '>', base.substr(after_z), all_stdin, dialogue,
       0, all_result, ""},
      {"an unknown line", base.substr(0, base.find("<orbital")), 'q',
       std::string("\n").append(base.substr(base.find("<orbital"))), all_stdin,
       dialogue + "  Unknown identifier in PDOS file, line " + num(9) + "\n " +
           std::string(80, 'q') + "\n",
       0, atom0_header, ""},
      {"one number item in a data block", base.substr(0, data_row) + "      ", '1',
       base.substr(after_row), all_stdin, dialogue, 2, atom0_header + note1,
       fatal_pdos(20, "expected a real number, found an item longer than the input buffer")},
      {"a file name answer", "", 'a', "\n", "",
       "  Input file name (PDOS):\n  File does not exist!\n", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir d;
    // An empty answers text means the long line is standard input itself. No PDOS file is written
    // then, and out.dat is not looked at below, because the run ends at the first question.
    if (c.answers.empty()) {
      write_huge(d / "answers", c.head, c.fill, c.tail);
    } else {
      write_huge(d / "data.pdos", c.head, c.fill, c.tail);
      write_file(d / "answers", c.answers);
    }
    // A separate process, so that the peak covers this run and not what the test program used
    // before.
    auto r = spawn_binary(d.path, d / "answers");
    EXPECT_EQ(r.out, c.console);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.diagnostics);
    if (!c.answers.empty()) {
      EXPECT_EQ(read_file(d / "out.dat"), c.result);
    }
    std::printf("    %s: peak resident memory %ld KiB\n", c.name, r.max_rss_kib);
#ifndef PDOS_UNDER_ASAN
    EXPECT_LT(r.max_rss_kib, rss_limit_kib) << "peak resident memory in KiB";
#endif
  }
}

// ---- the process: its standard descriptors, signals and limits ----

// The real binary started in dir with the given descriptors as its
// standard input, output and error (-1: closed). in_child runs in the new
// process just before the binary replaces it.
struct child_setup {
  // A descriptor of -1 is closed in the child rather than inherited from the test program.
  int in = -1;
  int out = -1;
  int err = -1;
  std::function<void()> in_child;
};

pid_t start_binary(const fs::path& dir, const child_setup& c) {
  pid_t pid = ::fork();
  // The parent returns here with the child's pid, and so does a failed fork with -1. Only the
  // child goes on, and it never returns: it becomes the binary or leaves through _exit.
  if (pid != 0) return pid;
  // Above the standard numbers first, so that no dup2 below overwrites a
  // descriptor still to be placed.
  int from[3] = {c.in, c.out, c.err};
  // For example, with out = 0 and in = 5, placing the input on 0 first would destroy the output.
  // Copies numbered 10 or higher cannot collide with 0, 1 and 2. They also lack the close-on-exec
  // flag that open_file sets, so each is closed by hand once placed.
  for (int& fd : from) {
    if (fd >= 0) fd = ::fcntl(fd, F_DUPFD, 10);
  }
  for (int i = 0; i < 3; ++i) {
    if (from[i] >= 0) {
      ::dup2(from[i], i);
      ::close(from[i]);
    } else {
      ::close(i);
    }
  }
  // An ignored signal stays ignored across exec. Without this the binary would inherit what the
  // test program or its launcher ignores, such as SIGPIPE in the non-blocking test, and the tests
  // of signals and limits would depend on how they were started.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ}) std::signal(sig, SIG_DFL);
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  // Last before exec, so that a limit set here bears on the binary and not on the setup above.
  if (c.in_child) c.in_child();
  ::execl(PDOS_SUM_BINARY, "pdos-sum", static_cast<char*>(nullptr));
  ::_exit(127);
}

// The status as a shell reports it: the exit status, or 128 + the signal.
int wait_status(pid_t pid) {
  int raw = 0;
  // Waits again when a signal interrupts the call; otherwise raw would still be 0 and read as a
  // successful exit.
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  // A run ended by SIGTERM, signal 15, gives 143.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int open_file(const fs::path& p, int flags) {
  // Close-on-exec keeps the test's own descriptors out of the binary, which gets only the three
  // that start_binary places. The mode matters only when the flags create the file.
  int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + p.string());
  return fd;
}

struct fd_closer {
  // A value of -1 means there is nothing to close. Code that closes the descriptor early must set
  // it to -1, or the destructor would close the number again, by then perhaps in use for another
  // file.
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

// Runs the binary on the answers with standard output and error in files
// (standard output as out_mode says), then returns what they hold.
struct files_run {
  int status;
  std::string out;
  std::string err;
};

// Three of these make console writes fail, each with its own error: no space on /dev/full, a bad
// descriptor when closed, and a broken pipe when nobody reads.
enum class out_to { file, dev_full, closed, broken_pipe };

files_run run_with_files(const fs::path& dir, const std::string& answers, out_to out,
                         std::function<void()> in_child = {}) {
  write_file(dir / ".stdin", answers);
  fd_closer in{open_file(dir / ".stdin", O_RDONLY)};
  fd_closer err{open_file(dir / ".stderr", O_WRONLY | O_CREAT | O_TRUNC)};
  fd_closer out_fd{-1};
  fd_closer pipe_read{-1};
  switch (out) {
    case out_to::file: out_fd.fd = open_file(dir / ".stdout", O_WRONLY | O_CREAT | O_TRUNC); break;
    case out_to::dev_full: out_fd.fd = open_file("/dev/full", O_WRONLY); break;
    // out_fd stays at -1, which start_binary takes as the order to close standard output.
    case out_to::closed: break;
    case out_to::broken_pipe: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      ::close(p[0]);  // the reader has quit before the first write
      out_fd.fd = p[1];
      break;
    }
  }
  // The child has its own copies of the descriptors, so the closers here may close the parent's
  // when the function returns.
  pid_t pid = start_binary(dir, {in.fd, out_fd.fd, err.fd, std::move(in_child)});
  // Values in braces are evaluated from left to right, so the child has ended before its standard
  // error is read. The same calls as function arguments would have no such order.
  files_run r{wait_status(pid), "", read_file(dir / ".stderr")};
  if (out == out_to::file) r.out = read_file(dir / ".stdout");
  return r;
}

// A failed console write does not stop the run. It is reported once at the end and turns the
// status into 2, even where the tool would otherwise end with 0, as for a PDOS file that does not
// exist. If the run already had a fatal ending, that diagnostic is the only one.
TEST(FaultMatrix, ConsoleWriteFailures) {
  struct console_case {
    const char* name;
    out_to out;
    std::string answers;
    std::string result;
    std::string diagnostics;
  };
  const std::string failed = "pdos-sum: cannot write to standard output: ";
  const std::vector<console_case> cases = {
      {"standard output on /dev/full", out_to::dev_full, all_stdin, all_result,
       failed + "No space left on device\n"},
      {"a pipe whose reader quit", out_to::broken_pipe, all_stdin, all_result,
       failed + "Broken pipe\n"},
      {"standard output closed", out_to::closed, all_stdin, all_result,
       failed + "Bad file descriptor\n"},
      {"a stop the tool makes itself", out_to::dev_full, "missing.pdos\nout.dat\n", "",
       failed + "No space left on device\n"},
      {"an earlier fatal ending keeps its diagnostic", out_to::dev_full, "data.pdos\nout.dat\n0\n",
       atom0_header, fatal_stdin(4, "end of input, expected an integer")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir d;
    write_file(d / "data.pdos", fixture("base.pdos"));
    auto r = run_with_files(d.path, c.answers, c.out);
    // For the broken pipe this also shows that SIGPIPE did not kill the run, which would give 128
    // + 13 = 141.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.diagnostics);
    // The run goes on to its end: the result file loses nothing.
    EXPECT_EQ(read_file(d / "out.dat"), c.result);
  }
}

// A closed descriptor 0, 1 or 2 is the number the next open would receive, so console text or a
// diagnostic could end up in the PDOS or result file. The checks of both files below would show
// that.
TEST(FaultMatrix, StandardDescriptorsClosedAtStart) {
  struct closed_case {
    const char* name;
    bool close_in;
    bool close_out;
    bool close_err;
    std::string answers;
    int status;
    std::string console;      // when standard output is open
    std::string diagnostics;  // when standard error is open
    std::string result;
  };
  const std::string on_stdout = "data.pdos\n/dev/stdout\nY\n0\n0\n";
  const std::vector<closed_case> cases = {
      {"standard input: read as the end of input", true, false, false, "", 2, ask_pdos,
       fatal_stdin(1, "end of input, expected a text item"), ""},
      {"standard output, the result on /dev/stdout", false, true, false, on_stdout, 2, "",
       "pdos-sum: cannot write to standard output: Bad file descriptor\n", ""},
      {"standard error", false, false, true, all_stdin, 0, dialogue, "", all_result},
      {"standard output and error, then a fatal ending", false, true, true,
       "data.pdos\nout.dat\n0\n", 2, "", "", atom0_header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir d;
    write_file(d / "data.pdos", fixture("base.pdos"));
    write_file(d / ".stdin", c.answers);
    // All three files are opened even when one is to be closed in the child. The files for output
    // and error then exist, and must be empty where the child had no descriptor for them.
    fd_closer in{open_file(d / ".stdin", O_RDONLY)};
    fd_closer out{open_file(d / ".stdout", O_WRONLY | O_CREAT | O_TRUNC)};
    fd_closer err{open_file(d / ".stderr", O_WRONLY | O_CREAT | O_TRUNC)};
    pid_t pid = start_binary(
        d.path,
        {c.close_in ? -1 : in.fd, c.close_out ? -1 : out.fd, c.close_err ? -1 : err.fd, {}});
    EXPECT_EQ(wait_status(pid), c.status);
    EXPECT_EQ(read_file(d / ".stdout"), c.console);
    EXPECT_EQ(read_file(d / ".stderr"), c.diagnostics);
    // Cases with no expected text skip the check of out.dat: one run ends before the file is
    // named, the other sends its result to /dev/stdout.
    if (!c.result.empty()) {
      EXPECT_EQ(read_file(d / "out.dat"), c.result);
    }
    EXPECT_EQ(read_file(d / "data.pdos"), fixture("base.pdos"));
  }
}

// Going past the limit raises SIGXFSZ, which by default ends the process. Status 2 and the message
// "File too large" require the run to see the failed write as an error instead.
TEST(FaultMatrix, FileSizeLimit) {
  // A table far larger than the limit; the dialogue and the diagnostic
  // stay below it.
  constexpr rlim_t limit = 1024;
  std::string rows;
  for (int i = 1; i <= 100; ++i) {
    char b[64];
    // Each row is 13 + 15 + 1 = 29 bytes, so the 100 rows make 2900 bytes, well over the limit of
    // 1024.
    std::snprintf(b, sizeof b, "%13.7f%15.8f\n", static_cast<double>(i), 1.0);
    rows += b;
  }
  const std::string whole = atom0_header +
                            "#   Add data for atom_index =   1,  n,l,m,z=  1  0  0  1\n" +
                            table_header + rows;
  scratch_dir d;
  write_file(d / "data.pdos", long_grid(100, "100"));
  // The limit is set in the child alone; the test program goes on without it.
  auto r = run_with_files(d.path, all_stdin, out_to::file, [] {
    rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.err, "pdos-sum: cannot write result file out.dat: File too large\n");
  // The part that still fits is kept to the last byte, even though it ends in the middle of a row.
  EXPECT_EQ(read_file(d / "out.dat"), whole.substr(0, limit));
}

TEST(FaultMatrix, ConsoleWriteFailureInProcess) {
  // The same ending for a front end that runs the tool in its own process
  // on a console stream over a descriptor.
  scratch_dir d;
  write_file(d / "data.pdos", fixture("base.pdos"));
  fd_closer full{open_file("/dev/full", O_WRONLY)};
  // The stream buffer writes to the descriptor, so the error of the device reaches the run through
  // the console stream.
  pdos::fd_outbuf buf(full.fd);
  std::ostream console(&buf);
  std::ostringstream diagnostics;
  pdos::source in;
  pdos::open_memory_source(in, all_stdin, "standard input");
  // The answers hold relative names, so the scratch folder has to be the current one while the run
  // is called directly.
  pdos_test::cwd_guard guard(d.path);
  const pdos::run_options to_full{
      .input = &in, .console = &console, .console_fd = full.fd, .diagnostics = &diagnostics};
  EXPECT_EQ(pdos::run(to_full), 2);
  EXPECT_EQ(diagnostics.str(),
            "pdos-sum: cannot write to standard output: No space left on device\n");
  // The console failed from the start, yet the result is complete.
  EXPECT_EQ(read_file(d / "out.dat"), all_result);
}

#ifndef PDOS_UNDER_ASAN
// One run under an address-space limit in KiB.
files_run run_with_memory_limit(const fs::path& dir, rlim_t kib) {
  // Without this the result of the previous trial would bring the overwrite question, for which
  // all_stdin has no answer, and could be taken for output of this trial.
  fs::remove(dir / "out.dat");
  return run_with_files(dir, all_stdin, out_to::file, [kib] {
    // The limit is given in bytes, hence the shift by 10.
    rlimit rl{kib << 10, kib << 10};
    ::setrlimit(RLIMIT_AS, &rl);
  });
}
#endif

TEST(FaultMatrix, AddressSpaceLimitJustAboveTheNeeds) {
#ifdef PDOS_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit tried here";
#else
  scratch_dir d;
  write_file(d / "data.pdos", fixture("base.pdos"));
  // The lowest limit the run fits in, to a page, bisected between one it
  // fits in and one it cannot (with more room than a limit it fits in, it
  // fits too); then in page steps from just above it, through every
  // allocation of the run, until the binary can no longer be loaded.
  rlim_t fits = 64 * 1024;
  // The search keeps two limits: the run succeeds at fits and is taken not to at fails. Both are
  // multiples of 4 KiB. The lower one is assumed, the upper one is checked by the next line, since
  // the search means nothing without it.
  rlim_t fails = 4;
  ASSERT_EQ(run_with_memory_limit(d.path, fits).status, 0) << "the run does not fit in 64 MiB";
  while (fits - fails > 4) {
    // Half the distance, rounded down to a multiple of 4. In the first round (65536 - 4) / 8 * 4 =
    // 32764, so mid is 32768. The distance is at least 8 here, so mid lies strictly between the
    // two and the loop ends.
    const rlim_t mid = fails + (fits - fails) / 8 * 4;
    (run_with_memory_limit(d.path, mid).status == 0 ? fits : fails) = mid;
  }
  int out_of_memory = 0;
  // Starts three steps above the lowest limit found, so the first trials should succeed, and goes
  // down by 4 KiB at a time.
  for (rlim_t kib = fits + 12; kib > 4; kib -= 4) {
    SCOPED_TRACE("limit " + std::to_string(kib) + " KiB");
    auto r = run_with_memory_limit(d.path, kib);
    // Status 127 without the tool's own prefix comes from before its code ran, and a lower limit
    // cannot do better.
    if (r.status == 127 && r.err.rfind("pdos-sum:", 0) != 0) break;  // the loader gave up
    if (r.status == 0) {
      EXPECT_EQ(r.out, dialogue);
      EXPECT_EQ(read_file(d / "out.dat"), all_result);
      continue;
    }
    ++out_of_memory;
    // Once the tool has started, running out of memory has one permitted ending: status 2 and this
    // single line. A crash or another message fails the test at once.
    ASSERT_EQ(r.status, 2) << r.err;
    ASSERT_EQ(r.err, "pdos-sum: out of memory\n");
    // Whatever was written before is whole.
    EXPECT_EQ(r.out, dialogue.substr(0, r.out.size()));
    if (fs::exists(d / "out.dat")) {
      std::string result = read_file(d / "out.dat");
      // The file must hold a beginning of the full result. How far it got depends on which
      // allocation failed, so the length is left open.
      EXPECT_EQ(result, all_result.substr(0, result.size()));
    }
  }
  // Guards against a loop that passes from success straight to the loader's failure and so tests
  // nothing.
  EXPECT_GT(out_of_memory, 0) << "no limit made an allocation fail";
#endif
}

TEST(FaultMatrix, KilledMidRunKeepsTheLinesWrittenBefore) {
  // The PDOS file is a FIFO that the test writes up to the first data line
  // of the second orbital, then the run waits for more and is killed.
  const std::string base = fixture("base.pdos");
  // The second search starts one character after the first hit, so it finds the block of the
  // second orbital.
  const std::size_t second_block = base.find("<data>", base.find("<data>") + 1);
  // Adding 7 skips "<data>" and its line end. The search then finds the end of the first data row,
  // and + 1 keeps that line end. The block has two rows, so the run still needs another.
  const std::string part = base.substr(0, base.find('\n', second_block + 7) + 1);
  // Both notes but no table, because the table is written only after the whole PDOS file has been
  // read.
  const std::string before = atom0_header + note1 + note2;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(std::string("killed by ") + ::strsignal(sig));
    scratch_dir d;
    ASSERT_EQ(::mkfifo((d / "data.pdos").c_str(), 0644), 0);
    write_file(d / ".stdin", all_stdin);
    fd_closer in{open_file(d / ".stdin", O_RDONLY)};
    fd_closer out{open_file(d / ".stdout", O_WRONLY | O_CREAT | O_TRUNC)};
    fd_closer err{open_file(d / ".stderr", O_WRONLY | O_CREAT | O_TRUNC)};
    pid_t pid = start_binary(d.path, {in.fd, out.fd, err.fd, {}});
    fd_closer feed{open_file(d / "data.pdos", O_WRONLY)};  // waits for the run to open it
    // feed stays open until the end of the pass. Closing it would give the run an end of input,
    // and it would stop by itself with a fatal read error instead of waiting to be killed.
    ASSERT_EQ(::write(feed.fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    // Until both notes are in the file (the run writes them as it reads the
    // blocks), for at most ten seconds.
    for (int i = 0; i < 1000 && read_file(d / "out.dat") != before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, sig);
    // The run must die of the signal itself, so that a shell or a job system sees the true cause;
    // an ordinary exit status would fail here.
    EXPECT_EQ(wait_status(pid), 128 + sig);
    // Nothing had to be flushed at the end: the notes were already in the file when the signal
    // came.
    EXPECT_EQ(read_file(d / "out.dat"), before);
    EXPECT_EQ(read_file(d / ".stdout"), dialogue);
  }
}

TEST(FaultMatrix, ResultIsTheFileOfStandardOutput) {
  // pdos-sum >> job.log (or > job.log) with the log itself as the result:
  // the log keeps what it held, then every console and result line in the
  // order they were written.
  const std::string earlier = "an earlier job\n";
  const std::string unknown = "<unknown/>";
  struct log_case {
    const char* name;
    bool append;
    std::string answers;
    std::string pdos;
    std::string log;  // after the earlier content
  };
  const std::string asked = "  File job.log exists. Overwrite? (Y/N)\n";
  const std::vector<log_case> cases = {
      {"appended, the log's own name", true, "data.pdos\njob.log\nY\n0\n0\n", fixture("base.pdos"),
       ask_files + asked + ask_atom + atom0_header + ask_n + note1 + note2 + table_header +
           all_rows},
      {"appended, /dev/stdout, with n, l and m", true, "data.pdos\n/dev/stdout\nY\n0\n3\n2\n9\n",
       fixture("base.pdos"),
       ask_files + "  File /dev/stdout exists. Overwrite? (Y/N)\n" + ask_atom + atom0_header +
           ask_n + ask_l + ask_m + note1 + table_header +
           "   -1.0000000     0.10000000     0.20000000\n"
           "    0.5000000     0.30000000     0.40000000\n"},
      {"not appended: a scan message between the notes", false, "data.pdos\njob.log\nY\n0\n0\n",
       with_line(24, unknown),
       ask_files + asked + ask_atom + atom0_header + ask_n + note1 +
           "  Unknown identifier in PDOS file, line " + num(24) + "\n " + line80(unknown) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir d;
    write_file(d / "data.pdos", c.pdos);
    write_file(d / "job.log", earlier);
    write_file(d / ".stdin", c.answers);
    fd_closer in{open_file(d / ".stdin", O_RDONLY)};
    fd_closer log{open_file(d / "job.log", O_WRONLY | (c.append ? O_APPEND : 0))};
    // Without O_APPEND the start position has to be set by hand, or the run would write over the
    // earlier content. The position belongs to the open file and is shared with the child's copy
    // of the descriptor.
    if (!c.append) ::lseek(log.fd, 0, SEEK_END);
    fd_closer err{open_file(d / ".stderr", O_WRONLY | O_CREAT | O_TRUNC)};
    pid_t pid = start_binary(d.path, {in.fd, log.fd, err.fd, {}});
    EXPECT_EQ(wait_status(pid), 0);
    EXPECT_EQ(read_file(d / ".stderr"), "");
    // Opening the log a second time as a result file would empty it or write from its own
    // position. The exact text shows that neither the earlier content nor the order of the lines
    // was lost.
    EXPECT_EQ(read_file(d / "job.log"), earlier + c.log);
  }
}

TEST(FaultMatrix, ResultIsTheFileOfStandardOutputInProcess) {
  // The run is told which descriptor its console writes to; the result is
  // written through it and the file is not emptied.
  const std::string earlier = "an earlier job\n";
  scratch_dir d;
  write_file(d / "data.pdos", fixture("base.pdos"));
  write_file(d / "job.log", earlier);
  fd_closer log{open_file(d / "job.log", O_WRONLY | O_APPEND)};
  pdos::source in;
  const std::string answers = "data.pdos\njob.log\nY\n0\n0\n";
  pdos::open_memory_source(in, answers, "standard input");
  // The console text goes to a string while console_fd names the log. So only the result lines
  // reach the log, which is why the dialogue is absent from the expected content.
  std::ostringstream console;
  std::ostringstream diagnostics;
  pdos_test::cwd_guard guard(d.path);
  const pdos::run_options to_log{
      .input = &in, .console = &console, .console_fd = log.fd, .diagnostics = &diagnostics};
  EXPECT_EQ(pdos::run(to_log), 0);
  EXPECT_EQ(diagnostics.str(), "");
  EXPECT_EQ(read_file(d / "job.log"), earlier + all_result);
  // Another file is still emptied and written afresh.
  write_file(d / "other.log", earlier);
  const std::string other = "data.pdos\nother.log\nY\n0\n0\n";
  pdos::open_memory_source(in, other, "standard input");
  EXPECT_EQ(pdos::run(to_log), 0);
  // console_fd still names job.log here, so it is the identity of the file that decides, not the
  // mere presence of a descriptor.
  EXPECT_EQ(read_file(d / "other.log"), all_result);
}

// Opening a FIFO for writing normally waits for a reader. The run must report the missing reader
// instead of hanging.
TEST(FaultMatrix, ResultIsAFifoWithoutAReader) {
  scratch_dir d;
  write_file(d / "data.pdos", fixture("base.pdos"));
  ASSERT_EQ(::mkfifo((d / "out.fifo").c_str(), 0644), 0);
  // Should the run wait for a reader, one comes after ten seconds, so that
  // the test ends and fails instead of waiting too.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    // Returns as soon as the run is over. The condition is tested under the lock, so a
    // notification sent before this wait began is not missed.
    if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) return;
    // Opening the read end without blocking succeeds at once and releases a writer stuck in its
    // own open. It is held for a second so that the writer gets through.
    int fd = ::open((d / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (fd >= 0) ::close(fd);
  });
  auto r = run_in(d.path, "data.pdos\nout.fifo\nY\n0\n0\n");
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  EXPECT_EQ(r.console, ask_files + "  File out.fifo exists. Overwrite? (Y/N)\n");
  EXPECT_EQ(r.status, 2);
  // The error a non-blocking open for writing gives on a FIFO that nobody reads.
  EXPECT_EQ(r.diagnostics,
            "pdos-sum: cannot open result file out.fifo: No such device or address\n");
}

TEST(FaultMatrix, ResultIsAFifoWithAReader) {
  // With a reader the result goes to it, written as to any other file.
  scratch_dir d;
  write_file(d / "data.pdos", fixture("base.pdos"));
  ASSERT_EQ(::mkfifo((d / "out.fifo").c_str(), 0644), 0);
  std::string got;
  // The read end is opened before the run starts; otherwise the run would end as in the test
  // above. The non-blocking mode lets this open return without a writer.
  int reader_fd = ::open((d / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader_fd, 0);
  std::atomic<bool> finished{false};
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(reader_fd, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 && finished) {
        return;
      } else {
        // Covers both an empty FIFO whose writer is still there and a FIFO with no writer yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  auto r = run_in(d.path, "data.pdos\nout.fifo\nY\n0\n0\n");
  finished = true;
  reader.join();
  ::close(reader_fd);
  EXPECT_EQ(r.status, 0) << r.diagnostics;
  EXPECT_EQ(got, all_result);
}

// Non-blocking calls fail with EAGAIN where others would wait. The run must take that neither for
// the end of its input nor for a failed console write.
TEST(FaultMatrix, NonBlockingStandardInputAndOutput) {
  // Both ends of the run are pipes left in non-blocking mode: the answers
  // come in pieces with pauses, and standard output, a small pipe, is read
  // only after a while, so that reads find nothing yet and writes find the
  // pipe full. Forty answers that are asked again make the console far
  // larger than the pipe.
  std::string answers = "data.pdos\nout.dat\n";
  std::string console = ask_files;
  // The answer -1 begins with a minus sign, ASCII 45, so it is refused by its first character.
  // These two lines are 118 bytes, and 40 of them make 4720, more than the 4096 bytes asked for
  // the pipe even without the questions.
  const std::string again =
      " Illegal first character (ASCII =  45).\n"
      " Atom number must start from [0-9], atom label - from [A-Z,a-z]. Try again...\n";
  for (int i = 0; i < 40; ++i) {
    answers += "-1\n";
    console += ask_atom + again;
  }
  answers += "0\n0\n";
  console += ask_atom + ask_n;
  // A run that ends early must fail the test, not kill it with SIGPIPE.
  struct pipe_signal_ignored {
    // The old handler is saved and put back by the destructor, so it is restored also when an
    // ASSERT leaves the test early.
    void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~pipe_signal_ignored() { std::signal(SIGPIPE, old); }
  } ignored;
  scratch_dir d;
  write_file(d / "data.pdos", fixture("base.pdos"));
  int in[2];
  int out[2];
  // The non-blocking mode belongs to the open pipe end, not to the descriptor number, so the
  // copies made for the child have it too.
  ASSERT_EQ(::pipe2(in, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
  ::fcntl(out[1], F_SETPIPE_SZ, 4096);
  fd_closer in_read{in[0]}, in_write{in[1]}, out_read{out[0]}, out_write{out[1]};
  fd_closer err{open_file(d / ".stderr", O_WRONLY | O_CREAT | O_TRUNC)};
  pid_t pid = start_binary(d.path, {in_read.fd, out_write.fd, err.fd, {}});
  ::close(in_read.fd);
  // The parent gives up the child's ends. If it kept the write end of standard output, the reading
  // loop below would never see the end of the output. The -1 keeps fd_closer from closing the
  // number again.
  in_read.fd = -1;
  ::close(out_write.fd);
  out_write.fd = -1;
  std::thread feeder([&] {
    for (std::size_t at = 0; at < answers.size(); at += 7) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::size_t n = std::min<std::size_t>(7, answers.size() - at);
      // A write this short goes into a pipe whole or not at all, so after EAGAIN the same 7 bytes
      // can be tried again without repeating a part.
      while (::write(in_write.fd, answers.data() + at, n) < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ::close(in_write.fd);
    // Closing the write end gives the run the end of its input.
    in_write.fd = -1;
  });
  // Leaves the output unread long enough for the pipe to fill up while the run is still writing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string got;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(out_read.fd, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // No writer is left, which means the child has ended.
      break;
    } else if (errno == EAGAIN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      break;
    }
  }
  feeder.join();
  EXPECT_EQ(wait_status(pid), 0);
  EXPECT_EQ(read_file(d / ".stderr"), "");
  // Equal byte for byte: a write cut short by the full pipe must go on where it stopped, with
  // nothing dropped or sent twice.
  EXPECT_EQ(got, console);
  EXPECT_EQ(read_file(d / "out.dat"), all_result);
}

}  // namespace
