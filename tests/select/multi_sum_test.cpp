// The one-pass sum of several selections, driven directly: the sums and
// counts of each selection, the note lines, the no-match and bad-selection
// stops, and a fault of the file with its line.
#include "select/multi_sum.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run.hpp"
#include "support/test_support.hpp"

namespace {

using pdos::multi_sum;
using pdos::run_stop;
using pdos_test::scratch_dir;
using pdos_test::write_file;

// The index, position, m and z are the same in every record, so a selection can tell the records
// apart only by atom, species, n and l. The closing tag follows data directly, so data has to end
// with its own newline.
std::string record(int atom, const char* species, int n, int l, const std::string& data) {
  return "<orbital\n index=\"1\"\n atom_index=\"" + std::to_string(atom) + "\"\n species=\"" +
         species + "\"\n position=\"0 0 0\"\n n=\"" + std::to_string(n) + "\"\n l=\"" +
         std::to_string(l) + "\"\n m=\"0\"\n z=\"1\"\n>\n<data>\n" + data + "</data>\n</orbital>\n";
}

// Two spin components on the grid -1, 2; Fe 3d on atom 1, O 2p on atom 2,
// Fe 4s on atom 3.
std::string three_records() {
  // Each data line is one energy and its two columns are the spins. The values are small binary
  // fractions, so adding them in double loses nothing and the tests can compare sums with plain
  // equality.
  return "<pdos>\n<nspin>2</nspin>\n<energy_values units=\"eV\">\n        -1.0\n         2.0\n"
         "</energy_values>\n" +
         record(1, "Fe", 3, 2, " 0.5 1.5\n 0.25 2.0\n") +
         record(2, "O", 2, 1, " 4.0 8.0\n 16.0 32.0\n") +
         record(3, "Fe", 4, 0, " 0.125 0.0625\n 1.0 3.0\n") + "</pdos>\n";
}

// The sums sit behind a pointer, so returning this struct hands over the pointer and the multi_sum
// itself stays where it is.
struct summed {
  std::unique_ptr<multi_sum> s = std::make_unique<multi_sum>();
  run_stop ending;
};

// The steps depend on their order: selections are parsed first, so a bad one stops the run before
// the file is opened, and the check for selections without a match comes last, because it needs
// the final counts. guarded gives a stop back as a value, so a failed run still returns and the
// caller finds its status, line and text in ending.
summed sum_of(const std::string& pdos, const std::vector<std::string>& selections,
              pdos::sink* notes = nullptr) {
  scratch_dir d;
  write_file(d / "in.pdos", pdos);
  summed r;
  pdos::input_file in;
  r.ending = pdos::guarded([&] {
    for (const std::string& a : selections) {
      add_selection(*r.s, pdos::parse_or_stop(a), notes);
    }
    open_input(in, (d / "in.pdos").string());
    r.s->words = {&in, nullptr};
    scan_sums(*r.s, in);
    // The bare file name goes in here, so the expected messages can say in.pdos whatever the
    // scratch directory is called.
    check_matched(*r.s, "in.pdos");
  });
  return r;
}

// The selections overlap, so one block has to go into several sums: the Fe 3d block of atom 1 goes
// into the first, third and fourth. 1,3:d counts one match, since atom 3 has only a 4s orbital.
TEST(MultiSum, EachSelectionGetsTheBlocksItMatches) {
  summed r = sum_of(three_records(), {"Fe", "O:2p", "all", "1,3:d"});
  ASSERT_EQ(r.ending.status, 0) << r.ending.what;
  const multi_sum& s = *r.s;
  EXPECT_EQ(s.matched, (std::vector<std::int64_t>{2, 1, 3, 1}));
  EXPECT_EQ(s.st.g.nt, 2);
  EXPECT_EQ(s.st.g.nspin, 2);
  // One cell to look at: sel is the place of the selection in the list, row the energy and spin
  // the column. For all, row 0 and spin 0 add the first value of each record: 0.5 + 4.0 + 0.125 =
  // 4.625.
  struct c {
    std::size_t sel, row, spin;
    double value;
  } cases[] = {
      {0, 0, 0, 0.5 + 0.125},       {0, 1, 1, 2.0 + 3.0},        {1, 0, 1, 8.0}, {1, 1, 0, 16.0},
      {2, 0, 0, 0.5 + 4.0 + 0.125}, {2, 1, 1, 2.0 + 32.0 + 3.0}, {3, 0, 0, 0.5}, {3, 1, 1, 2.0},
  };
  for (const c& x : cases) {
    EXPECT_EQ((*s.sums[x.sel])[x.row][x.spin], x.value) << x.sel << " " << x.row << " " << x.spin;
  }
  // Fe comes in two records but has one entry, which collects both of its shells.
  ASSERT_EQ(s.species.size(), 2u);
  EXPECT_EQ(s.species[0].name, "Fe");
  EXPECT_EQ(s.species[1].name, "O");
  ASSERT_EQ(s.species[0].shells.size(), 2u);  // 3d and 4s, one orbital each
  EXPECT_EQ(s.species[0].shells[1].n, 4);
  EXPECT_EQ(s.species[0].shells[1].l, 0);
  EXPECT_EQ(s.species[0].shells[1].orbitals, 1);
  EXPECT_EQ(s.atom_min, 1);
  EXPECT_EQ(s.atom_max, 3);
}

TEST(MultiSum, NoteLinesGoToTheGivenSink) {
  scratch_dir d;
  {
    pdos::sink out;
    out.fd = pdos::unique_fd(::open((d / "notes").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(out.fd.open());
    summed r = sum_of(three_records(), {"Fe"}, &out);
    ASSERT_EQ(r.ending.status, 0) << r.ending.what;
    pdos::sink_close(out);
  }
  std::string notes = pdos_test::read_file(d / "notes");
  EXPECT_NE(notes.find("atom_index =   1"), std::string::npos) << notes;
  EXPECT_NE(notes.find("atom_index =   3"), std::string::npos) << notes;
  // Atom 2 is the O record, which Fe does not take, so it must leave no note.
  EXPECT_EQ(notes.find("atom_index =   2"), std::string::npos) << notes;
}

TEST(MultiSum, Stops) {
  struct c {
    const char* name;
    std::string pdos;
    std::vector<std::string> selections;
    // -1 where the stop belongs to no line of the file; the unknown tag stands on the third line,
    // hence 3.
    std::int64_t line;
    std::string what;  // the start of the diagnostic
  } cases[] = {
      {"a selection that matches nothing",
       three_records(),
       {"Fe", "fe"},
       -1,
       "selection fe matches no orbital of in.pdos\npdos: in.pdos holds the species Fe O and "
       "the atoms 1 to 3\npdos: did you mean Fe?"},
      {"no orbital at all",
       "<pdos>\n<nspin>1</nspin>\n<energy_values>\n        1.0\n</energy_values>\n</pdos>\n",
       {"all"},
       -1,
       "selection all matches no orbital of in.pdos, which holds no orbital"},
      {"a bad selection", three_records(), {"Fe:3x"}, -1, "bad selection \"Fe:3x\": "},
      {"a fault of the file",
       "<pdos>\n<nspin>1</nspin>\n<what>\n",
       {"all"},
       3,
       "expected a tag, an attribute or an energy value, found \"<what>\""},
  };
  for (const c& x : cases) {
    summed r = sum_of(x.pdos, x.selections);
    EXPECT_NE(r.ending.status, 0) << x.name;
    EXPECT_EQ(r.ending.line, x.line) << x.name;
    // The message is cut to the length of the expected text, so a row may give just its beginning;
    // a message that is shorter still fails.
    EXPECT_EQ(r.ending.what.substr(0, x.what.size()), x.what) << x.name << ": " << r.ending.what;
  }
}

// One data block for more sums than the scan holds targets: the run stops
// saying so, instead of writing past the targets.
TEST(MultiSum, SixtyFifthTargetOfABlockStopsTheRun) {
  // Every copy of all matches the first record, so its block alone asks for one target more than
  // the 64 that the message names.
  std::vector<std::string> every(static_cast<std::size_t>(pdos::max_selections) + 1, "all");
  summed r = sum_of(three_records(), every);
  EXPECT_EQ(r.ending.status, pdos::status_fatal);
  EXPECT_EQ(r.ending.what, "a data block goes into at most 64 sums");
}

// The whole message of a selection that matched nothing or names atom 0:
// the shells of the species where orbitals narrowed it, all for atom 0.
TEST(MultiSum, WhatANoMatchSays) {
  const std::string holds =
      "selection {} matches no orbital of in.pdos\npdos: in.pdos holds the "
      "species Fe O and the atoms 1 to 3";
  auto no_match = [&](const std::string& sel) {
    // Works on a copy, so the {} in holds is still there for the next row.
    std::string t = holds;
    return t.replace(t.find("{}"), 2, sel);
  };
  struct c {
    const char* selection;
    std::string what;
  } cases[] = {
      {"Fe:5d", no_match("Fe:5d") + "\npdos: the shells (orbitals) of Fe: 3d 1 4s 1"},
      {"Fe:n=3,l=2,m=1",
       no_match("Fe:n=3,l=2,m=1") + "\npdos: the shells (orbitals) of Fe: 3d 1 4s 1"},
      {"all:f", no_match("all:f") + "\npdos: the shells (orbitals) of Fe: 3d 1 4s 1\npdos: the "
                                    "shells (orbitals) of O: 2p 1"},
      {"Mn", no_match("Mn")},
      {"Mn:3d", no_match("Mn:3d")},
      {"7:3d", no_match("7:3d")},
      {"0:3d",
       "bad selection \"0:3d\": there is no atom 0 (atoms are numbered from 1); every atom is all, "
       "as in all:3d"},
      {"0",
       "bad selection \"0\": there is no atom 0 (atoms are numbered from 1); every atom is all, "
       "as in all"},
      {"0-2,5:p", "bad selection \"0-2,5:p\": there is no atom 0 (atoms are numbered from 1)"},
      {"3,0", "bad selection \"3,0\": there is no atom 0 (atoms are numbered from 1)"},
  };
  for (const c& x : cases) {
    summed r = sum_of(three_records(), {x.selection});
    EXPECT_EQ(r.ending.status, 1) << x.selection;
    EXPECT_EQ(r.ending.what, x.what) << x.selection;
  }
}

}  // namespace
