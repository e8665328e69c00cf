// The parsers of pdos batch's outside input: the list, --shard, the Slurm
// array variables, the Fermi table, and the rows of earlier outputs.
#include "cli/batch_input.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch_table.hpp"

namespace {

using namespace pdos::cli;
using namespace pdos;

// A carriage return before the newline is dropped and an empty line yields no entry, but the
// leading blank of " dir/b c.pdos" stays part of the path. A last line without a newline still
// counts.
TEST(BatchList, LinesAreTheFilesAsWritten) {
  std::vector<std::string> files;
  std::string why;
  ASSERT_TRUE(parse_file_list("a.pdos\r\n\n dir/b c.pdos\nlast", files, why)) << why;
  EXPECT_EQ(files, (std::vector<std::string>{"a.pdos", " dir/b c.pdos", "last"}));
  files.clear();
  EXPECT_FALSE(parse_file_list("a\nb\na\n", files, why));
  EXPECT_EQ(why, "line 3: a is listed twice");
  // The explicit length of 6 carries the NUL into the string; built from the literal alone, it
  // would end at "a\nb".
  EXPECT_FALSE(parse_file_list(std::string("a\nb\0c\n", 6), files, why));
  EXPECT_EQ(why, "line 2: a path holds no NUL byte");
}

TEST(BatchShard, ShardsCoverTheListOnce) {
  // The index counts from 0 and must stay below the count, so 3/4 is the last shard of four and
  // 4/4 is refused. The zeros in the refused rows are never compared.
  struct {
    const char* text;
    bool ok;
    std::size_t i, n;
  } cases[] = {{"0/1", true, 0, 1},  {"3/4", true, 3, 4},    {"4/4", false, 0, 0},
               {"0/0", false, 0, 0}, {"-1/4", false, 0, 0},  {"1/", false, 0, 0},
               {"1", false, 0, 0},   {"1/2/3", false, 0, 0}, {" 1/2", false, 0, 0}};
  for (const auto& c : cases) {
    shard s;
    std::string why;
    EXPECT_EQ(parse_shard(c.text, s, why), c.ok) << c.text;
    if (c.ok) {
      // Packs both fields into one number, so 3/4 must give 304.
      EXPECT_EQ(s.index * 100 + s.count, c.i * 100 + c.n) << c.text;
    }
  }
  // Ten positions do not divide evenly by three. A position that no shard takes would leave a 0
  // here, and one taken twice a 2.
  std::vector<int> seen(10, 0);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t p : shard_positions(10, {i, 3})) ++seen[p];
  }
  EXPECT_EQ(seen, std::vector<int>(10, 1));
}

TEST(BatchShard, SlurmArrayVariables) {
  using vars = std::map<std::string, std::string>;
  // An accepted row without an index means that the variables ask for no shard, as when COUNT is
  // set but ID is not. Otherwise the index is (ID - MIN) / STEP: ID 7 with MIN 1 and STEP 2 gives
  // 3. It must be below COUNT, so ID 4 of 4 is refused.
  struct {
    vars env;
    bool ok;
    std::optional<std::size_t> index;
    std::size_t count;
  } cases[] = {
      {{}, true, std::nullopt, 0},
      {{{"SLURM_ARRAY_TASK_COUNT", "4"}}, true, std::nullopt, 0},
      {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, true, 2, 4},
      {{{"SLURM_ARRAY_TASK_ID", "7"},
        {"SLURM_ARRAY_TASK_COUNT", "4"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_STEP", "2"}},
       true,
       3,
       4},
      {{{"SLURM_ARRAY_TASK_ID", "2"}}, false, std::nullopt, 0},  // no COUNT
      {{{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, false, std::nullopt, 0},
      {{{"SLURM_ARRAY_TASK_ID", "2"},
        {"SLURM_ARRAY_TASK_COUNT", "4"},
        {"SLURM_ARRAY_TASK_STEP", "2"},
        {"SLURM_ARRAY_TASK_MIN", "1"}},
       false,
       std::nullopt,
       0},  // off the step
      {{{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Looks names up in the row's map instead of the process environment, so a test run inside a
    // Slurm job gives the same results.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto at = c.env.find(name);
      if (at == c.env.end()) return std::nullopt;
      return at->second;
    };
    std::optional<shard> s;
    std::string said, why;
    bool ok = slurm_shard(env, s, said, why);
    // The map is sorted by name, so this is the value of COUNT when it is set. An empty map has no
    // first element to read.
    std::string shown = c.env.empty() ? "(none)" : c.env.begin()->second;
    ASSERT_EQ(ok, c.ok) << shown << why;
    EXPECT_EQ(s.has_value(), c.index.has_value()) << shown;
    // The check above does not stop the test on a mismatch, so both optionals are tested before
    // they are dereferenced.
    if (s && c.index) {
      EXPECT_EQ(s->index, *c.index);
      EXPECT_EQ(s->count, c.count);
      EXPECT_NE(said.find("shard " + std::to_string(*c.index) + "/"), std::string::npos);
    }
    if (!ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(BatchFermiTable, PathThenEnergy) {
  std::map<std::string, double> t;
  std::string why;
  // The energy is the last field and the path may hold blanks itself. Unlike in the file list,
  // blanks before the path are dropped.
  ASSERT_TRUE(parse_fermi_table("# path E_F\na.pdos -4.25\n\n dir/b c.pdos\t 1e-1 \r\n", t, why))
      << why;
  EXPECT_EQ(t, (std::map<std::string, double>{{"a.pdos", -4.25}, {"dir/b c.pdos", 0.1}}));
  // In order: no energy, an energy that is not finite, one that is no number, a path given twice,
  // and an energy without a path.
  for (const char* bad : {"a.pdos\n", "a.pdos nan\n", "a.pdos x\n", "a 1\na 2\n", "  -3\n"}) {
    // Entries left from an earlier parse must not be what causes the refusal.
    t.clear();
    EXPECT_FALSE(parse_fermi_table(bad, t, why)) << bad;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(why.rfind("line ", 0), 0u) << why;
  }
}

TEST(BatchRowTable, CsvGroupsByFileWithQuotedFields) {
  std::string text =
      "file,curve,states,status,message\n"
      "a.pdos,Fe,1,ok,\n"
      "a.pdos,O,2,ok,\n"
      "\"b,\"\"q\"\".pdos\",Fe,,error,\"b: cannot open:\nno\"\n"
      "c.pdos,Fe,1,ok,\"note, with comma\"\r\n"
      "d.pdos,Fe,1,o";
  row_table t;
  std::string why;
  // The quoted message of the second file holds a newline, so that one row spans two lines of
  // text.
  ASSERT_TRUE(parse_row_table(text, row_format::csv, t, why)) << why;
  EXPECT_EQ(t.header, "file,curve,states,status,message\n");
  ASSERT_EQ(t.groups.size(), 3u);
  EXPECT_EQ(t.groups[0].file, "a.pdos");
  // A group keeps its rows byte for byte, with their quotes and line ends, while its file name is
  // decoded.
  EXPECT_EQ(t.groups[0].bytes, "a.pdos,Fe,1,ok,\na.pdos,O,2,ok,\n");
  EXPECT_TRUE(t.groups[0].all_ok);
  EXPECT_EQ(t.groups[1].file, "b,\"q\".pdos");
  EXPECT_FALSE(t.groups[1].all_ok);
  EXPECT_EQ(t.groups[2].bytes, "c.pdos,Fe,1,ok,\"note, with comma\"\r\n");
  EXPECT_TRUE(t.cut);  // d.pdos was cut: left out

  struct {
    const char* text;
    const char* why;
  } bad[] = {
      {"name,status,message\n", "line 1: expected a header of file, ..., status, message"},
      {"file,status,message\na,ok,\nb,ok\n", "line 3: expected 3 fields, found 2"},
      {"file,status,message\na,ok,\nb,ok,\na,ok,\n", "line 4: the rows of a stand in two places"},
      {"file,status,message\na,fine,\n", "line 2: status is ok or error, not \"fine\""},
      {"file,status,message\na\"b,ok,\n", "line 2: a quote inside an unquoted field"},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(parse_row_table(b.text, row_format::csv, t, why)) << b.text;
    EXPECT_EQ(why, b.why);
  }
}

TEST(BatchRowTable, JsonLinesGroupsByFile) {
  std::string text =
      "{\"file\": \"a\\u00e9.pdos\", \"states\": 1.5, \"width\": null, \"status\": \"ok\", "
      "\"message\": \"\"}\n"
      "{\"file\":\"a\\u00e9.pdos\",\"states\":-2e-3,\"status\":\"error\",\"message\":\"x\\\"y\"}\n"
      "{\"file\": \"b\\ud83d\\ude00\", \"status\": \"ok\", \"message\": \"\"}\n"
      "{\"file\": \"c\", \"sta";
  row_table t;
  std::string why;
  ASSERT_TRUE(parse_row_table(text, row_format::jsonl, t, why)) << why;
  ASSERT_EQ(t.groups.size(), 2u);
  EXPECT_EQ(t.groups[0].file, "a\xc3\xa9.pdos");
  // One row with status error is enough to clear the flag for the whole group, though the first
  // row is ok.
  EXPECT_FALSE(t.groups[0].all_ok);
  EXPECT_EQ(t.groups[1].file, "b\xf0\x9f\x98\x80");
  EXPECT_TRUE(t.cut);
  // The last case shows that a field other than file and status must still hold a valid JSON
  // value.
  for (const char* bad :
       {"{\"status\": \"ok\"}\n", "{\"file\": 1, \"status\": \"ok\"}\n", "[\"file\"]\n",
        "{\"file\": \"a\", \"status\": \"ok\"} x\n", "{\"file\": \"a\\q\", \"status\": \"ok\"}\n",
        "{\"file\": \"a\", \"status\": \"ok\", \"v\": nope}\n"}) {
    EXPECT_FALSE(parse_row_table(bad, row_format::jsonl, t, why)) << bad;
    EXPECT_EQ(why, "line 1: expected a JSON object with file and status") << bad;
  }
}

}  // namespace
