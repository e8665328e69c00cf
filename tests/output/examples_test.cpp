// The bundled example: its committed result files must be exactly what the
// tool writes for them today, and the PDOS file must be what its generator
// writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::run_binary;
using pdos_test::run_in;
using pdos_test::scratch_dir;

const fs::path examples = PDOS_EXAMPLES;
const std::string pdos_name = "bafeo3.pdos";

// A scratch directory holding a copy of the example PDOS file, so the
// answers are short relative names whatever the checkout path is.
struct example_dir : scratch_dir {
  example_dir() { fs::copy_file(examples / pdos_name, path / pdos_name); }
};

std::string answers(const std::string& result, const std::string& selection) {
  return pdos_name + "\n" + result + "\n" + selection;
}

struct table {
  int notes = 0;
  std::vector<std::vector<double>> rows;
};

table parse_result(const std::string& text) {
  table t;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#   Add data for", 0) == 0) ++t.notes;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<double> row;
    double v = 0;
    while (fields >> v) row.push_back(v);
    t.rows.push_back(row);
  }
  return t;
}

TEST(ExampleResults, ToolReproducesCommittedFiles) {
  struct c {
    const char* result;
    const char* selection;  // answers after the two file names
    bool real_binary;
  } cases[] = {
      {"bafeo3-atom2-3d.dat", "2\n3\n2\n9\n", true},  // atom 2, Fe 3d, every m
      {"bafeo3-all.dat", "0\n0\n", false},
      {"bafeo3-O.dat", "O\n0\n", false},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.result);
    example_dir dir;
    std::string input = answers(k.result, k.selection);
    auto r = k.real_binary ? run_binary(dir.path, input) : run_in(dir.path, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.diagnostics, "");
    std::string want = read_file(examples / k.result);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(read_file(dir / k.result) == want) << "result differs from examples/" << k.result;
  }
}

// An independent check of the sums: the three species together are every
// atom, so their tables add up to the all-atoms table within the rounding
// of the printed digits.
TEST(ExampleResults, SpeciesSumsAddUpToAllAtoms) {
  example_dir dir;
  table all = parse_result(read_file(examples / "bafeo3-all.dat"));
  ASSERT_EQ(all.rows.size(), 240u);
  std::vector<table> parts;
  for (const char* label : {"Ba", "Fe", "O"}) {
    std::string out = std::string(label) + ".dat";
    auto r = run_in(dir.path, answers(out, std::string(label) + "\n0\n"));
    ASSERT_EQ(r.status, 0) << r.console;
    parts.push_back(parse_result(read_file(dir / out)));
    ASSERT_EQ(parts.back().rows.size(), all.rows.size()) << label;
  }
  EXPECT_EQ(parts[0].notes, 7);
  EXPECT_EQ(parts[1].notes, 15);
  EXPECT_EQ(parts[2].notes, 24);
  EXPECT_EQ(all.notes, 46);
  double largest = 0;
  for (std::size_t i = 0; i < all.rows.size(); ++i) {
    ASSERT_EQ(all.rows[i].size(), 3u) << "row " << i;
    for (const table& p : parts) EXPECT_EQ(p.rows[i][0], all.rows[i][0]) << "row " << i;
    for (std::size_t j = 1; j < 3; ++j) {
      double sum = parts[0].rows[i][j] + parts[1].rows[i][j] + parts[2].rows[i][j];
      EXPECT_NEAR(sum, all.rows[i][j], 2.5e-8) << "row " << i << " spin " << j;
      largest = std::max(largest, all.rows[i][j]);
    }
  }
  EXPECT_GT(largest, 1.0);  // the example has real peaks, not an empty table
}

TEST(ExamplePdos, GeneratorReproducesCommittedFile) {
  if (std::system("command -v awk >/dev/null 2>&1") != 0) GTEST_SKIP() << "awk not found";
  scratch_dir dir;
  fs::path made = dir / "made.pdos";
  fs::path generator = examples.parent_path() / "tools" / "make-example-pdos";
  std::string cmd = "sh '" + generator.string() + "' > '" + made.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(read_file(made) == read_file(examples / pdos_name))
      << "tools/make-example-pdos no longer writes examples/" << pdos_name;
}

}  // namespace
