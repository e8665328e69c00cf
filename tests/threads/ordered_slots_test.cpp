#include "threads/ordered_slots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "threads/spsc_ring.hpp"

namespace {

using pdos::ordered_slots;

struct item {
  std::int64_t number = -1;
  std::int64_t value = 0;
};

std::int64_t value_of(std::int64_t i) { return i * 7919 + 3; }

// A producer as the read-ahead runs one: claims, takes, fills, publishes,
// until the items run out or the ring stops. Counts what it fills.
void produce(ordered_slots<item>& ring, std::int64_t items, std::vector<std::atomic<int>>& fills,
             std::int64_t fail_at = -1) {
  for (;;) {
    const std::int64_t i = ring.claim();
    if (i >= items || !ring.take(i)) {
      if (ring.stopped() || i >= items) return;
      continue;  // the consumer took it
    }
    fills[static_cast<std::size_t>(i)].fetch_add(1);
    if (i == fail_at) {
      try {
        throw std::runtime_error("cannot read");
      } catch (const std::exception&) {
        ring.stop();
        return;
      }
    }
    ring[i] = {i, value_of(i)};
    ring.publish(i);
  }
}

struct case_ {
  const char* name;
  std::int64_t slots;
  int producers;
  std::int64_t items;
  int take_first_every;  // the consumer fills every n-th item it can itself, 0: never
  bool slow;             // the consumer dawdles over its items
  // While it waits for an item, the consumer fills those further on that no
  // producer has taken, as the read-ahead's scan does.
  bool fill_ahead = false;
};

class OrderedSlots : public ::testing::TestWithParam<case_> {};

// Every item comes to the consumer once, in order, with the value its
// filler wrote, through many turns of a small ring; and an item is never
// overwritten while the consumer still holds it.
TEST_P(OrderedSlots, EveryItemArrivesOnceInOrderAndStaysUntilGivenBack) {
  const case_ c = GetParam();
  ordered_slots<item> ring(c.slots);
  std::vector<std::atomic<int>> fills(static_cast<std::size_t>(c.items));
  std::vector<std::jthread> producers;
  for (int k = 0; k < c.producers; ++k) {
    producers.emplace_back([&] { produce(ring, c.items, fills); });
  }
  std::int64_t own = 0;
  for (std::int64_t i = 0; i < c.items; ++i) {
    if (c.take_first_every > 0 && i % c.take_first_every == 0 && ring.take_first(i)) {
      fills[static_cast<std::size_t>(i)].fetch_add(1);
      ring[i] = {i, value_of(i)};
      ++own;
    } else {
      while (c.fill_ahead && !ring.ready(i)) {
        const std::int64_t end = std::min(c.items, i + c.slots);
        std::int64_t k = std::max(ring.unclaimed(), i + 1);
        while (k < end && !ring.take_first(k)) ++k;
        if (k >= end) break;
        fills[static_cast<std::size_t>(k)].fetch_add(1);
        ring[k] = {k, value_of(k)};
        ring.publish(k);
        ++own;
      }
      ASSERT_TRUE(ring.wait(i));
    }
    const item got = ring[i];
    ASSERT_EQ(got.number, i);
    ASSERT_EQ(got.value, value_of(i));
    if (c.slow && i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(ring[i].number, i) << "overwritten before it was given back";
    ring.give_back(i);
  }
  producers.clear();  // joined: they ran out of items
  for (std::int64_t i = 0; i < c.items; ++i) {
    EXPECT_EQ(fills[static_cast<std::size_t>(i)].load(), 1) << "item " << i;
  }
  if (c.take_first_every == 0 && !c.fill_ahead) {
    EXPECT_EQ(own, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rings, OrderedSlots,
    ::testing::Values(case_{"OneSlotOneProducer", 1, 1, 500, 0, false},
                      case_{"WrapAroundManyProducers", 3, 4, 5000, 0, false},
                      case_{"SlowConsumer", 4, 3, 600, 0, true},
                      case_{"ConsumerTakesItemsFirst", 3, 4, 5000, 2, false},
                      case_{"ConsumerTakesEveryItemItCan", 2, 2, 3000, 1, false},
                      case_{"ConsumerFillsItemsAheadWhileItWaits", 4, 2, 5000, 0, false, true},
                      case_{"OneProducerAndTheConsumerFillingAhead", 3, 1, 5000, 2, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Batched give-backs: the slots given back without waking anyone are free
// once the last of them wakes its waiters.
TEST(OrderedSlotsBatch, GiveBacksWokenOnceAfterTheLast) {
  constexpr std::int64_t slots = 4;
  constexpr std::int64_t items = 4000;
  ordered_slots<item> ring(slots);
  std::vector<std::atomic<int>> fills(items);
  std::vector<std::jthread> producers;
  for (int k = 0; k < 3; ++k) producers.emplace_back([&] { produce(ring, items, fills); });
  for (std::int64_t i = 0; i < items; i += 2) {
    ASSERT_TRUE(ring.wait(i));
    ASSERT_TRUE(ring.wait(i + 1));
    ASSERT_EQ(ring[i].value, value_of(i));
    ASSERT_EQ(ring[i + 1].value, value_of(i + 1));
    ring.give_back(i, false);
    ring.give_back(i + 1, false);
    ring.wake_after(i);
    ring.wake_after(i + 1);
  }
}

// Producers waiting for a full ring, and a consumer waiting for an item
// that never comes, all end when the ring stops (here from a stop callback,
// as a jthread asks for it).
TEST(OrderedSlotsStop, EndsProducersAndConsumerThatWait) {
  ordered_slots<item> ring(2);
  constexpr std::int64_t items = 1000;
  std::vector<std::atomic<int>> fills(items);
  std::stop_source stop;
  std::stop_callback on_stop(stop.get_token(), [&] { ring.stop(); });
  std::vector<std::jthread> producers;
  for (int k = 0; k < 3; ++k) producers.emplace_back([&] { produce(ring, items, fills); });
  ASSERT_TRUE(ring.wait(0));
  ASSERT_TRUE(ring.wait(1));  // the ring is full; item 1 is never given back
  std::atomic<bool> consumer_ended{false};
  std::jthread consumer([&] {
    EXPECT_FALSE(ring.wait(2));  // its slot is never given back, so never filled
    consumer_ended = true;
  });
  stop.request_stop();
  consumer.join();
  producers.clear();
  EXPECT_TRUE(consumer_ended);
  EXPECT_TRUE(ring.stopped());
  EXPECT_FALSE(ring.take(2));
  for (std::int64_t i = 2; i < items; ++i) EXPECT_EQ(fills[static_cast<std::size_t>(i)], 0);
}

// A producer that fails stops the ring: the consumer's wait for its item
// ends instead of hanging, and the other producers end.
TEST(OrderedSlotsStop, FailingProducerEndsTheConsumersWait) {
  ordered_slots<item> ring(4);
  constexpr std::int64_t items = 200;
  constexpr std::int64_t fail_at = 37;
  std::vector<std::atomic<int>> fills(items);
  std::vector<std::jthread> producers;
  for (int k = 0; k < 3; ++k) {
    producers.emplace_back([&] { produce(ring, items, fills, fail_at); });
  }
  std::int64_t i = 0;
  for (; i < items && ring.wait(i); ++i) {
    ASSERT_EQ(ring[i].value, value_of(i));
    ring.give_back(i);
  }
  producers.clear();
  // The items before the failing one that other producers had not yet taken
  // when the ring stopped never come, so the wait may end before fail_at;
  // it never goes past it.
  EXPECT_LE(i, fail_at);
  EXPECT_TRUE(ring.stopped());
}

// A stop ends the waits for what is not there, but an item published
// before it still comes to the consumer.
TEST(OrderedSlotsStop, ItemPublishedBeforeTheStopStillComes) {
  ordered_slots<item> ring(2);
  ASSERT_EQ(ring.claim(), 0);
  ASSERT_TRUE(ring.take(0));
  ring[0] = {0, value_of(0)};
  ring.publish(0);
  ring.stop();
  ASSERT_TRUE(ring.wait(0));
  EXPECT_EQ(ring[0].value, value_of(0));
  EXPECT_FALSE(ring.wait(1));
}

// A wait for a while only: an item published before it or during it
// comes; one that is not is late once the while is over, and its producer
// may still publish it, after which the consumer gives it back as any
// other and its slot takes the next item; a stop ends the wait.
TEST(OrderedSlotsWaitFor, ReadyLateOrStopped) {
  using wait_result = ordered_slots<item>::wait_result;
  using std::chrono::milliseconds;
  ordered_slots<item> ring(1);
  auto fill = [&ring](std::int64_t i) {
    ASSERT_TRUE(ring.take(i));
    ring[i] = {i, value_of(i)};
    ring.publish(i);
  };
  fill(0);
  EXPECT_EQ(ring.wait_for(0, milliseconds(0)), wait_result::ready);
  ring.give_back(0);

  ASSERT_TRUE(ring.take(1));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(ring.wait_for(1, milliseconds(20)), wait_result::late);
  EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(20));
  ring[1] = {1, value_of(1)};
  ring.publish(1);  // late, and still published
  ASSERT_TRUE(ring.ready(1));
  ring.give_back(1);

  std::jthread producer([&] {
    std::this_thread::sleep_for(milliseconds(5));
    fill(2);
  });
  EXPECT_EQ(ring.wait_for(2, std::chrono::seconds(20)), wait_result::ready);
  EXPECT_EQ(ring[2].value, value_of(2));
  producer.join();
  ring.give_back(2);

  std::jthread stopper([&] {
    std::this_thread::sleep_for(milliseconds(5));
    ring.stop();
  });
  EXPECT_EQ(ring.wait_for(3, std::chrono::seconds(20)), wait_result::stopped);
}

// A held item's slot is not filled with a later item until the consumer
// has given it back and the hold is released, in either order.
TEST(OrderedSlotsHolds, SlotIsFreeOnlyOnceGivenBackAndReleased) {
  for (bool release_first : {false, true}) {
    SCOPED_TRACE(release_first ? "released, then given back" : "given back, then released");
    ordered_slots<item> ring(1);
    ASSERT_EQ(ring.claim(), 0);
    ASSERT_TRUE(ring.take(0));
    ring[0] = {0, value_of(0)};
    ring.publish(0);
    ASSERT_TRUE(ring.wait(0));
    ring.hold(0);
    ring.hold(0);
    std::atomic<bool> taken{false};
    std::atomic<bool> seen_freed{false};
    std::jthread producer([&] {
      taken = ring.take(1);
      if (taken) ring[1] = {1, value_of(1)};
    });
    // Another thread waits for the slot of item 0 to be freed, without
    // taking it: asleep, or still looking when it is freed.
    const auto poll = release_first ? std::chrono::milliseconds(0) : std::chrono::milliseconds(500);
    std::jthread watcher([&] { seen_freed = ring.wait_freed(0, poll); });
    auto still_waiting = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return !taken.load() && !seen_freed.load() && !ring.freed(0);
    };
    if (release_first) {
      ring.release(0);
      ring.release(0);
      EXPECT_TRUE(still_waiting()) << "taken before the consumer gave it back";
      ring.give_back(0);
    } else {
      ring.give_back(0);
      ring.release(0);
      EXPECT_TRUE(still_waiting()) << "taken while a hold was left";
      EXPECT_EQ(ring[0].value, value_of(0));
      ring.release(0);
    }
    producer.join();
    watcher.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(seen_freed);
    EXPECT_TRUE(ring.freed(0));
    EXPECT_FALSE(ring.freed(1)) << "item 1 is taken, not freed";
  }
}

TEST(OrderedSlotsHolds, WaitForAFreedSlotEndsWithTheStop) {
  // Asleep when the ring stops, or still looking.
  for (const auto poll : {std::chrono::milliseconds(0), std::chrono::milliseconds(60000)}) {
    SCOPED_TRACE(poll.count());
    ordered_slots<item> ring(2);
    ASSERT_EQ(ring.claim(), 0);
    ASSERT_TRUE(ring.take(0));
    ring.publish(0);
    std::atomic<int> result{-1};
    std::jthread watcher([&] { result = ring.wait_freed(0, poll) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1) << "the slot was never given back";
    ring.stop();
    watcher.join();
    EXPECT_EQ(result.load(), 0);
  }
}

// Holds released on another thread, late and in bursts, while producers
// wait for the slots: no item is overwritten while a hold on it is left,
// and every item still comes in order.
TEST(OrderedSlotsHolds, ItemsStayUntilTheirHoldsAreReleasedElsewhere) {
  constexpr std::int64_t items = 5000;
  ordered_slots<item> ring(3);
  std::vector<std::atomic<int>> fills(items);
  pdos::spsc_ring<std::int64_t, 8> held;  // to the releasing thread, in order
  std::atomic<std::int64_t> overwritten{0};
  std::jthread releaser([&] {
    std::uint32_t at = 0;
    while (const std::uint32_t n = held.wait_entries(at)) {
      for (std::uint32_t k = 0; k < n; ++k) {
        const std::int64_t i = held[at + k];
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (ring[i].number != i || ring[i].value != value_of(i)) ++overwritten;
        ring.release(i);
      }
      at += n;
      held.done(at);
    }
  });
  std::vector<std::jthread> producers;
  for (int k = 0; k < 3; ++k) producers.emplace_back([&] { produce(ring, items, fills); });
  for (std::int64_t i = 0; i < items; ++i) {
    ASSERT_TRUE(ring.wait(i));
    ASSERT_EQ(ring[i].number, i);
    const bool hold = i % 3 != 2;
    if (hold) ring.hold(i);
    ring.give_back(i);
    if (hold) {
      ASSERT_TRUE(held.push(i));
    }
  }
  held.close();
  releaser.join();
  producers.clear();
  EXPECT_EQ(overwritten.load(), 0);
}

}  // namespace
