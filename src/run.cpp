#include "run.hpp"

#include <exception>
#include <memory>
#include <new>
#include <ostream>
#include <system_error>

#include "dialogue/dialogues.hpp"
#include "output/result_writer.hpp"
#include "pdos/scan.hpp"
#include "sum_client.hpp"

namespace pdos {

namespace {

// What the scan of pdos-sum holds besides the files.
struct sum_run {
  selection sel;
  scan_state st;
  sum_table sums{};
  sum_client_state client;
};

}  // namespace

run_stop guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const run_stop& s) {
    return s;
  } catch (const std::bad_alloc&) {
    return run_stop{status_fatal, "out of memory", {}, -1};
  } catch (const std::system_error& e) {
    return run_stop{status_fatal, std::string("cannot start a thread: ") + e.what(), {}, -1};
  } catch (const std::exception& e) {
    return run_stop{status_fatal, std::string("internal error: ") + e.what(), {}, -1};
  }
  return run_stop{};
}

std::string sum_diagnostic(const run_stop& s) {
  if (s.line >= 0) {
    return "pdos-sum: fatal read error: " + s.source + ", line " + std::to_string(s.line) + ": " +
           s.what;
  }
  return "pdos-sum: " + s.what;
}

void close_files(run_io& io, run_stop& ending) {
  close_fd(io.pdos_fd);
  try {
    sink_close(io.result);
  } catch (const run_stop& failed) {
    if (ending.status == 0) ending = failed;
  }
}

int run(source& input, std::ostream& console, std::ostream& diagnostics) {
  std::unique_ptr<run_io> io;
  run_stop ending = guarded([&] {
    io = std::make_unique<run_io>();
    io->input = &input;
    io->console = &console;
    input.flush_before_read = &console;
    auto r = std::make_unique<sum_run>();
    file_dialogue(*io);
    selection_dialogue(*io, r->sel);
    r->client.sel = &r->sel;
    r->client.sums = &r->sums;
    r->client.result = &io->result;
    r->client.console = &console;
    r->client.pdos = &io->pdos;
    scan_client client = sum_client(r->client);
    scan({io->pdos, r->st, client});
    finish_source(io->pdos);
    close_fd(io->pdos_fd);
    write_table(io->result, r->st.g.energy, r->sums, r->st.g.nt, r->st.g.nspin);
  });
  console.flush();
  if (io) close_files(*io, ending);
  if (ending.status != 0) diagnostics << sum_diagnostic(ending) << '\n' << std::flush;
  return ending.status;
}

}  // namespace pdos
