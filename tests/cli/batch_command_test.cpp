// pdos batch's machinery with rows made here: the list order whatever the
// jobs, error rows and the exit status, shards and their merge, and
// --resume on complete, failed and cut outputs.
#include "cli/batch_command.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pdos::cli;
using namespace pdos;
using pdos_test::read_file;
using pdos_test::scratch_dir;
using pdos_test::write_file;

// The quoting expected of the output, written out separately here; a newline also calls for
// quotes.
std::string csv_field(const std::string& v) {
  if (v.find_first_of(",\"\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Rows of a file "N k": k rows of the value N; a file beginning "bad" is
// damaged at its line 2.
struct fake_rows {
  // Atomic because several jobs count at once. A file is counted before it is opened, so failed
  // files are in the number as well.
  std::atomic<int> computed{0};

  // Works in three layers: the options give a batch_rows, its job gives a job_rows, and that is
  // called with one file at a time. The lambdas hold this, so the fake_rows has to outlive the
  // run.
  rows_maker maker() {
    return [this](const batch_options& opt, row_format) {
      batch_rows r;
      r.header = "file,value,fermi,status,message\n";
      std::size_t selections = opt.selections.size();
      r.job = [this, selections]() -> job_rows {
        return [this, selections](const batch_file& f) {
          ++computed;
          std::ifstream in(*f.path);
          if (!in) pdos::fatal("cannot open " + *f.path + ": No such file or directory");
          std::string word;
          int k = 0;
          in >> word >> k;
          // The error row shows this as path:2: message, while the text given to fatal above
          // appears there as it stands.
          if (word == "bad") pdos::fatal_read(*f.path, 2, "expected an energy value");
          std::string rows;
          for (int i = 0; i < k; ++i) {
            rows += csv_field(*f.path) + "," + word + "," +
                    (f.fermi ? std::to_string(*f.fermi) : "") + ",ok,\n";
          }
          // Sets one low bit for each selection: one selection gives 1, two give 3.
          return pdos::item_result{rows, true, (std::uint64_t{1} << selections) - 1};
        };
      };
      // The value and fermi columns stay empty. The message is quoted like any other field, as it
      // may contain a path with a comma.
      r.error_row = [](const std::string& path, const std::string& message) {
        return csv_field(path) + ",,,error," + csv_field(message) + "\n";
      };
      return r;
    };
  }
};

// Every variable reads as unset, so tests that run inside a Slurm task do not turn into shards of
// it.
auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };

struct batch_dir {
  scratch_dir d;
  std::vector<std::string> files;

  // n files, those at the positions of bad damaged, one at missing not made.
  batch_dir(int n, std::vector<int> bad, int missing = -1) {
    for (int i = 0; i < n; ++i) {
      // The file at position 7 has a comma in its name, so its path must be quoted in the rows and
      // recognised again when they are read back.
      std::string name = (d / ("f" + std::to_string(i) + (i == 7 ? ",x.pdos" : ".pdos"))).string();
      files.push_back(name);
      // The missing file is already in files, so it is listed without existing.
      if (i == missing) continue;
      bool is_bad = std::find(bad.begin(), bad.end(), i) != bad.end();
      // File i holds the value 3i and asks for 1 to 3 rows: file 5 holds "15 3" and gives three
      // rows of 15.
      write_file(name, is_bad ? "bad\n" : std::to_string(i * 3) + " " + std::to_string(1 + i % 3));
    }
    std::string list;
    for (const std::string& f : files) list += f + "\n";
    write_file(d / "list", list);
  }
  // A valid set of options that reads the list; tests change only what they are about.
  batch_options options(const std::string& out) const {
    batch_options o;
    o.from = (d / "list").string();
    o.selections = {"Fe:3d"};
    o.out = (d / out).string();
    o.quiet = true;
    return o;
  }
};

struct ran {
  int status;
  std::string err;
};

// Calls the command in this process with its streams captured. The rows are read from the output
// file, so only the status and the error text are handed back.
ran run(const batch_options& o, fake_rows& rows,
        const std::function<std::optional<std::string>(const char*)>& env = no_env) {
  std::ostringstream out, err;
  int status = batch_command(o, rows.maker(), env, out, err);
  return {status, err.str()};
}

TEST(BatchCommand, ListOrderErrorRowsAndStatusWhateverTheJobs) {
  // Three damaged files and a missing one make the 4 failures in the summary.
  batch_dir b(40, {3, 17, 18}, 25);
  std::string expected = "file,value,fermi,status,message\n";
  for (int i = 0; i < 40; ++i) {
    const std::string& f = b.files[static_cast<std::size_t>(i)];
    if (i == 3 || i == 17 || i == 18) {
      expected += csv_field(f) + ",,,error," + f + ":2: expected an energy value\n";
    } else if (i == 25) {
      expected += csv_field(f) + ",,,error,cannot open " + f + ": No such file or directory\n";
    } else {
      for (int k = 0; k < 1 + i % 3; ++k)
        expected += csv_field(f) + "," + std::to_string(i * 3) + ",,ok,\n";
    }
  }
  for (int jobs : {1, 3, 8}) {
    fake_rows rows;
    batch_options o = b.options("out.csv");
    o.jobs = jobs;
    ran r = run(o, rows);
    EXPECT_EQ(r.status, 2) << jobs;
    EXPECT_EQ(r.err, "pdos: 4 of 40 files failed\n");
    EXPECT_EQ(read_file(b.d / "out.csv"), expected) << jobs;
  }
  fake_rows rows;
  batch_options o = b.options("ok.csv");
  // The list has to go before files are named, since giving both is a usage error.
  o.from.clear();
  o.files = {b.files[0], b.files[1]};
  EXPECT_EQ(run(o, rows).status, 0);
}

TEST(BatchCommand, FermiLevelsFromATableAndAMissingEntry) {
  batch_dir b(3, {});
  // The second file has no entry on purpose: it becomes an error row, and the files around it keep
  // their own levels.
  write_file(b.d / "fermi", "# path E_F\n" + b.files[0] + " -4.25\n" + b.files[2] + " 1.5\n");
  fake_rows rows;
  batch_options o = b.options("out.csv");
  o.fermi_from = (b.d / "fermi").string();
  EXPECT_EQ(run(o, rows).status, 2);
  EXPECT_EQ(read_file(b.d / "out.csv"),
            "file,value,fermi,status,message\n" + b.files[0] + ",0,-4.250000,ok,\n" + b.files[1] +
                ",,,error," + b.files[1] + ": no Fermi level in " + o.fermi_from + "\n" +
                b.files[2] + ",6,1.500000,ok,\n" + b.files[2] + ",6,1.500000,ok,\n" + b.files[2] +
                ",6,1.500000,ok,\n");  // f2 holds three rows
  // A table that cannot be parsed stops the run with status 1, whereas a missing entry costs one
  // row and gives status 2.
  write_file(b.d / "fermi", b.files[0] + " x\n");
  ran r = run(o, rows);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdos: the Fermi table " + o.fermi_from +
                       ": line 1: expected PATH E_F, found \"" + b.files[0] + " x\"\n");
}

TEST(BatchCommand, UsageErrors) {
  batch_dir b(3, {});
  struct {
    std::function<void(batch_options&)> change;
    const char* says;
  } cases[] = {
      {[](batch_options& o) { o.selections.clear(); }, "needs at least one selection"},
      {[](batch_options& o) { o.files = {"x"}; }, "not both"},
      {[](batch_options& o) { o.format = "xml"; }, "--format is csv or jsonl"},
      {[](batch_options& o) { o.shard = "3/3"; }, "0 <= I < N"},
      {[](batch_options& o) {
         o.fermi = "1";
         o.fermi_from = "t";
       },
       "not both"},
      {[](batch_options& o) { o.fermi = "abc"; },
       "pdos: --fermi takes a finite energy in eV, not \"abc\"\n"},
      // Given empty is not left out.
      {[](batch_options& o) { o.fermi = ""; },
       "pdos: --fermi takes a finite energy in eV, not \"\"\n"},
  };
  for (const auto& c : cases) {
    fake_rows rows;
    // Each case starts from valid options, so the one change made to them is the only possible
    // cause of the refusal.
    batch_options o = b.options("out.csv");
    c.change(o);
    ran r = run(o, rows);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  fake_rows rows;
  // A task id alone does not say how many shards there are, so the run is refused instead of
  // taking all the files.
  auto id_only = [](const char* n) -> std::optional<std::string> {
    if (std::string(n) == "SLURM_ARRAY_TASK_ID") return "1";
    return std::nullopt;
  };
  ran r = run(b.options("out.csv"), rows, id_only);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("without SLURM_ARRAY_TASK_COUNT"), std::string::npos);
  batch_options o = b.options("out.csv");
  // With no_slurm the same environment is accepted and the three good files give status 0.
  o.no_slurm = true;
  EXPECT_EQ(run(o, rows, id_only).status, 0);
}

TEST(BatchCommand, ShardsJoinIntoTheWholeAndMergeRefusesGapsAndDuplicates) {
  batch_dir b(20, {5});
  fake_rows rows;
  run(b.options("whole.csv"), rows);
  std::vector<std::string> parts;
  for (int i = 0; i < 3; ++i) {
    batch_options o = b.options("part" + std::to_string(i));
    o.jobs = 2;
    // Shard 1 from the variables of a Slurm array task (ids 10, 12, 14).
    if (i == 1) {
      auto env = [](const char* n) -> std::optional<std::string> {
        // The shard number is (12 - 10) / 2 = 1, counted from the smallest id in steps.
        std::map<std::string, std::string> v{{"SLURM_ARRAY_TASK_ID", "12"},
                                             {"SLURM_ARRAY_TASK_COUNT", "3"},
                                             {"SLURM_ARRAY_TASK_MIN", "10"},
                                             {"SLURM_ARRAY_TASK_STEP", "2"}};
        auto at = v.find(n);
        return at == v.end() ? std::nullopt : std::optional<std::string>(at->second);
      };
      ran r = run(o, rows, env);
      // Only the first line is compared, as a failure summary may follow. The notice appears
      // although the options are quiet.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                "pdos: shard 1/3 from the Slurm array task 12 (SLURM_ARRAY_TASK_ID; --no-slurm "
                "for all files)");
    } else {
      o.shard = std::to_string(i) + "/3";
      run(o, rows);
    }
    parts.push_back(o.out);
  }
  // Here files are the parts and the list gives the order, so both may be set, and no selection is
  // needed.
  auto merge = [&](std::vector<std::string> ps) {
    batch_options m;
    m.merge = (b.d / "merged.csv").string();
    m.from = (b.d / "list").string();
    m.files = std::move(ps);
    return run(m, rows);
  };
  // The parts are given out of order to show that the list decides the order of the merged rows.
  ran r = merge({parts[2], parts[0], parts[1]});
  // The error row of file 5 is carried over as it is and does not make the merge fail.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(b.d / "merged.csv"), read_file(b.d / "whole.csv"));

  // Removed so that the last check can show that a refused merge leaves no output behind.
  fs::remove(b.d / "merged.csv");
  r = merge({parts[0], parts[2]});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdos: no part holds " + b.files[1] + " of the list\n");
  // The whole output repeats every file of the parts; the first repeated one in list order is
  // reported, with the two parts that hold it.
  r = merge({parts[0], parts[1], parts[2], (b.d / "whole.csv").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdos: " + b.files[0] + " is in two parts: " + parts[0] + " and " +
                       (b.d / "whole.csv").string() + "\n");
  EXPECT_FALSE(fs::exists(b.d / "merged.csv"));
}

TEST(BatchCommand, ResumeComputesOnlyWhatIsMissingOrFailedAndIsIdempotent) {
  batch_dir b(30, {4, 9});
  fake_rows first;
  batch_options o = b.options("out.csv");
  o.jobs = 4;
  ASSERT_EQ(run(o, first).status, 2);
  std::string once = read_file(b.d / "out.csv");

  // Running it again with --resume: the same bytes, only the failures redone.
  o.resume = true;
  for (int k = 0; k < 2; ++k) {
    fake_rows again;
    EXPECT_EQ(run(o, again).status, 2);
    // Only files 4 and 9 are computed again. They still fail, so the status stays 2 and the bytes
    // do not change.
    EXPECT_EQ(again.computed.load(), 2);
    EXPECT_EQ(read_file(b.d / "out.csv"), once);
  }

  // A failed file mended: resuming gives what a fresh run gives.
  write_file(b.files[4], "12 2");
  fake_rows fresh;
  // The reference is made after the mending, so it already has the good rows of file 4; file 9
  // still fails in both outputs.
  batch_options plain = b.options("fresh.csv");
  plain.jobs = 3;
  run(plain, fresh);
  fake_rows mended;
  EXPECT_EQ(run(o, mended).status, 2);
  EXPECT_EQ(read_file(b.d / "out.csv"), read_file(b.d / "fresh.csv"));

  // An output cut inside a row (a killed run): the cut file and those after it are redone.
  std::string whole = read_file(b.d / "fresh.csv");
  // The cut falls five characters into the path of file 12, leaving a row that cannot be assigned
  // to any file.
  std::size_t cut = whole.find(csv_field(b.files[12])) + 5;
  write_file(b.d / "out.csv", whole.substr(0, cut));
  fake_rows after_kill;
  run(o, after_kill);
  EXPECT_EQ(read_file(b.d / "out.csv"), whole);
  // Files 12 to 29 are 18, and file 9 makes 19; the complete rows of the other files before the
  // cut are kept.
  EXPECT_EQ(after_kill.computed.load(), 30 - 12 + 1);  // 12.. and the one still failing (9)
}

}  // namespace
