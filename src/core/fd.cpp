/*
 * Closes, waits on and writes to raw descriptors. Destruction and move assignment both go through
 * close_fd and drop its result, so a caller that needs the errno calls close_fd first.
 */
#include "core/fd.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace pdos {

unique_fd& unique_fd::operator=(unique_fd&& o) noexcept {
  if (this != &o) {
    close_fd(*this);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

unique_fd::~unique_fd() { close_fd(*this); }

int close_fd(unique_fd& f) {
  if (f.fd < 0) return 0;
  int fd = f.fd;
  // Cleared before closing, so that even after a failed close the number, which may be reused, is
  // not closed again.
  f.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

void wait_ready(int fd, bool for_write) {
  pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  // Any wake-up will do, an error or hang-up included: the next read or
  // write then reports it.
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

int write_all(int fd, const char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w >= 0) {
      done += static_cast<std::size_t>(w);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_ready(fd, true);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace pdos
