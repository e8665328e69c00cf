#include "core/stop.hpp"

namespace pdos {

void stop() { throw run_stop{}; }

void usage(std::string what) { throw run_stop{status_usage, std::move(what), {}, -1}; }

void fatal(std::string what) { throw run_stop{status_fatal, std::move(what), {}, -1}; }

void fatal_read(std::string source, std::int64_t line, std::string what) {
  throw run_stop{status_fatal, std::move(what), std::move(source), line};
}

}  // namespace pdos
