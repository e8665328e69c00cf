// pdos stats as a program: the text table's header and layout, the help,
// and every usage error with its message. The numbers themselves are
// checked against numpy in python/tests/test_stats.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::run_pdos;

// A newline at the end of the text adds no empty last line, so "a\nb\n" gives two lines; an empty
// line in the middle is kept. The line count of the table test relies on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs of blanks count as one separator, so the header's names can be compared whatever the column
// widths.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The run starts in the examples folder, so the table names its input as plain small.pdos.
TEST(PdosStats, TextTableSaysWhatItWasMadeOfAndAlignsItsColumns) {
  const fs::path ex = PDOS_EXAMPLES;
  struct c {
    std::vector<std::string> options;
    const char* fermi_line;
    // The window is applied to the energies after the shift. With E_F = -0.5 the grid of -2 to 1
    // eV becomes -1.5 to 1.5; the window -1: then drops the point at -1.5 and keeps three, the
    // lowest at -0.5.
    const char* window_line;
  } cases[] = {
      {{},
       "#   energies as in the file (E_F = 0 eV: no --fermi given)",
       "#   window: the whole grid: 4 grid points, -2 to 1 eV"},
      {{"--fermi", "-0.5"},
       "#   energies relative to E_F = -0.5 eV",
       "#   window: the whole grid: 4 grid points, -1.5 to 1.5 eV"},
      {{"--fermi", "-0.5", "--window", "-1:"},
       "#   energies relative to E_F = -0.5 eV",
       "#   window: -1: eV: 3 of 4 grid points, -0.5 to 1.5 eV"},
  };
  for (const c& x : cases) {
    // Each --label takes one name: selections may follow it.
    std::vector<std::string> args = {"stats", "small.pdos", "--label", "iron",
                                     "Fe",    "--label",    "4s of 1", "1:4s"};
    args.insert(args.end(), x.options.begin(), x.options.end());
    auto r = run_pdos(ex, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> l = lines_of(r.out);
    // Four header lines, then two selections with three spin rows each. It must hold before the
    // fixed indices below are used.
    ASSERT_EQ(l.size(), 4u + 6u) << r.out;
    EXPECT_EQ(l[0], "# pdos stats: small.pdos");
    EXPECT_EQ(l[1], x.fermi_line);
    EXPECT_EQ(l[2], x.window_line);
    EXPECT_EQ(words_of(l[3]),
              (std::vector<std::string>{"curve", "spin", "states", "filled", "filling", "centre",
                                        "width", "skewness", "kurtosis", "polarization"}));
    const char* spins[] = {"up", "down", "up+down"};
    // Rows 0 to 2 belong to iron and rows 3 to 5 to 4s of 1, and i % 3 picks the spin: row 4 is
    // the down row of 4s of 1.
    for (std::size_t i = 0; i < 6; ++i) {
      const std::string& row = l[4 + i];
      // Right-aligned numbers: every row ends where the header does.
      EXPECT_EQ(row.size(), l[3].size()) << row;
      // The label may hold blanks, so it is cut out by the header's column position and not by
      // words. Both labels are padded to nine characters, the width up to the spin column.
      EXPECT_EQ(row.substr(0, l[3].find("spin")), i < 3 ? "iron     " : "4s of 1  ") << row;
      // Takes the whole word at the spin column, up to the next blank, so that up+down cannot pass
      // for up.
      EXPECT_EQ(row.substr(l[3].find("spin"), row.find(' ', l[3].find("spin")) - l[3].find("spin")),
                spins[i % 3]);
      // The polarization is on the summed row only.
      EXPECT_EQ(row.back() == '-', i % 3 != 2) << row;
    }
  }
}

// The two ways to ask for the help must print the same text, so the parts are looked for in one of
// them only. They are matched with their inner blanks: realigning the formulas in the help means
// changing them here too.
TEST(PdosStats, HelpDefinesTheMoments) {
  auto help = run_pdos(".", {"help", "stats"});
  auto flag = run_pdos(".", {"stats", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(flag.status, 0);
  EXPECT_EQ(help.out, flag.out);
  for (const char* part : {"--fermi", "--window", "--label", "--format", "width        = sqrt(m_2)",
                           "m_k          = T[(E - c)^k rho] / states", "not the excess",
                           "on the whole grid", "total, mx, my and mz"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  auto top = run_pdos(".", {"--help"});
  EXPECT_NE(top.out.find("stats"), std::string::npos);
}

// The arguments of each row follow two good selections, Fe and O, which is why the label messages
// count 2 selections. With --fermi 3 the grid of -2 to 1 eV becomes -5 to -2, so the window -1:
// lies wholly above it.
TEST(PdosStats, UsageErrorsSayWhatIsWrong) {
  const fs::path ex = PDOS_EXAMPLES;
  struct c {
    std::vector<std::string> args;
    int status;
    // A message that ends in a newline fixes its whole line; one that stops earlier, as for Fe:q,
    // leaves the rest of the line open.
    const char* message;  // the start of standard error
  } cases[] = {
      {{"--fermi", "abc"}, 1, "pdos: --fermi takes a finite energy in eV, not \"abc\"\n"},
      {{"--fermi", ""}, 1, "pdos: --fermi takes a finite energy in eV, not \"\"\n"},
      {{"--fermi", "inf"}, 1, "pdos: --fermi takes a finite energy in eV, not \"inf\"\n"},
      {{"--window", "2:1"}, 1, "pdos: --window \"2:1\": the lower side is above the upper side\n"},
      {{"--window", "1"}, 1, "pdos: --window \"1\": a window is A:B (either side may be empty)\n"},
      {{"--window", "5:6"}, 1, "pdos: --window 5:6 keeps no point of the grid (-2 to 1 eV)\n"},
      {{"--fermi", "3", "--window", "-1:"},
       1,
       "pdos: --window -1: keeps no point of the grid (-5 to -2 eV)\n"},
      {{"--label", "a"},
       1,
       "pdos: 1 label for 2 selections: one --label per selection, in order\n"},
      {{"--label", "a", "--label", "b", "--label", "c"},
       1,
       "pdos: 3 labels for 2 selections: one --label per selection, in order\n"},
      {{"--label", "a", "--label", ""}, 1, "pdos: --label takes a name, not an empty text\n"},
      {{"--label", "a", "--label", "b\nc"},
       1,
       "pdos: --label \"b\\x0ac\" holds a control character; a label is one line\n"},
      {{"O:2p=out.dat"},
       1,
       "pdos: stats writes one table: selections take no =OUTPUT (O:2p=out.dat)\n"},
      {{"Xx"},
       1,
       "pdos: selection Xx matches no orbital of small.pdos\n"
       "pdos: small.pdos holds the species Fe O and the atoms 1 to 2\n"},
      {{"Fe:q"}, 1, "pdos: bad selection \"Fe:q\""},
      {{"--format", "xml"},
       1,
       "pdos: --format: xml not in {text,csv,json}; see pdos stats --help\n"},
  };
  for (const c& x : cases) {
    std::vector<std::string> args = {"stats", "small.pdos", "Fe", "O"};
    args.insert(args.end(), x.args.begin(), x.args.end());
    auto r = run_pdos(ex, args);
    EXPECT_EQ(r.status, x.status) << x.message << r.err;
    EXPECT_EQ(r.err.substr(0, std::string(x.message).size()), x.message);
    // Standard output must stay empty on an error, so a reader of the table never gets part of
    // one.
    EXPECT_EQ(r.out, "") << x.message;
  }
  // A wrong command line gives status 1 above; an input that cannot be opened or read through
  // gives 2.
  auto missing = run_pdos(ex, {"stats", "no-such.pdos", "Fe"});
  EXPECT_EQ(missing.status, 2);
  // 30 is the length of the expected text, as 26 is below; change the number along with the text.
  EXPECT_EQ(missing.err.substr(0, 30), "pdos: cannot open no-such.pdos") << missing.err;
  auto bad = run_pdos(fs::path(PDOS_FIXTURES) / "bad", {"stats", "data_cut_short.pdos", "all"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.substr(0, 26), "pdos: data_cut_short.pdos:") << bad.err;
  EXPECT_EQ(bad.out, "");
}

}  // namespace
