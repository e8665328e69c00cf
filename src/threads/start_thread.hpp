// How the tools start a thread. A new thread takes the signal mask of the
// thread that creates it, so it is created while the ending signals are
// blocked: they are then never delivered to it, only to the thread that
// runs the tool (the main thread, or the Python interpreter's), whose
// handlers remove temporary files and stop the run. The cleanup relies on
// it: a signal taken by a worker while the main thread, signals blocked,
// is between creating a temporary file and registering it would end the
// process with that file left behind.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "core/signals.hpp"

namespace pdos {

// Starts Thread (std::jthread by default) on f(args...) with the ending
// signals blocked in it; the calling thread's mask is as it was on return.
// A thread that cannot be started throws std::system_error whose what()
// says so: "cannot start a thread: Resource temporarily unavailable".
template <class Thread = std::jthread, class F, class... Args>
Thread start_thread(F&& f, Args&&... args) {
  signals_blocked blocked;
  try {
    return Thread(std::forward<F>(f), std::forward<Args>(args)...);
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "cannot start a thread");
  }
}

}  // namespace pdos
