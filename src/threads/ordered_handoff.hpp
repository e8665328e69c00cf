// An ordered hand-off between producers and one consumer: producers put
// item i (each index once, in any order), the consumer takes items 0, 1,
// 2, ... in that order. At most `capacity` items wait at a time: a producer
// whose index is `capacity` or more past the one the consumer waits for
// waits itself. Producers that claim their indices in increasing order
// (from a shared counter) never deadlock: the item the consumer waits for
// belongs to a producer that is never held back.
//
// stop() ends the hand-off from either side: every waiting put and take
// returns at once, and so does every later one (put false, take nothing).
// A producer that fails stops the hand-off, so the consumer does not wait
// for an item that will never come.
//
// This is the hand-off of run_in_order (pdos batch: the results of whole
// files, a few a second): any movable item, moved in and out whole, so the
// consumer owns what it takes; a mutex is no cost at that pace, and item
// numbers may be any size_t. The read-ahead hands over chunks at the pace
// of the scan, in place, and lets the scan fill chunks itself; it has its
// own ring for that, ordered_slots.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace pdos {

template <class T>
class ordered_handoff {
 public:
  explicit ordered_handoff(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}
  ordered_handoff(const ordered_handoff&) = delete;
  ordered_handoff& operator=(const ordered_handoff&) = delete;

  // Puts item index, waiting while it is too far ahead of the consumer.
  // False when the hand-off was stopped (the item is dropped).
  bool put(std::size_t index, T item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || index < next_ + slots_.size(); });
    if (stopped_) return false;
    slots_[index % slots_.size()] = std::move(item);
    if (index == next_) ready_.notify_one();
    return true;
  }

  // Takes the next item in index order, waiting until it is put; nothing
  // once the hand-off is stopped.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    std::optional<T>& slot = slots_[next_ % slots_.size()];
    ready_.wait(lock, [&] { return stopped_ || slot.has_value(); });
    if (stopped_) return std::nullopt;
    std::optional<T> item = std::move(slot);
    slot.reset();
    ++next_;
    room_.notify_all();
    return item;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
    ready_.notify_all();
  }

  // The index of the item the consumer takes next.
  std::size_t next() const {
    std::lock_guard lock(mutex_);
    return next_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;   // a producer may find room
  std::condition_variable ready_;  // the consumer may find its item
  std::vector<std::optional<T>> slots_;
  std::size_t next_ = 0;
  bool stopped_ = false;
};

}  // namespace pdos
