// The PDOS scan: every malformed fixture of fixtures/bad with its console
// text, status and result file, then generated files for the cases that
// need size, line ends or long lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::num;
using pdos_test::read_file;
using pdos_test::run_in;
using pdos_test::run_outcome;
using pdos_test::scratch_dir;
using pdos_test::write_file;

// Every run here answers 0 for n, and the questions then end at ask_n, so this text begins the
// console output of each case. A case lists just what follows it.
const std::string dialogue = pdos_test::ask_files + pdos_test::ask_atom + pdos_test::ask_n;
// The heading for atom answer 0. Scans that stop early still expect it in the result file, so it
// must be written before the scan can fail.
const std::string all_atoms = "#\n#   partial DOS for atom index     0\n#\n";
const std::string atom2 = "#\n#   partial DOS for atom index     2\n#\n";
// Written for a data block that is added, before its values are read: data_malformed and
// data_cut_short expect it although their data fail.
const std::string note = "#   Add data for atom_index =   1,  n,l,m,z=  3  2  0  1\n";
// Belongs to a scan that came to its end. No case that stops early expects it, so its presence in
// out.dat tells a finished table from an abandoned one.
const std::string table_head = pdos_test::table_header;
// Builds the echo of an offending line. The program shows at most 80 columns, so a case with a
// longer line must pass the cut text: 79 a's and "bcdef" are expected as 79 a's and "b".
const auto line80 = pdos_test::line80_message;

// Both file names are relative and resolve in the scratch directory. They are the first two
// answers, so the caller's answers start at the atom question and must each end with a newline.
run_outcome run_on(const scratch_dir& d, const std::string& pdos, const std::string& answers) {
  write_file(d / "in.pdos", pdos);
  return run_in(d.path, "in.pdos\nout.dat\n" + answers);
}

// Two kinds of stop are told apart. One prints its message on the console and ends with status 0
// and no diagnostics; the other leaves the console as it was after the dialogue and ends with
// status 2 and a diagnostic.
TEST(Scan, MalformedFixtures) {
  struct c {
    std::string console;  // after the dialogue
    int status;
    std::string result;
    // Stays last so that a case can leave it out and get atom 0, n 0. With "2\n0\n" the heading
    // names atom 2 instead.
    std::string answers = "0\n0\n";
  };
  // Positions count from 1 and the field starts right after the opening tag: <nspin> has 7
  // characters, so first is 8, and <npoints> has 9, so first is 10. In both cases that expect this
  // message last is below first, 8 with -1 and 10 with 9.
  const std::string locate = "  Fail to locate integer field in the string :\n";
  const std::string read_int = "  Fail to read integer number from positions ";
  // Keyed by file name, which serves to find the fixture, to label a failure and to compare the
  // table with the directory.
  const std::map<std::string, c> cases = {
      {"unknown_identifier.pdos",
       {"  Unknown identifier in PDOS file, line " + num(3) + "\n" + line80("<weird>"), 0,
        all_atoms}},
      {"energy_seven_blanks.pdos",
       {"  Unknown identifier in PDOS file, line " + num(6) + "\n" + line80("       -1.0"), 0,
        all_atoms}},
      {"empty_line.pdos", {"", 2, all_atoms}},
      {"missing_end.pdos", {" Unexpected end of PDOS file, line " + num(22) + "\n", 0, all_atoms}},
      {"npoints_mismatch.pdos",
       {"   nt=" + num(4) + "  differs from npoints=" + num(5) + "\n", 0, all_atoms}},
      {"nspin_no_closing_tag.pdos",
       {locate + line80("<nspin>2") + "  first, last =" + num(8) + num(-1) + "\n", 0, all_atoms}},
      {"nspin_note.pdos",
       {read_int + num(8) + "   through " + num(10) + "  of the string :\n" +
            line80("<nspin>2</nspin> note"),
        0, all_atoms}},
      {"nspin_letter.pdos",
       {read_int + num(8) + "   through " + num(8) + "  of the string :\n" +
            line80("<nspin>x</nspin>"),
        0, all_atoms}},
      {"nspin_blank.pdos", {"", 2, all_atoms}},
      {"npoints_empty_field.pdos",
       {locate + line80("<npoints></npoints>") + "  first, last =" + num(10) + num(9) + "\n", 0,
        all_atoms}},
      {"norbitals_letter.pdos",
       {read_int + num(12) + "   through " + num(12) + "  of the string :\n" +
            line80("<norbitals>x</norbitals>"),
        0, all_atoms}},
      {"energy_malformed.pdos", {"", 2, all_atoms}},
      {"nspin_above_limit.pdos",
       {"  nspin=" + num(5) + "  > maximum nspin=" + num(4) + "\n", 0, all_atoms}},
      {"data_before_nspin.pdos", {"  Missing <nspin> before line " + num(18) + "\n", 0, all_atoms}},
      {"end_before_nspin.pdos", {"  Missing <nspin> before line " + num(2) + "\n", 0, all_atoms}},
      {"data_before_grid_end.pdos",
       {"  Missing </energy_values> before line " + num(16) + "\n", 0, all_atoms}},
      {"one_quote.pdos",
       {"  Error locating quotes in line " + num(10) + "\n  lquote, rquote =" + num(8) + num(8) +
            "\n" + line80(" index=\"1"),
        0, all_atoms}},
      {"no_quotes.pdos",
       {"  Error locating quotes in line " + num(11) + "\n  lquote, rquote =" + num(0) + num(0) +
            "\n" + line80(" atom_index=1"),
        0, all_atoms}},
      {"empty_quotes.pdos", {"", 2, all_atoms}},
      {"blank_quotes.pdos", {"", 2, all_atoms}},
      {"quoted_not_integer.pdos", {"", 2, all_atoms}},
      {"end_after_z.pdos", {"", 2, all_atoms}},
      {"data_malformed.pdos", {"", 2, all_atoms + note}},
      {"data_cut_short.pdos", {"", 2, all_atoms + note}},
      // A block that is not added is still checked.
      {"unused_data_malformed.pdos", {"", 2, atom2, "2\n0\n"}},
  };
  const fs::path dir = fs::path(PDOS_FIXTURES) / "bad";
  std::set<std::string> on_disk;
  // Directory order is unspecified; the set makes the comparison independent of it.
  for (const auto& e : fs::directory_iterator(dir)) on_disk.insert(e.path().filename().string());
  std::set<std::string> listed;
  for (const auto& [name, x] : cases) listed.insert(name);
  // Fails both ways, for a fixture without a case and for a case whose file is gone. The runs
  // below still go ahead.
  EXPECT_EQ(on_disk, listed) << "every bad fixture needs its expected outcome";

  for (const auto& [name, x] : cases) {
    // A new directory for each case, so an out.dat left by an earlier run cannot pass for this
    // one's result.
    scratch_dir d;
    auto r = run_on(d, read_file(dir / name), x.answers);
    EXPECT_EQ(r.status, x.status) << name;
    EXPECT_EQ(r.console, dialogue + x.console) << name;
    EXPECT_EQ(read_file(d / "out.dat"), x.result) << name;
    // Diagnostics must be empty exactly when the status is 0, so a silent failure and a noisy
    // success both fail here.
    EXPECT_EQ(r.diagnostics.empty(), x.status == 0) << name << ": " << r.diagnostics;
  }
}

std::string energies(int count) {
  std::string s;
  char b[40];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(b, sizeof b, "        %d.5\n", i);
    s += b;
  }
  return s;
}
// The table expected for energies(count) when no data block adds anything: each energy again, then
// one zero per spin. The two loops must keep the same values. Energies take 13 columns, which
// 10000.5000000 fills exactly.
std::string zero_rows(int count, int nspin) {
  std::string s;
  char b[40];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(b, sizeof b, "%13.7f", i + 0.5);
    s += b;
    for (int j = 0; j < nspin; ++j) s += "     0.00000000";
    s += '\n';
  }
  return s;
}

// The capacity is tried from both sides: 10000 values give a full table, 10001 are counted and
// reported against nmax. Values past it are still checked, since an x as number 10001 ends with
// status 2.
TEST(Scan, GeneratedFiles) {
  const std::string one = read_file(fs::path(PDOS_FIXTURES) / "one_orbital.pdos");
  // Shared by three inputs, which must give the same bytes: carriage returns and a missing last
  // newline may not change the result.
  const std::string one_result = all_atoms + note + table_head +
                                 "   -1.0000000     0.50000000\n    2.5000000     0.25000000\n";
  std::string crlf;
  for (char ch : one) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const std::string grid_head = "<pdos>\n<nspin>1</nspin>\n<energy_values>\n";
  const std::string long_blanks(3u << 20, ' ');  // longer than the read buffer

  struct c {
    const char* name;
    std::string pdos;
    int status;
    std::string console;
    std::string result;
  } cases[] = {
      {"header and grid only",
       "<pdos>\n<nspin>2</nspin>\n<energy_values>\n        -1.5\n"
       "        0.25\n</energy_values>\n</pdos>\n",
       0, "",
       all_atoms + table_head +
           "   -1.5000000     0.00000000     0.00000000\n"
           "    0.2500000     0.00000000     0.00000000\n"},
      {"nspin 8 becomes 4",
       "<pdos>\n<nspin>8</nspin>\n<energy_values>\n        1\n</energy_values>\n"
       "</pdos>\n",
       0, "  nspin=8 changed to nspin=4\n",
       all_atoms + table_head + "    1.0000000" + "     0.00000000" + "     0.00000000" +
           "     0.00000000" + "     0.00000000\n"},
      {"CR LF line ends", crlf, 0, "", one_result},
      {"last line without newline", one.substr(0, one.size() - 1), 0, "", one_result},
      {"21 lines, the last without newline, no end tag",
       grid_head + energies(17) + "</energy_values>", 0,
       " Unexpected end of PDOS file, line " + num(22) + "\n", all_atoms},
      {"exactly 10000 values", grid_head + energies(10000) + "</energy_values>\n</pdos>\n", 0, "",
       all_atoms + table_head + zero_rows(10000, 1)},
      {"10001 values", grid_head + energies(10001) + "</energy_values>\n</pdos>\n", 0,
       "   nt=" + num(10001) + "  > nmax=" + num(10000) + "\n", all_atoms},
      {"a malformed value past the capacity",
       grid_head + energies(10000) + "        x\n</energy_values>\n</pdos>\n", 2, "", all_atoms},
      {"npoints after the grid is not compared",
       grid_head + energies(2) + "</energy_values>\n<npoints>7</npoints>\n</pdos>\n", 0, "",
       all_atoms + table_head + zero_rows(2, 1)},
      // Only the first 80 columns count: "junk" past them would spoil the
      // search for the closing tag, a number past them is no energy value.
      {"tag line longer than 80",
       "<pdos>\n<nspin>2</nspin>" + std::string(64, ' ') +
           "junk</nspin>\n<energy_values>\n        1\n</energy_values>\n"
           "</pdos>\n",
       0, "", all_atoms + table_head + "    1.0000000     0.00000000     0.00000000\n"},
      {"unknown line longer than 80", "<pdos>\n" + std::string(79, 'a') + "bcdef\n", 0,
       "  Unknown identifier in PDOS file, line " + num(2) + "\n" +
           line80(std::string(79, 'a') + "b"),
       all_atoms},
      {"number past column 80", grid_head + std::string(80, ' ') + "1.0\n", 2, "", all_atoms},
      {"line longer than the read buffer",
       grid_head + "        7.25" + long_blanks + "\n</energy_values>\n<x>\n", 0,
       "  Unknown identifier in PDOS file, line " + num(6) + "\n" + line80("<x>"), all_atoms},
      {"non-ASCII bytes are ordinary characters", "<pdos>\n\xc3\xa9\xff\n", 0,
       "  Unknown identifier in PDOS file, line " + num(2) + "\n" + line80("\xc3\xa9\xff"),
       all_atoms},
      {"pdos end before the grid end", "<pdos>\n<nspin>1</nspin>\n</pdos>\n", 0, "",
       all_atoms + table_head},
  };
  for (const auto& x : cases) {
    scratch_dir d;
    auto r = run_on(d, x.pdos, "0\n0\n");
    // The diagnostics only explain a failure here; unlike the fixture test, this one does not
    // check them.
    EXPECT_EQ(r.status, x.status) << x.name << r.diagnostics;
    EXPECT_EQ(r.console, dialogue + x.console) << x.name;
    EXPECT_EQ(read_file(d / "out.dat"), x.result) << x.name;
  }
}

TEST(Scan, ReadErrorOnTheFirstLineStops) {
  // Reading this file from its start fails with an I/O error.
  scratch_dir d;
  // Offsets in this Linux file are memory addresses, and address 0 is normally not mapped, so the
  // file opens but its first read fails. It calls run_in directly because run_on would write an
  // input file of its own.
  auto r = run_in(d.path, "/proc/self/mem\nout.dat\n0\n0\n");
  EXPECT_EQ(r.status, 0) << r.diagnostics;
  EXPECT_EQ(r.console, dialogue + " Error reading PDOS file, line " + num(1) + "\n");
  // The heading is already in place when the first read fails, and nothing follows it.
  EXPECT_EQ(read_file(d / "out.dat"), all_atoms);
}

}  // namespace
