#include "threads/block_ring.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

using pdos::block_ring;
using wait_result = block_ring::wait_result;

// Blocks of a known pattern through a small ring: the consumer sees every
// byte in order and the producer, faster than the consumer, never
// overwrites a block not yet handed back.
TEST(BlockRing, PassesEveryBlockInOrderWhileTheProducerWaitsForRoom) {
  block_ring ring(3, 64);
  constexpr int blocks = 500;
  std::jthread producer([&] {
    for (int k = 0; k < blocks; ++k) {
      char* b = ring.take_free();
      ASSERT_NE(b, nullptr);
      const std::size_t len = 1 + static_cast<std::size_t>(k) % 64;
      std::memset(b, 'a' + k % 26, len);
      ring.publish(len);
    }
    ring.end("");
  });
  for (int k = 0; k < blocks; ++k) {
    ASSERT_EQ(ring.wait(), wait_result::block);
    std::string_view b = ring.front();
    ASSERT_EQ(b.size(), 1 + static_cast<std::size_t>(k) % 64);
    ASSERT_EQ(b, std::string(b.size(), static_cast<char>('a' + k % 26))) << "block " << k;
    ring.pop();
  }
  EXPECT_EQ(ring.wait(), wait_result::ended);
  EXPECT_EQ(ring.error(), "");
}

// The fault comes after every block published before it, and is said again.
TEST(BlockRing, EndsWithTheFaultAfterTheBlocksBeforeIt) {
  block_ring ring(2, 8);
  std::memcpy(ring.take_free(), "abc", 3);
  ring.publish(3);
  ring.end("broken");
  ASSERT_EQ(ring.wait(), wait_result::block);
  EXPECT_EQ(ring.front(), "abc");
  ring.pop();
  EXPECT_EQ(ring.wait(), wait_result::ended);
  EXPECT_EQ(ring.wait(10), wait_result::ended);
  EXPECT_EQ(ring.error(), "broken");
}

TEST(BlockRing, WaitWithPatienceTimesOutWhenNothingCame) {
  block_ring ring(2, 8);
  EXPECT_EQ(ring.wait(5), wait_result::timed_out);
}

// A producer waiting for room, the ring full, ends its wait when the
// ring is stopped.
TEST(BlockRing, StopEndsTheProducersWaitForRoom) {
  block_ring ring(2, 8);
  for (int k = 0; k < 2; ++k) {
    ASSERT_NE(ring.take_free(), nullptr);
    ring.publish(1);
  }
  char* got = reinterpret_cast<char*>(1);
  std::jthread producer([&] { got = ring.take_free(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ring.stop();
  producer.join();
  EXPECT_EQ(got, nullptr);
}

}  // namespace
