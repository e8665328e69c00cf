// An owning file descriptor: the one owner of an open file. It is closed
// by close_fd, where the run checks the result, or else when the object
// is destroyed.
#pragma once

#include <cstddef>

namespace pdos {

struct unique_fd {
  int fd = -1;

  unique_fd() = default;
  explicit unique_fd(int f) : fd(f) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  unique_fd& operator=(unique_fd&& o) noexcept;
  ~unique_fd();

  bool open() const { return fd >= 0; }
};

// Closes the descriptor now; 0, or the errno of a failed close. A close
// interrupted by a signal has still closed it.
int close_fd(unique_fd& f);

// Waits until fd can be read (for_write false) or written: what a
// descriptor in non-blocking mode needs after it refused with EAGAIN.
void wait_ready(int fd, bool for_write);

// Writes the n bytes at p whole: a short write is completed, a write the
// descriptor refuses for now (EAGAIN) is made again once it is ready, an
// interrupted one is made again. 0, or the errno of the failed write.
int write_all(int fd, const char* p, std::size_t n);

}  // namespace pdos
