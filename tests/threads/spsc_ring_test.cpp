#include "threads/spsc_ring.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pdos::spsc_ring;

struct entry {
  std::uint64_t number = 0;
  std::uint64_t check = 0;
};

std::uint64_t check_of(std::uint64_t k) { return k * 0x9E3779B97F4A7C15ull; }

// Takes entries until the ring is closed and empty, looking for them for
// `poll` before each sleep; checks their order and contents, optionally
// dawdling, and returns how many came.
template <std::uint32_t Cap>
std::uint64_t consume(spsc_ring<entry, Cap>& ring, bool slow, std::chrono::nanoseconds poll = {}) {
  std::uint32_t at = 0;
  std::uint64_t seen = 0;
  for (;;) {
    const std::uint32_t n = ring.wait_entries(at, poll);
    if (n == 0) return seen;
    for (std::uint32_t k = 0; k < n; ++k) {
      const entry& e = ring[at + k];
      EXPECT_EQ(e.number, seen);
      EXPECT_EQ(e.check, check_of(seen));
      ++seen;
    }
    if (slow && seen % 64 < n) std::this_thread::sleep_for(std::chrono::microseconds(100));
    // Still as they were: the producer waits for room until they are done.
    EXPECT_EQ(ring[at + n - 1].number, seen - 1);
    at += n;
    ring.done(at);
  }
}

template <std::uint32_t Cap>
void in_order_through(std::uint64_t entries, bool slow, std::chrono::nanoseconds poll = {}) {
  spsc_ring<entry, Cap> ring;
  std::uint64_t got = 0;
  {
    std::jthread consumer([&] { got = consume(ring, slow, poll); });
    for (std::uint64_t k = 0; k < entries; ++k) ASSERT_TRUE(ring.push({k, check_of(k)}));
    ASSERT_TRUE(ring.wait_done(ring.pushed()));
    ring.close();
  }
  EXPECT_EQ(got, entries);
}

// Entries arrive once each, in order, through many turns of the ring, with
// the producer held back by a consumer slower than it; so too with a
// consumer that looks for them a while before it sleeps.
TEST(SpscRing, EntriesArriveInOrderThroughWrapAround) {
  for (const std::chrono::nanoseconds poll : {0us, 200us}) {
    SCOPED_TRACE(poll.count());
    in_order_through<1>(2000, false, poll);
    in_order_through<4>(20000, false, poll);
    in_order_through<1024>(100000, false, poll);
  }
}

TEST(SpscRing, SlowConsumerHoldsTheProducerBack) {
  in_order_through<8>(3000, true);
  in_order_through<8>(3000, true, 200us);
}

// wait_done tells the producer that everything before a point is carried
// out: what the consumer wrote for those entries is visible then.
TEST(SpscRing, WaitDoneSeesTheConsumersWork) {
  spsc_ring<std::uint32_t, 16> ring;
  std::vector<std::uint32_t> out(5000, 0);
  std::jthread consumer([&] {
    std::uint32_t at = 0;
    while (std::uint32_t n = ring.wait_entries(at)) {
      for (std::uint32_t k = 0; k < n; ++k) out[ring[at + k]] = ring[at + k] + 1;
      at += n;
      ring.done(at);
    }
  });
  for (std::uint32_t k = 0; k < out.size(); ++k) {
    ASSERT_TRUE(ring.push(k));
    if (k % 97 == 0) {
      ASSERT_TRUE(ring.wait_done(ring.pushed()));
      ASSERT_EQ(out[k], k + 1);
    }
  }
  ring.close();
}

// A consumer waiting on an empty ring ends when its thread is asked to
// stop (the stop callback closes the ring), also while it looks for
// entries before it sleeps, however long it would look.
TEST(SpscRing, StopWhileTheConsumerWaits) {
  for (const std::chrono::nanoseconds poll : {0s, 3600s}) {
    SCOPED_TRACE(poll.count());
    spsc_ring<entry, 8> ring;
    std::uint64_t got = 99;
    std::jthread consumer([&](std::stop_token stop) {
      std::stop_callback on_stop(stop, [&] { ring.close(); });
      got = consume(ring, false, poll);
    });
    ASSERT_TRUE(ring.push({0, check_of(0)}));
    ASSERT_TRUE(ring.wait_done(1));
    consumer.request_stop();
    consumer.join();
    EXPECT_EQ(got, 1u);
  }
}

// A producer blocked on a full ring ends when the consumer abandons it,
// and what it pushes after that is dropped.
TEST(SpscRing, AbandonEndsTheProducersWait) {
  spsc_ring<entry, 4> ring;
  for (std::uint64_t k = 0; k < 4; ++k) ASSERT_TRUE(ring.push({k, check_of(k)}));
  std::jthread consumer([&] {
    EXPECT_EQ(ring.wait_entries(0), 4u);
    ring.abandon();  // without carrying any out
  });
  EXPECT_FALSE(ring.push({4, check_of(4)}));  // waits for room until abandoned
  EXPECT_FALSE(ring.wait_done(4));
}

// A producer that fails half-way closes the ring on its way out: the
// consumer gets what it pushed and ends.
TEST(SpscRing, FailingProducerStillEndsTheConsumer) {
  spsc_ring<entry, 8> ring;
  std::uint64_t got = 0;
  std::jthread consumer([&] { got = consume(ring, false); });
  struct closer {
    spsc_ring<entry, 8>& r;
    ~closer() { r.close(); }
  };
  try {
    closer c{ring};
    for (std::uint64_t k = 0;; ++k) {
      if (k == 37) throw std::runtime_error("cannot go on");
      ASSERT_TRUE(ring.push({k, check_of(k)}));
    }
  } catch (const std::runtime_error&) {
  }
  consumer.join();
  EXPECT_EQ(got, 37u);
}

}  // namespace
