#include "run.hpp"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <ostream>
#include <system_error>

#include "core/process.hpp"
#include "dialogue/dialogues.hpp"
#include "output/result_writer.hpp"
#include "pdos/scan.hpp"
#include "read/parsed_runs.hpp"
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

std::string sum_diagnostic(const run_stop& s) {
  if (s.line >= 0) {
    return "pdos-sum: fatal read error: " + s.source + ", line " + std::to_string(s.line) + ": " +
           s.what;
  }
  return "pdos-sum: " + s.what;
}

void close_files(run_io& io, run_stop& ending) {
  close_source(io.pdos);  // after its decoder and workers have stopped
  try {
    sink_close(io.result);
  } catch (const run_stop& failed) {
    if (ending.status == 0) ending = failed;
  }
}

pdos_opener read_pdos_as(const read_ahead_plan& plan) {
  return [plan](source& s, unique_fd fd, std::string name) {
    open_pdos_source(s, std::move(fd), std::move(name), plan);
  };
}

int run(const run_options& o) {
  std::ostream& console = *o.console;
  std::unique_ptr<source> own_input;
  std::unique_ptr<run_io> io;
  run_stop ending = guarded([&] {
    source* given = o.input;
    if (given == nullptr) {
      own_input = std::make_unique<source>();
      open_fd_source(*own_input, o.input_fd, "standard input", console_buffer_size);
      given = own_input.get();
    }
    source& input = *given;
    io = std::make_unique<run_io>();
    io->input = &input;
    io->console = &console;
    io->console_fd = o.console_fd;
    io->open_pdos = o.open_pdos ? o.open_pdos : read_pdos_as(read_ahead_plan{});
    input.flush_before_read = &console;
    auto r = std::make_unique<sum_run>();
    file_dialogue(*io);
    selection_dialogue(*io, r->sel);
    r->client.sel = &r->sel;
    r->client.sums = &r->sums;
    r->client.result = &io->result;
    r->client.console = &console;
    r->client.pdos = &io->pdos;
    sum_client client(r->client);
    scan({io->pdos, r->st, client});
    finish_source(io->pdos);
    close_source(io->pdos);
    write_table(io->result, r->st.g.energy, r->sums, r->st.g.nt, r->st.g.nspin);
  });
  console.flush();
  if (io) close_files(*io, ending);
  // The run went on to its end whatever became of the console, so the
  // result file lost nothing; a failed console write still fails the run
  // unless it already ended with a fatal error of its own.
  if (ending.status == 0 && console.bad()) {
    ending = run_stop{
        status_fatal,
        std::string("cannot write to standard output: ") + std::strerror(console_error(console)),
        {},
        -1};
  }
  if (ending.status != 0) *o.diagnostics << sum_diagnostic(ending) << '\n' << std::flush;
  return ending.status;
}

}  // namespace pdos
