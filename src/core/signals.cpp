/*
 * Builds the set of ending signals for each guard, which blocks it and later restores the thread's
 * earlier mask.
 */
#include "core/signals.hpp"

#include <pthread.h>

#include <initializer_list>

namespace pdos {

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                  SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSYS, SIGTRAP, SIGSTKFLT})
    sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

signals_blocked::signals_blocked() {
  sigset_t set = ending_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &old);
}

// Restoring the saved mask, rather than unblocking the set, lets guards nest: an inner one leaves
// the outer's block in place.
signals_blocked::~signals_blocked() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }

}  // namespace pdos
