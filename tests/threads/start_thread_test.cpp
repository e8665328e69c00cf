#include "threads/start_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <stdexcept>
#include <thread>

namespace pdos {
namespace {

sigset_t mask_now() {
  sigset_t now;
  sigemptyset(&now);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return now;
}

bool blocks(const sigset_t& set, int sig) { return sigismember(&set, sig) == 1; }

// The test thread itself starts with the three signals open.
struct OpenSignals : ::testing::Test {
  sigset_t before{};
  void SetUp() override {
    sigset_t three;
    sigemptyset(&three);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&three, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &three, &before);
  }
  void TearDown() override { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

TEST_F(OpenSignals, TheNewThreadBlocksTheEndingSignalsAndTheCallerKeepsItsMask) {
  sigset_t inside;
  sigemptyset(&inside);
  start_thread([&inside] { inside = mask_now(); }).join();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN}) {
    EXPECT_TRUE(blocks(inside, sig)) << "signal " << sig;
  }
  // Faults of the thread itself stay deliverable to it.
  EXPECT_FALSE(blocks(inside, SIGSEGV));
  const sigset_t after = mask_now();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) EXPECT_FALSE(blocks(after, sig)) << "signal " << sig;
}

TEST_F(OpenSignals, ThreadsOfTheThreadInheritTheMask) {
  sigset_t grandchild;
  sigemptyset(&grandchild);
  start_thread([&grandchild] {
    std::jthread plain([&grandchild] { grandchild = mask_now(); });
  }).join();
  EXPECT_TRUE(blocks(grandchild, SIGINT));
}

// Arguments are copied in the calling thread; a copy that throws leaves
// the caller's mask as it was.
struct throws_when_copied {
  throws_when_copied() = default;
  throws_when_copied(const throws_when_copied&) { throw std::runtime_error("copy"); }
  void operator()() const {}
};

TEST_F(OpenSignals, TheCallersMaskComesBackWhenTheStartThrows) {
  const throws_when_copied f;
  EXPECT_THROW(start_thread(f), std::runtime_error);
  EXPECT_FALSE(blocks(mask_now(), SIGINT));
}

TEST(StartThread, SaysWhatFailedWhenAThreadCannotStart) {
  // A thread type whose start fails as std::thread's does when the system
  // has no thread left to give.
  struct refused {
    explicit refused(void (*)()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  };
  try {
    start_thread<refused>(+[] {});
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    EXPECT_EQ(std::string(e.what()), "cannot start a thread: Resource temporarily unavailable");
  }
}

}  // namespace
}  // namespace pdos
