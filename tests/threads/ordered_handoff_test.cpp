// The ordered hand-off and the in-order runner on it: order whatever the
// producers' timing, the bound on waiting items, stops from either side and
// failing producers. Run under ThreadSanitizer too (make test-tsan).
#include "threads/ordered_handoff.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "threads/in_order.hpp"

namespace {

using namespace std::chrono_literals;
using pdos::item_result;
using pdos::ordered_handoff;
using pdos::run_in_order;

TEST(OrderedHandoffThread, ConsumerGetsIndexOrderWhateverTheProducersTiming) {
  constexpr std::size_t count = 2000;
  ordered_handoff<std::size_t> h(3);
  std::atomic<std::size_t> claimed{0};
  std::atomic<std::size_t> most_ahead{0};
  std::vector<std::jthread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      for (std::size_t i; (i = claimed.fetch_add(1)) < count;) {
        if ((i + static_cast<std::size_t>(t)) % 7 == 0) std::this_thread::yield();
        ASSERT_TRUE(h.put(i, i * 10));
        // Once put, the item is within the room past the consumer's item.
        std::size_t ahead = i - std::min(i, h.next());
        std::size_t seen = most_ahead.load();
        while (ahead > seen && !most_ahead.compare_exchange_weak(seen, ahead)) {
        }
      }
    });
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<std::size_t> v = h.take();
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(*v, i * 10);
  }
  producers.clear();
  EXPECT_LT(most_ahead.load(), 3u);
}

TEST(OrderedHandoffThread, ProducerTooFarAheadWaitsForTheConsumer) {
  ordered_handoff<int> h(2);
  ASSERT_TRUE(h.put(1, 1));
  std::atomic<bool> put_two{false};
  std::jthread ahead([&] {
    EXPECT_TRUE(h.put(2, 2));
    put_two = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(put_two.load());  // item 2 is two past item 0, which nobody put yet
  ASSERT_TRUE(h.put(0, 0));
  EXPECT_EQ(h.take(), 0);
  ahead.join();
  EXPECT_TRUE(put_two.load());
  EXPECT_EQ(h.take(), 1);
  EXPECT_EQ(h.take(), 2);
}

TEST(OrderedHandoffThread, StopReleasesAWaitingConsumerAndProducer) {
  ordered_handoff<int> h(1);
  ASSERT_TRUE(h.put(0, 0));
  std::atomic<int> returned{0};
  std::jthread producer([&] {
    EXPECT_FALSE(h.put(1, 1));  // no room until 0 is taken; the stop ends the wait
    ++returned;
  });
  ordered_handoff<int> empty(4);
  std::jthread consumer([&] {
    EXPECT_FALSE(empty.take().has_value());
    ++returned;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(returned.load(), 0);
  h.stop();
  empty.stop();
  producer.join();
  consumer.join();
  EXPECT_EQ(returned.load(), 2);
  EXPECT_FALSE(h.take().has_value());  // and every later call returns at once
  EXPECT_FALSE(h.put(5, 5));
}

TEST(InOrderThread, ResultsInItemOrderForEveryThreadCount) {
  for (int threads : {1, 2, 3, 8}) {
    std::vector<std::size_t> order;
    run_in_order(
        500, threads, 4,
        [](std::size_t i, int) {
          if (i % 13 == 0) std::this_thread::sleep_for(100us);
          return item_result{std::to_string(i), i % 5 != 0};
        },
        [&](std::size_t i, item_result& r) {
          EXPECT_EQ(r.bytes, std::to_string(i));
          EXPECT_EQ(r.ok, i % 5 != 0);
          order.push_back(i);
        });
    ASSERT_EQ(order.size(), 500u) << threads;
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
  }
}

TEST(InOrderThread, WorkersAreNumberedAndEachRunsOneItemAtATime) {
  for (int threads : {1, 3, 8}) {
    // Per worker: items inside its work right now (more than one would be
    // two threads taking one number), and the items it took.
    std::vector<std::atomic<int>> busy(static_cast<std::size_t>(threads));
    std::vector<std::atomic<int>> taken(static_cast<std::size_t>(threads));
    std::atomic<bool> bad{false};
    run_in_order(
        2000, threads, 16,
        [&](std::size_t i, int worker) {
          if (worker < 0 || worker >= threads) {
            bad = true;
            return item_result{};
          }
          auto w = static_cast<std::size_t>(worker);
          if (busy[w].fetch_add(1) != 0) bad = true;
          if (i % 50 == 0) std::this_thread::sleep_for(50us);
          ++taken[w];
          busy[w].fetch_sub(1);
          return item_result{};
        },
        [](std::size_t, item_result&) {});
    EXPECT_FALSE(bad.load()) << threads;
    int total = 0;
    for (auto& t : taken) total += t.load();
    EXPECT_EQ(total, 2000) << threads;
  }
}

TEST(InOrderThread, FailingWorkOrDeliveryStopsTheRunAndIsRethrown) {
  for (int threads : {1, 4}) {
    std::atomic<std::size_t> worked{0};
    std::size_t delivered = 0;
    EXPECT_THROW(run_in_order(
                     100000, threads, 4,
                     [&](std::size_t i, int) {
                       ++worked;
                       if (i == 50) throw std::runtime_error("item 50");
                       return item_result{};
                     },
                     [&](std::size_t, item_result&) { ++delivered; }),
                 std::runtime_error);
    EXPECT_LE(delivered, 50u);
    EXPECT_LT(worked.load(), 1000u);  // the others stopped instead of going on
    delivered = 0;
    EXPECT_THROW(run_in_order(
                     100000, threads, 4, [](std::size_t, int) { return item_result{}; },
                     [&](std::size_t i, item_result&) {
                       if (i == 20) throw std::runtime_error("cannot write");
                       ++delivered;
                     }),
                 std::runtime_error);
    EXPECT_EQ(delivered, 20u);
  }
}

// A signal that ends the process is never taken by a worker of the pool,
// whose work may run while the calling thread, signals blocked, has a
// temporary file not yet registered: the workers block them, even when the
// thread that starts them does not.
TEST(InOrderThread, PoolThreadsBlockTheEndingSignals) {
  sigset_t three;
  sigemptyset(&three);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&three, sig);
  sigset_t before;
  ::pthread_sigmask(SIG_UNBLOCK, &three, &before);
  std::size_t open = 0;
  run_in_order(
      16, 4, 4,
      [](std::size_t, int) {
        sigset_t now;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
        item_result r;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) r.tag += sigismember(&now, sig) == 1 ? 0 : 1;
        return r;
      },
      [&](std::size_t, item_result& r) { open += r.tag; });
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(open, 0u) << "a worker could take SIGINT, SIGTERM or SIGHUP";
}

}  // namespace
