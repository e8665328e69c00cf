// The result file: the whole example run byte for byte, then the writers
// one by one on a scratch file, with their overflow cases.
#include "output/result_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "core/stop.hpp"
#include "run.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::scratch_dir;

// The answers 3 and 0 choose atom 3 and every orbital, so the l and m questions never come up.
// Header, orbital note, column heads and rows are checked here in the order a real run writes
// them, which the tests of single writers below cannot show.
TEST(ResultFile, NineLineExample) {
  scratch_dir d;
  fs::copy_file(fs::path(PDOS_FIXTURES) / "example.pdos", d / "in.pdos");
  auto r = pdos_test::run_in(d.path, "in.pdos\nout.dat\n3\n0\n");
  // Asserted before the file is compared, so a failed run reports its diagnostics rather than a
  // text mismatch.
  ASSERT_EQ(r.status, 0) << r.diagnostics;
  EXPECT_EQ(read_file(d / "out.dat"),
            "#\n"
            "#   partial DOS for atom index     3\n"
            "#\n"
            "#   Add data for atom_index =   3,  n,l,m,z=  3  1 -1  1\n"
            "#\n"
            "#    Energy          spin 1        spin2\n"
            "#\n"
            "   -1.5000000     0.12500000\n"
            "    0.2500000     2.00000000\n");
}

// Runs one writer into a fresh file and returns what the file holds.
template <typename Write>
std::string written(Write write) {
  scratch_dir d;
  pdos::sink out;
  // The sink owns the descriptor through `unique_fd`. With O_EXCL the open succeeds only if it
  // creates the file, so the text returned comes from this writer alone.
  out.fd = pdos::unique_fd(::open((d / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
  out.name = "out";
  write(out);
  // Closing has to come before the read, since the sink may still hold lines it has not written
  // out.
  pdos::sink_close(out);
  return read_file(d / "out");
}

// The atom number has five columns, sign included: 99999 and -1 fit, while 123456 and -10000 need
// six and turn into asterisks. Labels arrive padded with blanks to six characters and lose only
// the trailing ones, so "A B   " keeps its inner blank and an all-blank label prints nothing.
TEST(ResultFile, SelectionHeaders) {
  struct c {
    std::int32_t atom;
    const char* line2;
  } atoms[] = {{0, "    0"},      {3, "    3"},  {99999, "99999"},
               {123456, "*****"}, {-1, "   -1"}, {-10000, "*****"}};
  for (const auto& x : atoms) {
    EXPECT_EQ(written([&](pdos::sink& s) { pdos::write_atom_header(s, x.atom); }),
              std::string("#\n#   partial DOS for atom index ") + x.line2 + "\n#\n");
  }
  struct l {
    const char* label;
    const char* shown;
  } labels[] = {{"Fe    ", "Fe"}, {"Carbon", "Carbon"}, {"A B   ", "A B"}, {"      ", ""}};
  for (const auto& x : labels) {
    EXPECT_EQ(written([&](pdos::sink& s) { pdos::write_species_header(s, x.label); }),
              std::string("#\n#   partial DOS for atom species: ") + x.shown + "\n#\n");
  }
}

// The atom index has four columns and n, l, m and z three each, with nothing between them. So 999
// and -99 run together as "999-99", and 1000 beside -100 gives six asterisks in a row, three for
// each field.
TEST(ResultFile, OrbitalNoteFieldsAndOverflow) {
  struct c {
    std::int32_t a, n, l, m, z;
    const char* want;
  } cases[] = {
      {3, 3, 1, -1, 1, "   3,  n,l,m,z=  3  1 -1  1"},
      {9999, 999, -99, 0, 12, "9999,  n,l,m,z=999-99  0 12"},
      {12345, 1000, -100, 9, -5, "****,  n,l,m,z=******  9 -5"},
      {-999, -2147483647 - 1, 2147483647, 0, 0, "-999,  n,l,m,z=******  0  0"},
  };
  for (const auto& x : cases) {
    EXPECT_EQ(written([&](pdos::sink& s) { pdos::write_orbital_note(s, x.a, x.n, x.l, x.m, x.z); }),
              std::string("#   Add data for atom_index =") + x.want + "\n");
  }
}

TEST(ResultFile, TableRowsPerSpinCount) {
  // The writer takes whole arrays of `nmax` entries, kept on the heap here. Only the first three
  // rows are filled in, and `nt` says how many of them are written.
  auto energy = std::make_unique<std::array<double, pdos::nmax>>();
  auto sums = std::make_unique<std::array<pdos::spin_row, pdos::nmax>>();
  (*energy)[0] = -1.5;
  (*energy)[1] = 99999.9999999;
  (*energy)[2] = 100000.0;
  (*sums)[0] = {0.125, -1e-12, 1.0, -2.5};
  (*sums)[1] = {1e7, -0.0, 12345678.123456785, 3.0};
  (*sums)[2] = {-10000.0, 123456789.0, 0.0, 0.0};
  const std::string head = pdos_test::table_header;
  struct c {
    // A count of 0 or below gives the column heads and no rows.
    std::int64_t nt;
    // Says how many of a row's four sums are printed; with 0 the row is the energy alone.
    std::int32_t nspin;
    std::string rows;
  } cases[] = {
      {3, 4,
       "   -1.5000000     0.12500000    -0.00000000     1.00000000    -2.50000000\n"
       "99999.9999999***************    -0.00000000***************     3.00000000\n"
       "*************-10000.00000000***************     0.00000000     0.00000000\n"},
      {2, 1, "   -1.5000000     0.12500000\n99999.9999999***************\n"},
      {2, 2,
       "   -1.5000000     0.12500000    -0.00000000\n"
       "99999.9999999***************    -0.00000000\n"},
      {2, 0, "   -1.5000000\n99999.9999999\n"},
      {0, 2, ""},
      {-1, 2, ""},
  };
  for (const auto& x : cases) {
    std::string got = written([&](pdos::sink& s) {
      pdos::write_table(s, *energy, *sums, x.nt, x.nspin);
      // Checked inside the callback, because `written` closes the sink as soon as the callback
      // returns.
      EXPECT_TRUE(s.fd.open()) << "the writer leaves closing to the run";
    });
    EXPECT_EQ(got, head + x.rows) << x.nspin;
    // Every row holds 13 + 15 * nspin characters.
    std::istringstream lines(x.rows);
    for (std::string row; std::getline(lines, row);) {
      // With two spins a row has 13 + 30 = 43 characters. Asterisks fill exactly the width of
      // their field, so an overflow never shifts the columns after it: 1e7 needs 17 characters at
      // eight decimals and still takes 15.
      EXPECT_EQ(row.size(), 13u + 15u * static_cast<unsigned>(x.nspin)) << row;
    }
  }
}

// On Linux, /dev/full opens normally but fails each write with "No space left on device", which
// gives a write error without filling a disk.
TEST(ResultFile, WriteFailureIsFatal) {
  pdos::sink out;
  out.fd = pdos::unique_fd(::open("/dev/full", O_WRONLY));
  ASSERT_TRUE(out.fd.open());
  out.name = "/dev/full";
  // Without this the line could wait in the sink, and the error would surface only at a later
  // write or at the close.
  out.lines_at_once = true;
  // The header is written out at once, so its failure shows there.
  try {
    pdos::write_atom_header(out, 1);
    FAIL() << "a lost line must end the run";
  } catch (const pdos::run_stop& s) {
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(pdos::sum_diagnostic(s),
              "pdos-sum: cannot write result file /dev/full: No space left on device");
  }
  // The sink is closed after its write has already failed: the close must not throw a second time,
  // yet must still give up the descriptor.
  EXPECT_NO_THROW(pdos::sink_close(out)) << "a failed write is reported once";
  EXPECT_FALSE(out.fd.open());
}

}  // namespace
