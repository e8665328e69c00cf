// pdos batch as users run it: its rows against pdos stats for each file,
// error rows in the words of pdos, the same bytes whatever the jobs, and a
// run killed with SIGKILL then resumed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/generated_pdos.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::run_pdos;
using pdos_test::scratch_dir;
using pdos_test::write_file;

// The CSV rows of pdos stats for path, each with file first and ok last.
std::string stats_rows(const fs::path& dir, const std::string& path,
                       const std::vector<std::string>& selections) {
  std::vector<std::string> args{"stats", "--format", "csv", path};
  args.insert(args.end(), selections.begin(), selections.end());
  auto r = run_pdos(dir, args);
  // EXPECT, not ASSERT: the fatal form returns without a value, which a function returning a
  // string cannot do.
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out;
  std::size_t at = r.out.find('\n') + 1;  // after the header
  while (at < r.out.size()) {
    std::size_t end = r.out.find('\n', at);
    // A batch row is the stats row with the path in front and, behind it, the status ok and an
    // empty message.
    out += path + "," + r.out.substr(at, end - at) + ",ok,\n";
    at = end + 1;
  }
  return out;
}

// The expected table is put together from separate pdos stats runs, good and failing, so batch is
// held to the numbers and the error texts of stats rather than to constants written here.
TEST(PdosBatch, RowsAreThoseOfPdosStatsInListOrderWithErrorRows) {
  scratch_dir d;
  write_file(d / "gen.pdos", pdos_test::make_pdos().text);
  fs::copy_file(PDOS_EXAMPLES "/bafeo3.pdos", d / "bafeo3.pdos");
  fs::copy_file(PDOS_FIXTURES "/bad/data_malformed.pdos", d / "bad.pdos");
  std::vector<std::string> sel{"Fe:3d", "O:2p"};
  std::string list = "gen.pdos\nbad.pdos\ngone.pdos\nbafeo3.pdos\n";
  write_file(d / "list", list);
  // A file listed and removed before it was read is an error row as well.
  write_file(d / "gone.pdos", "x");
  fs::remove(d / "gone.pdos");

  auto bad = run_pdos(d.path, {"stats", "bad.pdos", "Fe:3d"});
  // Quotes a field only if it holds a comma or a quote, and doubles the quotes inside: a"b becomes
  // "a""b".
  auto csv_text = [](const std::string& v) {
    if (v.find_first_of(",\"") == std::string::npos) return v;
    std::string q = "\"";
    for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  auto gone = run_pdos(d.path, {"stats", "gone.pdos", "Fe:3d"});
  // The substr calls below cut by position, so the prefix has to be there before they are used.
  ASSERT_EQ(bad.err.rfind("pdos: bad.pdos:", 0), 0u) << bad.err;
  // An error text is "pdos: " (6 characters), the message and a newline, so substr(6, size - 7) is
  // the message alone. In an error row the columns between file and status stay empty.
  std::string expected =
      "file,curve,spin,states,filled,filling,centre,width,skewness,kurtosis,polarization,status,"
      "message\n" +
      stats_rows(d.path, "gen.pdos", sel) + "bad.pdos,,,,,,,,,,,error," +
      csv_text(bad.err.substr(6, bad.err.size() - 7)) + "\n" + "gone.pdos,,,,,,,,,,,error," +
      gone.err.substr(6, gone.err.size() - 7) + "\n" + stats_rows(d.path, "bafeo3.pdos", sel);
  // With three jobs a later file may finish before an earlier one; the same expected text for both
  // counts shows that rows still come out in list order. Failed files give status 2 but do not
  // hold back the rows of the others.
  for (const char* jobs : {"1", "3"}) {
    auto r = run_pdos(d.path, {"batch", "--no-slurm", "-s", "Fe:3d", "-s", "O:2p", "--jobs", jobs,
                               "--from", "list"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, expected) << jobs;
    EXPECT_EQ(r.err, "pdos: 2 of 4 files failed\n");
  }
  // From standard input, and as arguments.
  auto r = run_pdos(d.path, {"batch", "--no-slurm", "-s", "Fe:3d", "-s", "O:2p", "--from", "-"},
                    (d / "list").string());
  EXPECT_EQ(r.out, expected);
  // A selection that matches nothing is not a failure: the status stays 0 and the row is ok, with
  // zero states, nan for what is derived from them, and the reason as its message.
  r = run_pdos(d.path, {"batch", "--no-slurm", "-s", "Fe:3d", "-s", "Xx", "gen.pdos"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "pdos: selection Xx matches no orbital of any file\n");
  EXPECT_NE(r.out.find("gen.pdos,Xx,up,0,nan,nan,nan,nan,nan,nan,nan,ok,selection Xx matches no "
                       "orbital of gen.pdos\n"),
            std::string::npos)
      << r.out;
}

// A small PDOS file: header lines, the grid, and one orbital whose
// attribute lines are given (and data rows of nspin values).
std::string small_pdos(const std::string& header, int nt, const std::string& attributes,
                       int nspin) {
  std::string s = "<pdos>\n" + header;
  if (nt > 0) {
    s += "<energy_values units=\"eV\">\n";
    // The text is i - 1 followed by .5, so the grid runs -1.5, 0.5, 1.5, 2.5: ascending, with a
    // first step of 2 and steps of 1 after it.
    for (int i = 0; i < nt; ++i) s += "        " + std::to_string(i - 1) + ".5\n";
    s += "</energy_values>\n";
  }
  s += "<orbital\n" + attributes + ">\n<data>\n";
  // With nt = 0 the grid is left out but two data rows are still written, which makes the file
  // whose data come before any grid.
  for (int i = 0; i < std::max(nt, 2); ++i) {
    for (int j = 0; j < nspin; ++j) s += " 0." + std::to_string(i + j + 1);
    s += "\n";
  }
  return s + "</data>\n</orbital>\n</pdos>\n";
}

TEST(PdosBatch, AFileRowsDoNotDependOnTheFileBeforeItInItsJob) {
  // A job keeps its sums and scan state from file to file: whatever the
  // file before left (its header, its orbital's attributes, what it
  // matched, its fault half-way), the rows of the next are those it has
  // alone.
  const std::string fe =
      " index=\"1\"\n atom_index=\"1\"\n species=\"Fe\"\n n=\"3\"\n l=\"2\"\n"
      " m=\"0\"\n z=\"1\"\n";
  const std::string o =
      " index=\"1\"\n atom_index=\"2\"\n species=\"O\"\n n=\"2\"\n l=\"1\"\n"
      " m=\"0\"\n z=\"1\"\n";
  const std::string before =
      small_pdos("<nspin>2</nspin>\n<norbitals>1</norbitals>\n<npoints>2</npoints>\n", 2, fe, 2);
  std::string broken = before;  // a malformed first data row
  // 7 is the length of the data tag with its newline, so the bad row lands as the first one of the
  // block.
  broken.insert(broken.find("<data>\n") + 7, " x y\n");
  struct c {
    const char* name;
    std::string first, second;
  } cases[] = {
      {"no npoints", before, small_pdos("<nspin>2</nspin>\n", 3, fe, 2)},
      {"data before nspin", before, small_pdos("", 3, fe, 2)},
      {"data before the grid", before, small_pdos("<nspin>2</nspin>\n", 0, fe, 2)},
      {"an orbital without species", before,
       small_pdos("<nspin>2</nspin>\n", 3,
                  " index=\"1\"\n atom_index=\"1\"\n n=\"3\"\n l=\"2\"\n"
                  " m=\"0\"\n z=\"1\"\n",
                  2)},
      {"other orbitals, one spin", before, small_pdos("<nspin>1</nspin>\n", 4, o, 1)},
      {"after a file that fails", broken, before},
  };
  for (const auto& x : cases) {
    scratch_dir d;
    write_file(d / "first.pdos", x.first);
    write_file(d / "second.pdos", x.second);
    auto run = [&](std::vector<std::string> files) {
      // A single job makes both files pass through the same kept state; with more, the second file
      // could go to a job that never saw the first.
      std::vector<std::string> args{"batch", "--no-slurm", "--jobs", "1",
                                    "-s",    "Fe:3d",      "-s",     "O:2p"};
      args.insert(args.end(), files.begin(), files.end());
      std::string out = run_pdos(d.path, args).out;
      std::string rows;
      for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at) + 1;
        // Keeps only the rows of the second file, by its name and comma (12 characters). The exit
        // status is not looked at, since in some cases a file is meant to fail.
        if (out.compare(at, 12, "second.pdos,") == 0) rows += out.substr(at, end - at);
        at = end;
      }
      return rows;
    };
    std::string alone = run({"second.pdos"});
    // Without this, two runs that both print nothing for the file would compare equal and the case
    // would pass.
    EXPECT_FALSE(alone.empty()) << x.name;
    EXPECT_EQ(run({"first.pdos", "second.pdos"}), alone) << x.name;
  }
}

TEST(PdosBatch, ProgressOnATerminalOnly) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  scratch_dir d;
  fs::copy_file(PDOS_EXAMPLES "/small.pdos", d / "a.pdos");
  // script(1) gives the run a terminal; its output is what the terminal shows.
  auto on_terminal = [&](const std::string& extra) {
    // The missing gone.pdos makes one of the two files fail. With -e, script ends with the status
    // of the command it ran, so the 2 checked below is that of pdos. The extra options go inside
    // the inner quotes, to pdos and not to script.
    std::string cmd = "cd '" + d.path.string() +
                      "' && script -q -e -c \"'" PDOS_BINARY
                      "' batch --no-slurm -s Fe a.pdos gone.pdos -o out.csv" +
                      extra + "\" /dev/null > shown 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 2);
    return read_file(d / "shown");
  };
  std::string shown = on_terminal("");
  // The carriage return in front shows that the progress line is drawn over itself instead of
  // scrolling.
  EXPECT_NE(shown.find("\rpdos: 2/2 files "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" 1 failed "), std::string::npos) << shown;
  // With -q only the closing summary is left. The terminal turns its newline into a carriage
  // return and a newline.
  EXPECT_EQ(on_terminal(" -q"), "pdos: 1 of 2 files failed\r\n");
}

TEST(PdosBatch, KilledBySigkillThenResumedGivesTheBytesOfAnUninterruptedRun) {
  scratch_dir d;
  fs::copy_file(PDOS_EXAMPLES "/bafeo3.pdos", d / "one.pdos");
  fs::copy_file(PDOS_FIXTURES "/bad/data_malformed.pdos", d / "bad.pdos");
  std::string list;
  constexpr int files = 3000;
  for (int i = 0; i < files; ++i) {
    std::string name = std::string("f") + std::to_string(i) + ".pdos";
    // Hard links give 3000 names without 3000 copies. Positions 5, 102, 199 and so on are the
    // damaged file, 31 in all, so error rows are spread over the whole output.
    fs::create_hard_link(d / (i % 97 == 5 ? "bad.pdos" : "one.pdos"), d / name);
    list += name + "\n";
  }
  write_file(d / "list", list);
  const std::vector<std::string> args{"batch", "--no-slurm", "-s", "Fe:3d",  "-s",
                                      "O",     "--jobs",     "2",  "--from", "list"};
  // The reference goes to standard output, which leaves out.csv to the run that is killed.
  auto whole = run_pdos(d.path, args);
  ASSERT_EQ(whole.status, 2);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child leaves by _exit so that it neither runs the test program's exit handlers nor
    // flushes output buffers copied by fork.
    if (::chdir(d.path.c_str()) != 0) ::_exit(127);
    // The pointers refer to the strings in args, which live until execv replaces the process;
    // execv needs the null pointer at the end of the list.
    std::vector<const char*> argv{PDOS_BINARY};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back("-o");
    argv.push_back("out.csv");
    argv.push_back(nullptr);
    ::execv(PDOS_BINARY, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  // Waits until more than a fifth of the reference size is on disk, so that the kill falls in the
  // middle of the writing. The deadline keeps a run that hangs from blocking the tests.
  while (std::chrono::steady_clock::now() < until) {
    // The file may not exist yet; with ec that is a failed poll and not an exception.
    auto size = fs::file_size(d / "out.csv", ec);
    if (!ec && size > whole.out.size() / 5) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  std::string killed = read_file(d / "out.csv");
  // Had the run finished first, the resume below would start from a complete file and show nothing
  // about recovery.
  ASSERT_TRUE(WIFSIGNALED(raw)) << "the run ended before it was killed";
  ASSERT_LT(killed.size(), whole.out.size());
  // What was written must be a prefix of the reference, though it may end inside a row: resuming
  // can then keep the whole rows and go on from there.
  EXPECT_EQ(whole.out.compare(0, killed.size(), killed), 0);

  std::vector<std::string> resume = args;
  resume.insert(resume.end(), {"-o", "out.csv", "--resume"});
  // The first round completes the cut output, the second resumes a complete one. Both end with
  // status 2, because the damaged files fail again each time.
  for (int k = 0; k < 2; ++k) {
    auto r = run_pdos(d.path, resume);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(read_file(d / "out.csv"), whole.out) << k;
  }
}

}  // namespace
