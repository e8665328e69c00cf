// Work on items 0 .. count-1 spread over threads, with the results handed
// on one after the other in item order, whatever finishes first: the
// threads claim items in increasing order from a shared counter and pass
// their results through an ordered hand-off of bounded room, so at most
// `room` results wait at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pdos {

// What the work on one item gives.
struct item_result {
  std::string bytes;
  bool ok = true;
  std::uint64_t tag = 0;  // a word the work passes on with the result
};

// Runs work(i, worker) for every item on `threads` threads (the calling
// thread hands on; with one thread the work runs on it as well), and
// deliver(i, result) on the calling thread in the order 0, 1, 2, ... The
// worker, from 0 to threads - 1, names the thread the work runs on: the
// items of one worker run one after the other, so what it keeps for its
// next item needs no lock. An exception from work or deliver stops the
// other threads, which finish the item they are on, and is rethrown here
// once they are joined.
void run_in_order(std::size_t count, int threads, std::size_t room,
                  const std::function<item_result(std::size_t, int)>& work,
                  const std::function<void(std::size_t, item_result&)>& deliver);

}  // namespace pdos
