// A fixed ring of equal byte blocks from one producer thread to one
// consumer, in order. The producer takes a free block, fills it and
// publishes it with its length, waiting while every block is full; the
// consumer waits for the oldest published block (for a while at most, if
// it likes), reads it and hands it back. The producer ends the stream once,
// cleanly or with a fault, after its last block; the consumer, or whoever
// owns both, stops the ring, which ends the producer's waits.
//
// The producer only ever writes the block it holds, which the consumer
// does not see until it is published; the lengths and states pass under
// one mutex, once a block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pdos {

class block_ring {
 public:
  // count blocks of block_size bytes, not cleared: the memory of a block
  // is taken from the system as the producer first fills it, not all at
  // once before the first byte can pass. Throws std::bad_alloc.
  block_ring(std::size_t count, std::size_t block_size)
      : size_(block_size), len_(count), blocks_(count) {
    for (auto& b : blocks_) b = std::make_unique_for_overwrite<char[]>(block_size);
  }

  std::size_t block_size() const { return size_; }

  // --- the producer ---

  // Waits for a free block and returns it (block_size() bytes to fill);
  // nullptr once the ring is stopped.
  char* take_free() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return stopped_ || full_ < blocks_.size(); });
    if (stopped_) return nullptr;
    return blocks_[(first_ + full_) % blocks_.size()].get();
  }

  // Publishes the block take_free gave with its first len bytes.
  void publish(std::size_t len) {
    std::lock_guard lock(mu_);
    len_[(first_ + full_) % blocks_.size()] = len;
    ++full_;
    filled_.notify_one();
  }

  // Nothing comes after the blocks published: the stream ended, cleanly
  // when error is empty, else with that fault.
  void end(std::string error) {
    std::lock_guard lock(mu_);
    ended_ = true;
    error_ = std::move(error);
    filled_.notify_all();
  }

  // --- the consumer ---

  enum class wait_result { block, ended, timed_out };

  // Waits until the oldest published block is there (then front() gives
  // it) or the stream has ended with nothing left (then error() says how).
  // With patience_ms above zero, waits that long at most.
  wait_result wait(int patience_ms = 0) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return full_ > 0 || ended_; };
    if (patience_ms > 0) {
      if (!filled_.wait_for(lock, std::chrono::milliseconds(patience_ms), ready)) {
        return wait_result::timed_out;
      }
    } else {
      filled_.wait(lock, ready);
    }
    return full_ > 0 ? wait_result::block : wait_result::ended;
  }

  // The oldest published block, after wait() said it is there.
  std::string_view front() const { return {blocks_[first_].get(), front_len_()}; }

  // Hands the oldest published block back to the producer.
  void pop() {
    std::lock_guard lock(mu_);
    first_ = (first_ + 1) % blocks_.size();
    --full_;
    freed_.notify_one();
  }

  // The fault the stream ended with; empty for a clean end. Read after
  // wait() said ended.
  const std::string& error() const { return error_; }

  // --- either side ---

  // Ends every wait of the producer, now and later.
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    freed_.notify_all();
  }

 private:
  std::size_t front_len_() const {
    std::lock_guard lock(mu_);
    return len_[first_];
  }

  std::size_t size_;
  mutable std::mutex mu_;
  std::condition_variable filled_;  // a block was published, or the stream ended
  std::condition_variable freed_;   // a block was handed back, or the ring stopped
  std::vector<std::size_t> len_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t first_ = 0;  // the oldest published block
  std::size_t full_ = 0;   // published blocks not yet handed back
  bool ended_ = false;
  bool stopped_ = false;
  std::string error_;
};

}  // namespace pdos
