// The file dialogue: names, existence test, overwrite question, and the
// protection of the PDOS file against being replaced by the result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "core/stop.hpp"
#include "run.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::run_in;
using pdos_test::scratch_dir;
using pdos_test::write_file;

using pdos_test::ask_pdos;
using pdos_test::ask_result;
// Console text that follows once both names are settled: the atom question, then the n question,
// answered by the closing "0\n0\n" of the inputs. Finding it at the end of the console shows that
// the file dialogue was passed.
const std::string selection = pdos_test::ask_atom + pdos_test::ask_n;
// Whole result file for the minimal fixture with both selections answered 0. It is compared byte
// for byte, so a change in header, spacing or number of digits fails the tests that use it.
const std::string all_atoms_result = "#\n#   partial DOS for atom index     0\n#\n" +
                                     pdos_test::table_header +
                                     "   -1.0000000     0.00000000\n"
                                     "    2.5000000     0.00000000\n";

std::string minimal_pdos() { return read_file(fs::path(PDOS_FIXTURES) / "minimal.pdos"); }

// Takes the name as the program shows it, after quotes are removed: the answer './in.pdos' typed
// in quotes is expected here as ./in.pdos without them.
std::string overwrite_question(const std::string& name) {
  return "  File " + name + " exists. Overwrite? (Y/N)\n";
}

// Lists one directory level, names only. A set makes the comparison independent of the order in
// which the directory is read, and comparing the whole set also catches stray files.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A name that is not found ends the run with status 0 and a console message, unlike the fatal
// cases below, which give status 2 and a diagnostic. The answer "' in.pdos'" fails because a
// leading blank inside quotes belongs to the name.
TEST(FileDialogue, MissingInputFileStopsBeforeTheResultQuestion) {
  scratch_dir d;
  write_file(d / "in.pdos", minimal_pdos());
  // The second answer would be a result name: it must not be asked for.
  for (const char* answer : {"nofile", "in.pdo", "''", "' in.pdos'"}) {
    // The input holds answers for a complete run, so a dialogue that wrongly went on would create
    // out.dat and fail the directory check.
    auto r = run_in(d.path, std::string(answer) + "\nout.dat\n0\n0\n");
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.console, ask_pdos + "  File does not exist!\n") << answer;
    EXPECT_EQ(r.diagnostics, "") << answer;
    EXPECT_EQ(entries(d.path), std::set<std::string>{"in.pdos"}) << answer;
  }
}

// The character that counts is the first one after unquoting, so 'Y' in quotes agrees, and so does
// Yikes. Anything else refuses, which is a normal end with status 0.
TEST(FileDialogue, OverwriteQuestionTakesOnlyYesOnTheFirstCharacter) {
  struct c {
    const char* answer;
    bool replaced;
  } cases[] = {
      {"Y", true},  {"y", true},  {"yes", true}, {"'Y'", true}, {"Yikes", true},
      {"N", false}, {"n", false}, {"x", false},  {"no", false}, {"0", false},
  };
  for (const auto& x : cases) {
    // Each case needs its own directory, since a yes replaces out.dat and the next case expects
    // the old contents again.
    scratch_dir d;
    write_file(d / "in.pdos", minimal_pdos());
    write_file(d / "out.dat", "old contents\n");
    auto r = run_in(d.path, std::string("in.pdos\nout.dat\n") + x.answer + "\n0\n0\n");
    EXPECT_EQ(r.status, 0) << x.answer;
    std::string head = ask_pdos + ask_result + overwrite_question("out.dat");
    if (x.replaced) {
      EXPECT_EQ(r.console, head + selection) << x.answer;
      EXPECT_EQ(read_file(d / "out.dat"), all_atoms_result) << x.answer;
    } else {
      EXPECT_EQ(r.console, head + "  Then rename is first. Bye...\n") << x.answer;
      EXPECT_EQ(read_file(d / "out.dat"), "old contents\n") << x.answer;
    }
  }
}

// The cases share one directory, so each result name must be new: a repeated one would bring up
// the overwrite question, which the expected console text does not contain.
TEST(FileDialogue, NamesAreCutQuotedAndCreatedAsNewFiles) {
  scratch_dir d;
  const std::string a60(60, 'a');
  const std::string b60(60, 'b');
  fs::create_directory(d / "sub dir");
  write_file(d / a60, minimal_pdos());
  write_file(d / "sub dir/in put.pdos", minimal_pdos());
  write_file(d / "it's.pdos", minimal_pdos());
  struct c {
    std::string pdos_answer;
    std::string result_answer;
    std::string result_file;  // where the result must appear
  } cases[] = {
      // Both names cut to 60 characters before they are used.
      {a60 + "tail", b60 + "0123456789", b60},
      // Quotes keep blanks, commas and slashes; a doubled quote is one.
      {"'sub dir/in put.pdos'", "\"sub dir/out, 1.dat\"", "sub dir/out, 1.dat"},
      {"'it''s.pdos'", "'it''s.dat'", "it's.dat"},
      // An absolute name is taken whole; text after a blank is dropped.
      {(d / "it's.pdos").string(), (d / "abs.dat").string() + " extra", "abs.dat"},
      {"'it''s.pdos' more", "plain.dat,second", "plain.dat"},
      // Trailing blanks are removed before the name is used.
      {"'it''s.pdos   '", "'trail.dat   '", "trail.dat"},
  };
  for (const auto& x : cases) {
    auto r = run_in(d.path, x.pdos_answer + "\n" + x.result_answer + "\n0\n0\n");
    EXPECT_EQ(r.status, 0) << x.pdos_answer << r.diagnostics;
    EXPECT_EQ(r.console, ask_pdos + ask_result + selection) << x.pdos_answer;
    // Reading under the expected name proves how the answer was parsed. For example, b60 plus ten
    // digits is 70 characters, and the result must be found under the first 60.
    EXPECT_EQ(read_file(d / x.result_file), all_atoms_result) << x.result_file;
  }
}

// Blank lines, including one of only a tab and a carriage return, are passed over at the name,
// overwrite and selection questions. Each question must still appear on the console just once.
TEST(FileDialogue, EmptyAnswerLinesAreSkippedWithoutAskingAgain) {
  scratch_dir d;
  write_file(d / "in.pdos", minimal_pdos());
  write_file(d / "old.dat", "old\n");
  auto r = run_in(d.path, "\n   \n\t\r\nin.pdos\n\n\nold.dat\n\n \ny\n\n0\n\n0\n");
  EXPECT_EQ(r.status, 0) << r.diagnostics;
  EXPECT_EQ(r.console, ask_pdos + ask_result + overwrite_question("old.dat") + selection);
  EXPECT_EQ(read_file(d / "old.dat"), all_atoms_result);
}

// Input that ends early gives status 2, with the console stopping at the question left unanswered.
// Blank lines before the end change nothing, because they are skipped and the end is then met.
TEST(FileDialogue, EndOfInputAtEachQuestionIsFatal) {
  struct c {
    const char* input;
    std::string console;
  } cases[] = {
      {"", ask_pdos},
      {"\n  \n", ask_pdos},
      {"in.pdos\n", ask_pdos + ask_result},
      {"in.pdos\nold.dat\n", ask_pdos + ask_result + overwrite_question("old.dat")},
      {"in.pdos\nold.dat\n\n\n", ask_pdos + ask_result + overwrite_question("old.dat")},
      {"'in.pdos", ask_pdos},  // a quote still open at the end
  };
  for (const auto& x : cases) {
    scratch_dir d;
    write_file(d / "in.pdos", minimal_pdos());
    write_file(d / "old.dat", "old\n");
    auto r = run_in(d.path, x.input);
    EXPECT_EQ(r.status, 2) << x.input;
    EXPECT_EQ(r.console, x.console) << x.input;
    EXPECT_NE(r.diagnostics, "") << x.input;
    // The old result must survive, so it may not be emptied before the overwrite question has been
    // answered.
    EXPECT_EQ(read_file(d / "old.dat"), "old\n") << x.input;
    EXPECT_EQ(entries(d.path), (std::set<std::string>{"in.pdos", "old.dat"})) << x.input;
  }
}

// A directory passes the existence test but cannot serve as the PDOS file, hence status 2 and not
// the "does not exist" message. The answer sub/in.pdos is cut to sub, so the valid file inside is
// not reached.
TEST(FileDialogue, PdosNameThatIsADirectoryIsFatalBeforeTheResultQuestion) {
  scratch_dir d;
  fs::create_directory(d / "sub");
  write_file(d / "sub/in.pdos", minimal_pdos());
  // Unquoted, a relative name is cut at its slash and names the directory.
  for (const char* answer : {"sub", "'sub/'", "sub/in.pdos", "."}) {
    auto r = run_in(d.path, std::string(answer) + "\nout.dat\n0\n0\n");
    EXPECT_EQ(r.status, 2) << answer;
    EXPECT_EQ(r.console, ask_pdos) << answer;
    EXPECT_NE(r.diagnostics, "") << answer;
    EXPECT_EQ(entries(d.path), std::set<std::string>{"sub"}) << answer;
  }
}

// Every answer reaches the same file by another route, and a Y to the overwrite question must not
// override the protection. The cases can share one directory because none of them may change it.
TEST(FileDialogue, ResultThatIsThePdosFileIsFatalAndLeavesItUntouched) {
  scratch_dir d;
  // Needed by the sub/../in.pdos case: the path resolves only if sub exists.
  fs::create_directory(d / "sub");
  const std::string pdos = minimal_pdos();
  write_file(d / "in.pdos", pdos);
  // A hard link has its own name and no link to follow, so comparing names or resolved paths would
  // miss it; only the identity of the file gives it away.
  fs::create_hard_link(d / "in.pdos", d / "hard.pdos");
  fs::create_symlink("in.pdos", d / "soft.pdos");
  struct c {
    std::string answer;
    std::string shown;
  } cases[] = {
      {"in.pdos", "in.pdos"},
      {"'./in.pdos'", "./in.pdos"},
      {"'sub/../in.pdos'", "sub/../in.pdos"},
      {(d / "in.pdos").string(), (d / "in.pdos").string()},
      {"hard.pdos", "hard.pdos"},
      {"soft.pdos", "soft.pdos"},
  };
  for (const auto& x : cases) {
    auto r = run_in(d.path, "in.pdos\n" + x.answer + "\nY\n0\n0\n");
    EXPECT_EQ(r.status, 2) << x.answer;
    EXPECT_EQ(r.console, ask_pdos + ask_result + overwrite_question(x.shown)) << x.answer;
    EXPECT_NE(r.diagnostics, "") << x.answer;
    // Comparing the contents catches a result opened with truncation before the check, which would
    // leave the PDOS file empty.
    EXPECT_EQ(read_file(d / "in.pdos"), pdos) << x.answer;
  }
}

// The device already exists, so the overwrite question is expected as for a plain file. Nothing
// can be read back from it, so the test rests on status, console and diagnostics.
TEST(FileDialogue, DeviceAsResultIsWrittenAsItIs) {
  scratch_dir d;
  write_file(d / "in.pdos", minimal_pdos());
  auto r = run_in(d.path, "in.pdos\n/dev/null\nY\n0\n0\n");
  EXPECT_EQ(r.status, 0) << r.diagnostics;
  EXPECT_EQ(r.console, ask_pdos + ask_result + overwrite_question("/dev/null") + selection);
  EXPECT_EQ(r.diagnostics, "");
}

}  // namespace

namespace {

// A NUL byte typed into a name used to be cut off by the system calls, so
// "in.pdos<NUL>junk" opened in.pdos and "out.dat<NUL>x" created out.dat.
TEST(FileDialogue, NameWithNulByteOpenedTheFileBeforeIt) {
  scratch_dir d;
  write_file(d / "in.pdos", minimal_pdos());
  // Built by count, because a "\0" literal converted to std::string would end at the NUL and give
  // an empty string.
  const std::string nul(1, '\0');

  auto missing = run_in(d.path, "in.pdos" + nul + "junk\nout.dat\n0\n0\n");
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.console, ask_pdos + "  File does not exist!\n");
  EXPECT_EQ(entries(d.path), std::set<std::string>{"in.pdos"});

  // Here the NUL is in the result name: the run is fatal without an overwrite question, and no
  // out.dat may appear. In the PDOS name above it counts as a missing file, with status 0.
  auto bad_result = run_in(d.path, "in.pdos\nout.dat" + nul + "x\n0\n0\n");
  EXPECT_EQ(bad_result.status, 2);
  EXPECT_EQ(bad_result.console, ask_pdos + ask_result);
  EXPECT_NE(bad_result.diagnostics, "");
  EXPECT_EQ(entries(d.path), std::set<std::string>{"in.pdos"});
}

// The dialogue opens the typed name itself and hands the descriptor to the
// opener of the run, which alone decides how the file is read; what the
// opener throws ends the run before the result is asked for.
TEST(FileDialogue, ThePdosFileIsReadThroughTheOpenerOfTheRun) {
  scratch_dir d;
  write_file(d / "in.pdos", minimal_pdos());
  struct stat want {};
  // Device and inode number are taken beforehand and together identify the file; an inode number
  // alone is unique only within one file system.
  ASSERT_EQ(::stat((d / "in.pdos").c_str(), &want), 0);
  for (const bool fails : {false, true}) {
    std::string named;
    int calls = 0;
    bool same_file = false;
    pdos::pdos_opener read = pdos::read_pdos_as({});
    // Wraps the real reader to record what the run passes in. The captures are by reference, which
    // holds because run() is called within the same loop pass.
    auto opener = [&](pdos::source& s, pdos::unique_fd fd, std::string name) {
      ++calls;
      named = name;
      struct stat got {};
      // The descriptor has to be examined here, before it is moved into the reader below.
      same_file =
          ::fstat(fd.fd, &got) == 0 && got.st_ino == want.st_ino && got.st_dev == want.st_dev;
      if (fails) pdos::fatal("cannot read " + name);
      read(s, std::move(fd), std::move(name));
    };
    pdos::source in;
    pdos::open_memory_source(in, "in.pdos\nout.dat\n0\n0\n", "standard input");
    std::ostringstream console;
    std::ostringstream diag;
    // The run happens in this process and the typed names are relative, so the working directory
    // must be the scratch directory while run() executes.
    pdos_test::cwd_guard guard(d.path);
    int status =
        pdos::run({.input = &in, .console = &console, .diagnostics = &diag, .open_pdos = opener});
    // One call is expected in both passes: a failing opener is not tried again.
    EXPECT_EQ(calls, 1) << fails;
    EXPECT_EQ(named, "PDOS file in.pdos") << fails;
    EXPECT_TRUE(same_file) << fails;
    if (fails) {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(console.str(), ask_pdos);
      EXPECT_EQ(diag.str(), "pdos-sum: cannot read PDOS file in.pdos\n");
      EXPECT_EQ(entries(d.path), std::set<std::string>{"in.pdos"});
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(console.str(), ask_pdos + ask_result + selection);
      EXPECT_EQ(read_file(d / "out.dat"), all_atoms_result);
      // Clears the result of the first pass, since the second expects in.pdos to be the only
      // entry.
      fs::remove(d / "out.dat");
    }
  }
}

}  // namespace
