// The selection dialogue as a table of dialogues: the answers after the
// file names go in, the console text and the result file come out.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::run_in;
using pdos_test::scratch_dir;
using pdos_test::write_file;

// These names alias the shared prompt strings, so a case spells its expected console as a sum of
// the questions asked, in order. A repeated `atom_q` in a case stands for one rejected answer.
const std::string& files = pdos_test::ask_files;
const std::string& atom_q = pdos_test::ask_atom;
const std::string& n_q = pdos_test::ask_n;
const std::string& l_q = pdos_test::ask_l;
const std::string& m_q = pdos_test::ask_m;
// All the successful cases end in these same two rows, whatever was selected, so they differ only
// in header and console text. An energy takes 13 characters and a sum 15.
const std::string table = pdos_test::table_header +
                          "   -1.0000000     0.00000000\n"
                          "    2.5000000     0.00000000\n";

// The code is right-aligned in four columns: 45 gives "(ASCII =  45)" and 195 gives "(ASCII =
// 195)". The byte 0xC3 is expected as 195, not as the negative number a signed char would give.
std::string illegal(int code) {
  char field[8];
  std::snprintf(field, sizeof field, "%4d", code);
  return std::string(" Illegal first character (ASCII =") + field +
         ").\n Atom number must start from [0-9], atom label - from [A-Z,a-z]. Try again...\n";
}
// The answer is echoed as typed, quotes included, so 'Fe'x comes back with both of its quotes.
std::string error(const std::string& answer, const char* kind) {
  return "  Error reading " + answer + " as " + kind + "\n";
}
// `field5` comes already padded to five characters, so each case states the alignment itself, or
// the asterisks for a number such as 123456 that needs six.
std::string atom(const char* field5) {
  return std::string("#\n#   partial DOS for atom index ") + field5 + "\n#\n";
}
// Unlike the atom number, the label is not padded: Fe is followed directly by the line end.
std::string species(const char* label) {
  return std::string("#\n#   partial DOS for atom species: ") + label + "\n#\n";
}

// The cases also pin which questions follow an answer. An n of 0 skips l and m, and an l of -1
// skips m, while other values outside the usual range, such as n = -7 or l = 12345, still lead to
// the next question.
TEST(SelectionDialogue, TableOfDialogues) {
  struct c {
    // Holds only what follows the two file names, which the loop puts in front. Text that runs out
    // early stands for the end of input.
    const char* answers;
    // 0 for a finished run, 2 for one that stops on a bad quantum number or at the end of input.
    int status;
    std::string console;  // after the file questions
    // A run stopped at a quantum-number question keeps the header of the accepted selection but
    // has no table; one stopped before any selection was accepted leaves this empty.
    std::string result;
  } cases[] = {
      // Atom numbers and labels.
      {"0\n0\n", 0, atom_q + n_q, atom("    0") + table},
      {"3\n0\n", 0, atom_q + n_q, atom("    3") + table},
      {"0012\n0\n", 0, atom_q + n_q, atom("   12") + table},
      {"123456\n0\n", 0, atom_q + n_q, atom("*****") + table},
      {"Fe\n0\n", 0, atom_q + n_q, species("Fe") + table},
      {"fe\n0\n", 0, atom_q + n_q, species("fe") + table},
      {"'Fe'\n0\n", 0, atom_q + n_q, species("Fe") + table},
      {"Carbon2\n0\n", 0, atom_q + n_q, species("Carbon") + table},
      {"'Fe x'\n0\n", 0, atom_q + n_q, species("Fe") + table},
      // Only the first item of the answer line counts.
      {"12 abc\n0\n", 0, atom_q + n_q, atom("   12") + table},
      {"3,4\n0\n", 0, atom_q + n_q, atom("    3") + table},
      {"'12 x'\n0\n", 0, atom_q + n_q, atom("   12") + table},
      {"1/2\n0\n", 0, atom_q + n_q, atom("    1") + table},
      {"Fe 3 2 9\n0\n", 0, atom_q + n_q, species("Fe") + table},
      {"\n  \nFe\n\n0\n", 0, atom_q + n_q, species("Fe") + table},
      // Rejected answers: messages, then the question again.
      {"12abc\n5\n0\n", 0, atom_q + error("12abc", "numeric") + atom_q + n_q,
       atom("    5") + table},
      {"99999999999\n5\n0\n", 0, atom_q + error("99999999999", "numeric") + atom_q + n_q,
       atom("    5") + table},
      {"-3\n0\n0\n", 0, atom_q + illegal(45) + atom_q + n_q, atom("    0") + table},
      {"_Fe\nFe\n0\n", 0, atom_q + illegal(95) + atom_q + n_q, species("Fe") + table},
      {"''\nFe\n0\n", 0, atom_q + illegal(32) + atom_q + n_q, species("Fe") + table},
      {"\xc3\xa9t\nFe\n0\n", 0, atom_q + illegal(195) + atom_q + n_q, species("Fe") + table},
      {"'Fe'x\nFe\n0\n", 0, atom_q + error("'Fe'x", "string") + atom_q + n_q,
       species("Fe") + table},
      {"-3\n_x\n12abc\n'Fe'x\n7\n0\n", 0,
       atom_q + illegal(45) + atom_q + illegal(95) + atom_q + error("12abc", "numeric") + atom_q +
           error("'Fe'x", "string") + atom_q + n_q,
       atom("    7") + table},
      // The quantum-number questions and their skips.
      {"0\n3\n-1\n", 0, atom_q + n_q + l_q, atom("    0") + table},
      {"0\n3\n2\n1\n", 0, atom_q + n_q + l_q + m_q, atom("    0") + table},
      {"Fe\n-7\n12345\n-99\n", 0, atom_q + n_q + l_q + m_q, species("Fe") + table},
      {"Fe\r\n3\r\n2\r\n0\r\n", 0, atom_q + n_q + l_q + m_q, species("Fe") + table},
      // Non-integer answers and the end of input: fatal, header kept.
      {"0\nx\n", 2, atom_q + n_q, atom("    0")},
      {"0\n3\n1.5\n", 2, atom_q + n_q + l_q, atom("    0")},
      {"Fe\n3\n2\nm\n", 2, atom_q + n_q + l_q + m_q, species("Fe")},
      {"", 2, atom_q, ""},
      {"12abc\n", 2, atom_q + error("12abc", "numeric") + atom_q, ""},
      {"0\n", 2, atom_q + n_q, atom("    0")},
      {"0\n3\n", 2, atom_q + n_q + l_q, atom("    0")},
      {"0\n3\n2\n\n", 2, atom_q + n_q + l_q + m_q, atom("    0")},
  };
  const std::string pdos = read_file(fs::path(PDOS_FIXTURES) / "minimal.pdos");
  for (const auto& x : cases) {
    // A new directory for each case, so no result file is left over from the case before.
    scratch_dir d;
    write_file(d / "in.pdos", pdos);
    auto r = run_in(d.path, std::string("in.pdos\nout.dat\n") + x.answers);
    EXPECT_EQ(r.status, x.status) << x.answers;
    // Compares the whole console, so a question too many or in the wrong order fails as surely as
    // a wrong message.
    EXPECT_EQ(r.console, files + x.console) << x.answers;
    EXPECT_EQ(read_file(d / "out.dat"), x.result) << x.answers;
    // Diagnostics must be present exactly when the status is not 0. An answer that is rejected and
    // asked again therefore shows on the console alone: "-3" followed by "0" still ends with
    // status 0 and no diagnostics.
    EXPECT_EQ(r.diagnostics.empty(), x.status == 0) << x.answers << r.diagnostics;
  }
}

}  // namespace
