/*
 * Gathers bytes in pending and hands them to the descriptor in sink_flush, reached by size, line
 * end or close. A failure marks the sink, after which flushes only discard.
 */
#include "core/sink.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "core/stop.hpp"

namespace pdos {

namespace {

[[noreturn]] void write_failed(sink& out, const char* what, int err) {
  // Set before fatal leaves this function, so a later sink_close does not write again.
  out.failed = true;
  out.pending.clear();
  fatal("cannot " + std::string(what) + " result file " + out.name + ": " + std::strerror(err));
}

}  // namespace

void sink_flush(sink& out) {
  if (out.failed || !out.fd.open()) {
    out.pending.clear();
    return;
  }
  if (out.flush_first != nullptr && !out.pending.empty()) out.flush_first->flush();
  int err = write_all(out.fd.fd, out.pending.data(), out.pending.size());
  if (err != 0) write_failed(out, "write", err);
  out.pending.clear();
}

void sink_line_done(sink& out) {
  if (out.lines_at_once) sink_flush(out);
}

void sink_write(sink& out, std::string_view bytes) {
  out.pending.append(bytes);
  if (out.pending.size() >= sink_flush_size) sink_flush(out);
}

void sink_close(sink& out) {
  if (!out.fd.open()) return;
  // Read before the flush: a sink that had already failed does not report a close error as well.
  bool failed = out.failed;
  try {
    sink_flush(out);
  } catch (const run_stop&) {
    // The descriptor is released before the stop travels on.
    close_fd(out.fd);
    throw;
  }
  int err = close_fd(out.fd);
  if (err != 0 && !failed) write_failed(out, "close", err);
}

}  // namespace pdos
