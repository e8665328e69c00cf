// The ways a run ends. Every ending unwinds to the run driver as a
// run_stop, which flushes and closes the files there and returns the status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pdos {

struct run_stop {
  int status = 0;          // 0: a stop the tool makes itself; else the exit status
  std::string what;        // the diagnostic, without the program's name
  std::string source;      // a read failure: the source read from
  std::int64_t line = -1;  // a read failure: its line; -1 for any other ending
};

// The exit statuses of the pdos commands besides 0: a usage error (a
// command line, a selection or an output that cannot be used) and a fatal
// error (a file that cannot be read or written, a faulty PDOS file).
inline constexpr int status_usage = 1;
inline constexpr int status_fatal = 2;

[[noreturn]] void stop();
[[noreturn]] void usage(std::string what);
[[noreturn]] void fatal(std::string what);
[[noreturn]] void fatal_read(std::string source, std::int64_t line, std::string what);

// Runs body, the guarded part of a run: every ending of it (a stop, a
// fatal error, an allocation failure, any other exception) comes back as
// the run_stop it ended with; status 0 when body ran to its end.
run_stop guarded(const std::function<void()>& body);

}  // namespace pdos
