// The signals that end the process, and a guard that holds them back in
// the calling thread for a while.
#pragma once

#include <signal.h>

namespace pdos {

// The signals whose default action ends the process, save those that
// report a fault of the process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL)
// and those the tool ignores (SIGPIPE, SIGXFSZ): hang-up, interrupt, quit,
// abort, termination, the user and real-time signals, timers, CPU limit.
sigset_t ending_signals();

// Blocks the ending signals in the calling thread while it lives; the mask
// it found comes back when it goes. A signal sent to the process meanwhile
// goes to another thread that takes it, or waits until the mask comes back.
struct signals_blocked {
  sigset_t old{};
  signals_blocked();
  ~signals_blocked();
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;
};

}  // namespace pdos
