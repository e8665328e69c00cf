/*
 * Drives a whole run over one shared run_state and turns the exception that ends a stage into an
 * exit status. close_files comes after the catch blocks, so a failure to close the result can
 * still change the status before the diagnostic is printed.
 */
#include "dialogue/entry.hpp"

#include <unistd.h>

#include <exception>
#include <memory>
#include <ostream>

#include "core/run_state.hpp"
#include "dialogue/dialogues.hpp"
#include "dialogue/termination.hpp"
#include "pdos/scanner.hpp"

namespace pdos {

namespace {

// Flushes and closes the result file; a failure there turns the ending
// into a fatal one.
void close_files(run_state& st, run_stop& ending) {
  if (st.pdos_fd >= 0) {
    ::close(st.pdos_fd);
    st.pdos_fd = -1;
  }
  try {
    sink_close(st.result);
  } catch (const run_stop& failed) {
    // The first failure wins: an ending that already has status 2 keeps its own diagnostic.
    if (ending.status == 0) ending = failed;
  }
}

}  // namespace

int run(source& input, std::ostream& console, std::ostream& diagnostics) {
  run_stop ending{0, {}};
  auto st = std::make_unique<run_state>();
  st->input = &input;
  st->console = &console;
  input.flush_before_read = &console;
  try {
    file_dialogue(*st);
    selection_dialogue(*st);
    scan(*st);
  } catch (const run_stop& s) {
    ending = s;
  } catch (const std::exception& e) {
    ending = run_stop{2, std::string("pdos-sum: internal error: ") + e.what()};
  }
  console.flush();
  close_files(*st, ending);
  if (ending.status != 0) diagnostics << ending.diagnostic << '\n' << std::flush;
  return ending.status;
}

}  // namespace pdos
