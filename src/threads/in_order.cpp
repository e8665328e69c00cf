/*
 * Spreads numbered work over a pool of threads while the calling thread delivers the results in
 * index order. Workers draw indices from a shared counter and put results into the hand-off, from
 * which the caller takes them. The first exception from either side is kept, and rethrown after
 * the join.
 */
#include "threads/in_order.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "threads/ordered_handoff.hpp"
#include "threads/start_thread.hpp"

namespace pdos {

void run_in_order(std::size_t count, int threads, std::size_t room,
                  const std::function<item_result(std::size_t, int)>& work,
                  const std::function<void(std::size_t, item_result&)>& deliver) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      item_result r = work(i, 0);
      deliver(i, r);
    }
    return;
  }
  // Declared outside the pool's block because the workers use these by reference until they are
  // joined.
  ordered_handoff<item_result> handoff(room);
  std::atomic<std::size_t> claimed{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto fail = [&](std::exception_ptr e) {
    {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = e;
    }
    handoff.stop();
  };
  {
    std::vector<std::jthread> pool;
    // No more threads than items: 8 threads for 3 items start 3.
    auto n = static_cast<std::size_t>(threads) < count ? static_cast<std::size_t>(threads) : count;
    pool.reserve(n);
    auto producer = [&](int worker) {
      for (;;) {
        // Relaxed order is enough: the increment alone makes each index unique, and results pass
        // under the hand-off's mutex.
        std::size_t i = claimed.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) return;
        try {
          if (!handoff.put(i, work(i, worker))) return;
        } catch (...) {
          fail(std::current_exception());
          return;
        }
      }
    };
    try {
      for (std::size_t t = 0; t < n; ++t)
        pool.push_back(start_thread(producer, static_cast<int>(t)));
    } catch (...) {
      handoff.stop();  // the threads already started end before they are joined
      throw;
    }
    try {
      for (std::size_t i = 0; i < count; ++i) {
        std::optional<item_result> r = handoff.take();
        // Nothing comes once a worker has failed, so results still waiting are not delivered.
        if (!r) break;
        deliver(i, *r);
      }
    } catch (...) {
      fail(std::current_exception());
    }
    handoff.stop();
  }  // the threads are joined here
  // Read without the mutex, as no worker is left to write it.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pdos
