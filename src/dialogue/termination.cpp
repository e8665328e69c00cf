/*
 * Each function throws a run_stop, so neither returns to its caller.
 */
#include "dialogue/termination.hpp"

namespace pdos {

void stop() { throw run_stop{0, {}}; }

void fatal(std::string diagnostic) { throw run_stop{2, std::move(diagnostic)}; }

}  // namespace pdos
