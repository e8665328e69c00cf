// An owning file descriptor: the one owner of an open file. It is closed
// by close_fd, where the run checks the result, or else when it goes.
#pragma once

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

}  // namespace pdos
