// Temporary files beside a result: unnamed until the commit where the file
// system allows, a short name otherwise, and a named one removed on every
// signal that ends the process.
#include "core/temp_file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::scratch_dir;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(TempFile, UnnamedUntilTheCommitThenRenamedOntoTheTarget) {
  scratch_dir d;
  for (bool unnamed : {true, false}) {
    pdos::temp_file t;
    ASSERT_EQ(pdos::create_temp(t, d.path.string(), 0600, unnamed), 0);
    ASSERT_EQ(::write(t.fd, "x\n", 2), 2);
    if (unnamed) {
      EXPECT_TRUE(entries(d.path).empty()) << "no name while it is written";
    }
    ASSERT_EQ(pdos::name_temp(t), 0);
    std::set<std::string> named = entries(d.path);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named.begin()->size(), 12u) << *named.begin();  // ".pdos-" and six
    std::string target = (d / std::string(255, 't')).string();
    ASSERT_EQ(pdos::commit_temp(t, target), 0);
    ::close(t.fd);
    EXPECT_EQ(read_file(target), "x\n");
    EXPECT_EQ(entries(d.path), std::set<std::string>{std::string(255, 't')});
    fs::remove(target);
  }
}

// A child makes a named temporary file and waits; each signal that ends it
// must take the file with it.
TEST(TempFile, NamedTemporaryRemovedOnEveryEndingSignal) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                  SIGPROF, SIGRTMIN, SIGRTMAX}) {
    scratch_dir d;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
      pdos::install_temp_cleanup();
      pdos::temp_file t;
      if (pdos::create_temp(t, d.path.string(), 0600, false) != 0) ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(entries(d.path).size(), 1u);
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    EXPECT_TRUE(entries(d.path).empty()) << "signal " << sig;
  }
}

}  // namespace
