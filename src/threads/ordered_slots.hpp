// A ring of slots filled by several producers and taken by one consumer in
// order. Items are numbered 0, 1, 2, ...; item i lives in slot i % count.
// A producer claims the next item number, waits until the slot of that
// item is free for it, takes it, fills it and publishes it; the consumer
// waits for item after item, reads it and gives its slot back, which frees
// the slot for item i + count. Every wait is on a 32-bit atomic of its own
// slot, so a hand-over takes no lock and wakes only the thread that waits
// for it.
//
// The consumer may also take an item that no producer has begun (one held
// up by the host before it reached the slot) and fill it itself: each item
// is taken exactly once, by whoever takes it first, and a producer that
// comes later passes it over. While it waits for an item a producer has,
// the consumer may so fill items further on (those no producer has taken)
// and publish them as a producer does.
//
// The consumer may also wait for an item for a while only, and then read
// what it holds from elsewhere: it gives the item back once it has come
// (the producer may still be filling it when the consumer gives up), and
// the slot is free for item i + count from then on.
//
// The consumer may let others keep an item after it has given it back:
// each hold(i) it takes is ended by one release(i), from any thread, and
// the slot is free for item i + count once the consumer has given it back
// and every hold on it is released, whichever comes last.
//
// stop() ends every wait: the producers' (which then take nothing more) and
// the consumer's. Item numbers stay below most_ordered_items.
//
// This is the read-ahead's ring: a hand-over every quarter megabyte of the
// file, at the pace of the scan, where a lock or a wake-up of every waiter
// would show. Its items stay in their slots while the consumer uses them
// (the chunk the scan reads is the slot's memory, given back later, from
// whichever thread lets go of it last), and the consumer fills items
// itself. The results of whole files, which pdos batch orders, go through
// ordered_handoff instead: items moved out whole, a few a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "threads/look_for.hpp"

namespace pdos {

// Item numbers and slot counts stay below this bound: a slot's state is
// twice the number of the item it is free for, which may be an item number
// plus the slot count, and it must fit a signed 32-bit word.
inline constexpr std::int64_t most_ordered_items = std::int64_t{1} << 29;

template <class T>
class ordered_slots {
 public:
  // Throws std::bad_alloc.
  explicit ordered_slots(std::int64_t count)
      : count_(count), cells_(std::make_unique<cell[]>(static_cast<std::size_t>(count))) {
    for (std::int64_t k = 0; k < count; ++k) {
      cells_[static_cast<std::size_t>(k)].state.store(free_for(k), std::memory_order_relaxed);
    }
  }

  std::int64_t count() const { return count_; }

  // The value of the slot of item i, whoever holds it now.
  T& operator[](std::int64_t i) { return at(i).value; }

  // Producers: the next item to fill (it may be past the last one).
  std::int64_t claim() { return next_.fetch_add(1, std::memory_order_relaxed); }

  // The first item no producer has claimed yet (a moment ago).
  std::int64_t unclaimed() const { return next_.load(std::memory_order_relaxed); }

  // Waits until the slot of item i is free for it and takes it. False when
  // the ring stopped or the consumer took the item itself: then the item
  // is not this producer's to fill.
  bool take(std::int64_t i) {
    cell& c = at(i);
    const std::int32_t want = free_for(i);
    std::int32_t s = c.state.load(std::memory_order_seq_cst);
    for (;;) {
      if (stopped_.load(std::memory_order_seq_cst)) return false;
      if (s > want) return false;  // taken by the consumer, or the ring stopped
      if (s == want) {
        if (c.state.compare_exchange_weak(s, want + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
          return true;
        }
        continue;
      }
      c.state.wait(s, std::memory_order_seq_cst);
      s = c.state.load(std::memory_order_seq_cst);
    }
  }

  // The producer that took item i has filled it: the consumer may read it.
  void publish(std::int64_t i) {
    cell& c = at(i);
    c.ready.store(published(i), std::memory_order_seq_cst);
    c.ready.notify_one();
  }

  // The consumer: whether item i has been published.
  bool ready(std::int64_t i) const {
    return (at(i).ready.load(std::memory_order_acquire) >> 1) == static_cast<std::int32_t>(i);
  }

  // The consumer takes item i itself when its slot is free for it and no
  // producer has taken it; true when it did (it then fills the slot and
  // does not wait for it).
  bool take_first(std::int64_t i) {
    std::int32_t want = free_for(i);
    return at(i).state.compare_exchange_strong(want, want + 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire);
  }

  // The consumer: waits until item i is published. False when the ring
  // stopped first.
  bool wait(std::int64_t i) {
    const cell& c = at(i);
    const auto want = static_cast<std::int32_t>(i);
    for (;;) {
      // An item published before the stop still comes.
      const std::int32_t r = c.ready.load(std::memory_order_seq_cst);
      if ((r >> 1) == want) return true;
      if ((r & 1) != 0 || stopped_.load(std::memory_order_seq_cst)) return false;
      c.ready.wait(r, std::memory_order_seq_cst);
    }
  }

  // The consumer: waits up to `limit` for item i, looking again and again
  // and yielding the CPU between looks, so that giving up leaves no waiter
  // behind for a producer to wake. A wait this short (a fraction of a
  // millisecond) costs less than a sleep and a wake-up would.
  enum class wait_result { ready, late, stopped };
  wait_result wait_for(std::int64_t i, std::chrono::nanoseconds limit) {
    // An item published before the stop still comes.
    if (!look_for(limit, [&] { return ready(i) || stopped(); })) return wait_result::late;
    return ready(i) ? wait_result::ready : wait_result::stopped;
  }

  // The consumer is done with item i: its slot is free for item i + count,
  // or will be once the holds on it are released. Those waiting for it are
  // woken only when `wake` (a batch of give-backs wakes once, after the
  // last of them; see wake_after).
  void give_back(std::int64_t i, bool wake = true) {
    cell& c = at(i);
    if (c.holds.fetch_add(given_back, std::memory_order_acq_rel) == 0) free_slot(c, i, wake);
  }

  // The consumer, while it has item i (before give_back): one more hold on
  // it, which release(i) ends.
  void hold(std::int64_t i) { at(i).holds.fetch_add(one_hold, std::memory_order_relaxed); }

  // Ends one hold on item i, from any thread; the last one to let go of it
  // frees the slot.
  void release(std::int64_t i) {
    cell& c = at(i);
    if (c.holds.fetch_sub(one_hold, std::memory_order_acq_rel) == one_hold + given_back) {
      free_slot(c, i, true);
    }
  }
  // Wakes the producers waiting for the slot freed by give_back(i, false).
  void wake_after(std::int64_t i) { at(i).state.notify_all(); }

  // Whether the slot of item i has been freed for item i + count: the item
  // given back and every hold on it released, so that nobody reads what it
  // held any more (true after a stop too). From any thread.
  bool freed(std::int64_t i) const {
    return at(i).state.load(std::memory_order_acquire) >= free_for(i + count_);
  }

  // Waits until freed(i), from any thread: for up to `poll` it looks again
  // and again, yielding the CPU between looks (as wait_for does), then it
  // sleeps until the slot is freed. False when the ring stopped.
  bool wait_freed(std::int64_t i, std::chrono::nanoseconds poll = {}) {
    look_for(poll, [&] { return freed(i) || stopped(); });
    const cell& c = at(i);
    const std::int32_t want = free_for(i + count_);
    for (std::int32_t s = c.state.load(std::memory_order_acquire);;
         s = c.state.load(std::memory_order_acquire)) {
      if (stopped()) return false;
      if (s >= want) return true;
      c.state.wait(s, std::memory_order_acquire);
    }
  }

  // Ends every wait, now and later. Safe from any thread, more than once.
  void stop() {
    stopped_.store(true, std::memory_order_seq_cst);
    for (std::int64_t k = 0; k < count_; ++k) {
      cell& c = cells_[static_cast<std::size_t>(k)];
      c.state.store(stopped_state, std::memory_order_seq_cst);
      c.state.notify_all();
      c.ready.fetch_or(1, std::memory_order_seq_cst);
      c.ready.notify_all();
    }
  }
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  // A slot's state: 2i while it is free for item i, 2i + 1 once taken for it.
  static constexpr std::int32_t free_for(std::int64_t i) {
    return static_cast<std::int32_t>(2 * i);
  }
  static constexpr std::int32_t stopped_state = INT32_MAX;
  // A slot's ready word: 2i once item i is published in it, plus 1 once stopped.
  static constexpr std::int32_t published(std::int64_t i) {
    return static_cast<std::int32_t>(2 * i);
  }
  // The holds word of a slot: one_hold for each hold, plus given_back once
  // the consumer has given the item back; 0 again once the slot is free.
  static constexpr std::int32_t given_back = 1;
  static constexpr std::int32_t one_hold = 2;
  struct cell {
    alignas(64) std::atomic<std::int32_t> state{0};
    std::atomic<std::int32_t> ready{-2};  // the item it holds, once published
    std::atomic<std::int32_t> holds{0};
    T value{};
  };
  // Frees the slot of item i for item i + count: whoever does it has seen
  // the last of the item's holders go, so no one else touches the word.
  void free_slot(cell& c, std::int64_t i, bool wake) {
    c.holds.store(0, std::memory_order_relaxed);
    c.state.store(free_for(i + count_), std::memory_order_release);
    if (wake) c.state.notify_all();
  }
  cell& at(std::int64_t i) { return cells_[static_cast<std::size_t>(i % count_)]; }
  const cell& at(std::int64_t i) const { return cells_[static_cast<std::size_t>(i % count_)]; }

  std::int64_t count_;
  std::unique_ptr<cell[]> cells_;
  alignas(64) std::atomic<std::int64_t> next_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace pdos
