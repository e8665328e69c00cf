#include "core/stop.hpp"

#include <exception>
#include <new>
#include <system_error>

namespace pdos {

void stop() { throw run_stop{}; }

void usage(std::string what) { throw run_stop{status_usage, std::move(what), {}, -1}; }

void fatal(std::string what) { throw run_stop{status_fatal, std::move(what), {}, -1}; }

void fatal_read(std::string source, std::int64_t line, std::string what) {
  throw run_stop{status_fatal, std::move(what), std::move(source), line};
}

run_stop guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const run_stop& s) {
    return s;
  } catch (const std::bad_alloc&) {
    return run_stop{status_fatal, "out of memory", {}, -1};
  } catch (const std::system_error& e) {
    // A system call the tools cannot do without failed (a thread, an event
    // descriptor): what() says which, and why.
    return run_stop{status_fatal, e.what(), {}, -1};
  } catch (const std::exception& e) {
    return run_stop{status_fatal, std::string("internal error: ") + e.what(), {}, -1};
  }
  return run_stop{};
}

}  // namespace pdos
