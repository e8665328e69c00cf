// A ring of Cap entries from one producer to one consumer, in order. The
// producer pushes entries, waiting while the ring is full; the consumer
// takes every entry there is at once, carries them out and says how far it
// has got, which frees their room and tells the producer (which may wait
// for it) that they are done. Each side waits on a 32-bit atomic counter of
// the other, so a batch of entries costs one wake-up at most.
//
// The producer closes the ring when it has pushed its last entry: the
// consumer carries out those there are and then ends. The consumer
// abandons it when it cannot go on: the producer's waits end and its
// pushes are dropped. Both are safe from any thread (a stop callback).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "threads/look_for.hpp"

namespace pdos {

template <class T, std::uint32_t Cap>
class spsc_ring {
  static_assert(Cap > 0 && (Cap & (Cap - 1)) == 0 && Cap <= (std::uint32_t{1} << 30),
                "a power of two");

 public:
  // Throws std::bad_alloc.
  spsc_ring() : entries_(std::make_unique<T[]>(Cap)) {}

  static constexpr std::uint32_t capacity() { return Cap; }

  // The producer: the entries pushed so far.
  std::uint32_t pushed() const { return pushed_count_; }

  // The producer: waits for room and pushes v. False, and v dropped, when
  // the consumer abandoned the ring.
  bool push(const T& v) {
    if (!wait_done(pushed_count_ + 1 - Cap)) return false;
    entries_[pushed_count_ % Cap] = v;
    ++pushed_count_;
    pushed_.fetch_add(2, std::memory_order_release);
    pushed_.notify_one();
    return true;
  }

  // The producer: waits until the consumer has carried out the first n
  // entries (n at most pushed()). False when it abandoned the
  // ring first.
  bool wait_done(std::uint32_t n) {
    for (std::uint32_t d = done_.load(std::memory_order_acquire);;
         d = done_.load(std::memory_order_acquire)) {
      if (behind(d >> 1, n) <= 0) return true;
      if ((d & 1) != 0) return false;
      done_.wait(d, std::memory_order_acquire);
    }
  }

  // The producer has pushed its last entry.
  void close() {
    pushed_.fetch_or(1, std::memory_order_release);
    pushed_.notify_one();
  }

  // The consumer: waits until there are entries past the first `at` it has
  // taken, and returns how many there are: the entries [at, at + that) may
  // be read. Returns 0 once the ring is closed and nothing is left. For up
  // to `poll` it looks again and again, yielding the CPU, before it sleeps
  // until the producer pushes (see look_for).
  std::uint32_t wait_entries(std::uint32_t at, std::chrono::nanoseconds poll = {}) {
    if (poll > std::chrono::nanoseconds::zero()) {
      look_for(poll, [&] { return came(pushed_.load(std::memory_order_acquire), at); });
    }
    for (std::uint32_t p = pushed_.load(std::memory_order_acquire);;
         p = pushed_.load(std::memory_order_acquire)) {
      if (came(p, at)) return entries_after(p, at);
      pushed_.wait(p, std::memory_order_acquire);
    }
  }

  // The consumer: entry k (counted from the first ever pushed).
  const T& operator[](std::uint32_t k) const { return entries_[k % Cap]; }

  // The consumer has carried out the entries before n.
  void done(std::uint32_t n) {
    done_.fetch_add((n - done_count_) << 1, std::memory_order_release);
    done_count_ = n;
    done_.notify_one();
  }

  // The consumer gives up: the producer's waits end, from now on.
  void abandon() {
    done_.fetch_or(1, std::memory_order_release);
    done_.notify_all();
  }

 private:
  static constexpr std::uint32_t mask = (std::uint32_t{1} << 31) - 1;
  // The entries past the first `at` that a value p of pushed_ counts, and
  // whether the consumer's wait for them is over: there are some, or the
  // ring is closed.
  static std::uint32_t entries_after(std::uint32_t p, std::uint32_t at) {
    return ((p >> 1) - at) & mask;
  }
  static bool came(std::uint32_t p, std::uint32_t at) {
    return entries_after(p, at) != 0 || (p & 1) != 0;
  }
  // How far a count is behind n, both modulo 2^31.
  static std::int32_t behind(std::uint32_t count, std::uint32_t n) {
    return static_cast<std::int32_t>(((n - count) & mask) << 1) >> 1;
  }

  std::unique_ptr<T[]> entries_;
  // Each holds its count times two, plus 1 once the ring is closed
  // (pushed_) or abandoned (done_).
  alignas(64) std::atomic<std::uint32_t> pushed_{0};
  alignas(64) std::atomic<std::uint32_t> done_{0};
  std::uint32_t pushed_count_ = 0;  // the producer's own count of its pushes
  std::uint32_t done_count_ = 0;    // the consumer's own count of what it has done
};

}  // namespace pdos
