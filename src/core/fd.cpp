#include "core/fd.hpp"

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
  f.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace pdos
