// The fault matrix of pdos's outputs and option values: each case is a
// fault once found (named after it), run through the pdos binary, with what
// must hold of the status, the messages and every file afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/generated_pdos.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::scratch_dir;
using pdos_test::write_file;
using outcome = pdos_test::pdos_outcome;

outcome pdos(const fs::path& dir, const std::vector<std::string>& args) {
  return pdos_test::run_pdos(dir, args);
}

// Runs a shell command line in dir ("pdos" stands for the binary); its
// exit status.
int shell(const fs::path& dir, const std::string& line) {
  std::string cmd = "cd '" + dir.string() + "' && pdos() { '" PDOS_BINARY "' \"$@\"; } && " + line;
  int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

struct small_file : scratch_dir {
  std::string fe, o;  // the results of Fe and of O to standard output
  small_file() {
    write_file(path / "in.pdos", pdos_test::make_pdos().text);
    fe = pdos(path, {"sum", "in.pdos", "Fe"}).out;
    o = pdos(path, {"sum", "in.pdos", "O"}).out;
  }
};

TEST(PdosOutputFaults, DescriptorNamesAreWrittenThroughTheDescriptor) {
  small_file d;
  ASSERT_NE(d.fe, "");
  // Each name leads to the log that a descriptor is open on (appending):
  // what it held stays, the result follows.
  for (const char* line :
       {"pdos sum in.pdos Fe=/dev/stderr 2>> job.log", "pdos sum in.pdos Fe=/dev/fd/2 2>> job.log",
        "pdos sum in.pdos Fe=/proc/self/fd/2 2>> job.log",
        "pdos sum in.pdos Fe=job.log 2>> job.log", "pdos sum in.pdos Fe=/dev/fd/5 5>> job.log",
        "pdos sum in.pdos Fe=job.log O=x.dat 7>> job.log"}) {
    write_file(d / "job.log", "old\n");
    EXPECT_EQ(shell(d.path, line), 0) << line;
    EXPECT_EQ(read_file(d / "job.log"), "old\n" + d.fe) << line;
  }
  // Read-only descriptors on the file do not count: it is replaced.
  write_file(d / "job.log", "old\n");
  EXPECT_EQ(shell(d.path, "pdos sum in.pdos Fe=job.log 2>/dev/null < job.log"), 0);
  EXPECT_EQ(read_file(d / "job.log"), d.fe);
}

TEST(PdosOutputFaults, SeveralOutputsAllOrNothingWithAMountPoint) {
  small_file d;
  write_file(d / "a.dat", "old a\n");
  write_file(d / "b.dat", "old b\n");
  write_file(d / "over.dat", "bound\n");
  if (::mount((d / "over.dat").c_str(), (d / "b.dat").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here";
  }
  outcome r = pdos(d.path, {"sum", "in.pdos", "Fe=a.dat", "O=b.dat"});
  ::umount((d / "b.dat").c_str());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pdos: cannot replace b.dat: Device or resource busy\n");
  EXPECT_EQ(read_file(d / "a.dat"), "old a\n");
  EXPECT_EQ(entries(d.path), (std::set<std::string>{"in.pdos", "a.dat", "b.dat", "over.dat"}));
}

// In a folder with the sticky bit, a user may not rename over another
// user's file, however writable: found before the first rename.
TEST(PdosOutputFaults, SeveralOutputsAllOrNothingInAStickyFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  small_file d;
  fs::create_directory(d / "tmp");
  ::chmod((d / "tmp").c_str(), 01777);
  ::chmod(d.path.c_str(), 0755);
  write_file(d / "tmp/a.dat", "old a\n");
  write_file(d / "tmp/b.dat", "old b\n");
  ASSERT_EQ(::chown((d / "tmp/a.dat").c_str(), 65534, 65534), 0);
  ::chmod((d / "tmp/b.dat").c_str(), 0666);
  int status = shell(d.path, "setpriv --reuid=65534 --regid=65534 --clear-groups '" PDOS_BINARY
                             "' sum in.pdos Fe=tmp/a.dat O=tmp/b.dat 2> tmp/.err");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(read_file(d / "tmp/.err"), "pdos: cannot replace tmp/b.dat: Operation not permitted\n");
  EXPECT_EQ(read_file(d / "tmp/a.dat"), "old a\n");
  EXPECT_EQ(read_file(d / "tmp/b.dat"), "old b\n");
  EXPECT_EQ(entries(d / "tmp"), (std::set<std::string>{"a.dat", "b.dat", ".err"}));
}

TEST(PdosOutputFaults, ReplacedResultKeepsItsOwnerAndWriteProtectionHolds) {
  small_file d;
  // As root: the owner stays, and a file of mode 0444 is replaced, as a
  // shell redirection of root would write it.
  if (::geteuid() == 0) {
    write_file(d / "theirs.dat", "old\n");
    ASSERT_EQ(::chown((d / "theirs.dat").c_str(), 65534, 65534), 0);
    ::chmod((d / "theirs.dat").c_str(), 0444);
    outcome r = pdos(d.path, {"sum", "in.pdos", "Fe=theirs.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((d / "theirs.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(read_file(d / "theirs.dat"), d.fe);
  }
  // As a user (root runs it as 65534): a file they may not write is left
  // as it is, though the folder lets them replace it.
  ::chmod(d.path.c_str(), 0777);
  write_file(d / "ro.dat", "read-only\n");
  write_file(d / "other.dat", "someone else's\n");
  ::chmod((d / "ro.dat").c_str(), 0444);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((d / "ro.dat").c_str(), 65534, 65534), 0);
    ::chmod((d / "ro.dat").c_str(), 0444);
    ::chmod((d / "in.pdos").c_str(), 0644);
  }
  std::string as_user =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  for (const char* name : {"ro.dat", "other.dat"}) {
    if (::geteuid() != 0 && std::string(name) == "other.dat") continue;
    std::string before = read_file(d / name);
    int status = shell(d.path, as_user + "'" PDOS_BINARY "' sum in.pdos Fe=" + name + " 2> .err");
    EXPECT_EQ(status, 2) << name;
    EXPECT_EQ(read_file(d / ".err"),
              "pdos: cannot write " + std::string(name) + ": Permission denied\n");
    EXPECT_EQ(read_file(d / name), before);
  }
}

TEST(PdosOutputFaults, DanglingSymlinkOutputCreatesItsTarget) {
  small_file d;
  fs::create_directory(d / "sub");
  fs::create_symlink("sub/made.dat", d / "link.dat");
  fs::create_symlink("link.dat", d / "chain.dat");
  outcome r = pdos(d.path, {"sum", "in.pdos", "Fe=chain.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(d / "chain.dat"));
  EXPECT_TRUE(fs::is_symlink(d / "link.dat"));
  EXPECT_EQ(read_file(d / "sub/made.dat"), d.fe);
  // Two dangling links to one new file are one output named twice.
  fs::create_symlink("sub/new.dat", d / "one.dat");
  fs::create_symlink("sub/new.dat", d / "two.dat");
  r = pdos(d.path, {"sum", "in.pdos", "Fe=one.dat", "O=two.dat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdos: two selections write two.dat\n");
  EXPECT_FALSE(fs::exists(d / "sub/new.dat"));
}

TEST(PdosOutputFaults, EmptyOrNonFiniteOptionValuesAreUsageErrors) {
  small_file d;
  struct c {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--shift", ""}, "pdos: --shift takes a finite energy in eV, not \"\"\n"},
      {{"--shift", "1e400"}, "pdos: --shift takes a finite energy in eV, not \"1e400\"\n"},
      {{"--shift", "nan"}, "pdos: --shift takes a finite energy in eV, not \"nan\"\n"},
      {{"--shift", "-inf"}, "pdos: --shift takes a finite energy in eV, not \"-inf\"\n"},
      {{"--columns", ""}, "pdos: --columns takes an output name, not \"\"\n"},
  };
  for (const c& x : cases) {
    std::vector<std::string> args = {"sum"};
    args.insert(args.end(), x.args.begin(), x.args.end());
    args.insert(args.end(), {"in.pdos", "Fe"});
    outcome r = pdos(d.path, args);
    EXPECT_EQ(r.status, 1) << x.args[1];
    EXPECT_EQ(r.err, x.err);
    EXPECT_EQ(r.out, "");
  }
}

// The run is killed while it waits for its input; the folder of the output
// must be as it was, whatever the signal.
TEST(PdosOutputFaults, TemporaryFilesLeftOnEverySignal) {
  for (int sig : {SIGKILL, SIGQUIT, SIGXCPU, SIGUSR1, SIGALRM, SIGTERM, SIGUSR2}) {
    scratch_dir d;
    ASSERT_EQ(::mkfifo((d / "in.fifo").c_str(), 0600), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(d.path.c_str()) != 0) ::_exit(127);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(PDOS_BINARY, PDOS_BINARY, "sum", "in.fifo", "all=out.dat",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int w = ::open((d / "in.fifo").c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    std::string head = "<pdos>\n<nspin>1</nspin>\n";
    ASSERT_EQ(::write(w, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Its result file is open (named or not) once a descriptor of it leads
    // into the folder, other than the input.
    auto result_open = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string to = fs::read_symlink(e.path(), ec).string();
        if (to.rfind(d.path.string() + "/", 0) == 0 && to.find("in.fifo") == std::string::npos)
          return true;
      }
      return false;
    };
    for (int i = 0; i < 500 && !result_open(); ++i) ::usleep(10000);
    EXPECT_TRUE(result_open()) << sig;
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(w);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
    EXPECT_EQ(entries(d.path), std::set<std::string>{"in.fifo"}) << "signal " << sig;
  }
}

TEST(PdosOutputFaults, LongResultNameWorks) {
  small_file d;
  std::string name(254, 'r');
  outcome r = pdos(d.path, {"sum", "in.pdos", "Fe=" + name, "O=" + std::string(255, 'o')});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d / name), d.fe);
  EXPECT_EQ(read_file(d / std::string(255, 'o')), d.o);
  EXPECT_EQ(entries(d.path), (std::set<std::string>{"in.pdos", name, std::string(255, 'o')}));
}

TEST(PdosOutputFaults, DiagnosticsEscapeNamesAndSelections) {
  small_file d;
  std::string bad = pdos_test::make_pdos().text;
  write_file(d / "a\nb\x1b.pdos", bad.substr(0, bad.size() - 8) + "</pdoz>\n");
  struct c {
    std::vector<std::string> args;
    const char* err_start;
  } cases[] = {
      {{"sum", "no\x1b[2Jsuch\nfile", "Fe"},
       "pdos: cannot open no\\x1b[2Jsuch\\x0afile: No such file or directory\n"},
      {{"sum", "a\nb\x1b.pdos", "Fe"}, "pdos: a\\x0ab\\x1b.pdos:"},
      {{"info", "a\nb\x1b.pdos"}, "pdos: a\\x0ab\\x1b.pdos:"},
      {{"sum", "in.pdos", "Mn\x7f"}, "pdos: selection Mn\\x7f matches no orbital of in.pdos\n"},
      {{"sum", "in.pdos", "Fe\x1b=x", "O"}, "pdos: with several selections, each needs =OUTPUT"},
      {{"sum", "in.pdos", "Fe=\x1b", "O=\x1b"}, "pdos: two selections write \\x1b\n"},
      {{"sum", "in.pdos", "Fe=no\x1b/x"}, "pdos: cannot create a file beside no\\x1b/x: No such"},
      {{"sum", "in.pdos", "Fe", "--b\x1bo"},
       "pdos: the following argument was not expected: --b\\x1bo; see pdos sum --help\n"},
      {{"help", "x\x1b"}, "pdos: no command or topic 'x\\x1b' ("},
      {{"sum", "in.pdos", "1:d\x1b"},
       "pdos: bad selection \"1:d\\x1b\": unexpected \"\\x1b\" after"},
  };
  for (const c& x : cases) {
    outcome r = pdos(d.path, x.args);
    EXPECT_NE(r.status, 0) << x.args[1];
    EXPECT_EQ(r.err.substr(0, std::string(x.err_start).size()), x.err_start) << r.err;
    for (char ch : r.err) EXPECT_TRUE(ch == '\n' || (ch >= 32 && ch < 127)) << r.err;
  }
  // A batch row's note names the file and the selection escaped once.
  write_file(d / "e\x1b.pdos", read_file(d / "in.pdos"));
  outcome b = pdos(d.path, {"batch", "-s", "Mn\x7f", "--", "e\x1b.pdos"});
  EXPECT_NE(b.out.find("selection Mn\\x7f matches no orbital of e\\x1b.pdos\n"), std::string::npos)
      << b.out;
}

}  // namespace
