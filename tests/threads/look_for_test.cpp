#include "threads/look_for.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using pdos::look_for;

// What is there already is taken at the first look, and a zero limit looks
// exactly once.
TEST(LookFor, LooksOnceWhenItIsThereOrThereIsNoTime) {
  int looks = 0;
  EXPECT_TRUE(look_for(10s, [&] { return ++looks > 0; }));
  EXPECT_EQ(looks, 1);
  looks = 0;
  EXPECT_FALSE(look_for(0ns, [&] { return ++looks < 0; }));
  EXPECT_EQ(looks, 1);
}

// What never comes is looked for again and again, and given up on only
// once the limit has passed.
TEST(LookFor, GivesUpOnlyAfterTheLimit) {
  int looks = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(look_for(20ms, [&] {
    ++looks;
    return false;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_GT(looks, 1);
}

// What another thread makes true meanwhile is seen.
TEST(LookFor, SeesWhatAnotherThreadDoes) {
  std::atomic<bool> flag{false};
  std::jthread other([&] {
    std::this_thread::sleep_for(5ms);
    flag.store(true, std::memory_order_release);
  });
  EXPECT_TRUE(look_for(60s, [&] { return flag.load(std::memory_order_acquire); }));
}

}  // namespace
