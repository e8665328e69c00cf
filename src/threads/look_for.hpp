// Looking for a condition another thread makes true, for a while, before
// sleeping on it. A sleep on an atomic and the wake-up after it cost up to
// a tenth of a millisecond on a busy host, while what a waiting thread
// needs often comes within a few microseconds; the waits of the rings
// look first for as long as they are told.
#pragma once

#include <chrono>
#include <thread>

namespace pdos {

// Looks whether `came()` again and again for up to `limit`, yielding the
// CPU between looks; whether it came in time. A limit of zero looks once.
template <class Came>
bool look_for(std::chrono::nanoseconds limit, Came came) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (came()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
}

}  // namespace pdos
