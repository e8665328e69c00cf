/*
 * Gathers result bytes in pending and writes them to fd when sink_flush_size is reached or on a
 * flush or close. A failed write or close ends the run through fatal.
 */
#include "output/sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "dialogue/termination.hpp"

namespace pdos {

namespace {

[[noreturn]] void write_failed(sink& out, const char* what, int err) {
  std::string diag = "pdos-sum: cannot " + std::string(what) + " result file " + out.name +
                     ": " + std::strerror(err);
  int fd = out.fd;
  // Reset before fatal throws, so a later sink_close returns at once instead of failing again.
  out.fd = -1;
  out.pending.clear();
  if (fd >= 0) ::close(fd);
  fatal(diag);
}

}  // namespace

void sink_flush(sink& out) {
  if (out.flush_first != nullptr && !out.pending.empty()) out.flush_first->flush();
  std::size_t done = 0;
  while (done < out.pending.size()) {
    // write may take only part of the bytes; the loop resumes at done.
    ssize_t n = ::write(out.fd, out.pending.data() + done, out.pending.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_failed(out, "write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  out.pending.clear();
}

void sink_write(sink& out, std::string_view bytes) {
  out.pending.append(bytes);
  if (out.pending.size() >= sink_flush_size) sink_flush(out);
}

void sink_close(sink& out) {
  if (out.fd < 0) return;
  sink_flush(out);
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) write_failed(out, "close", errno);
}

}  // namespace pdos
