#include "source/pipe_size.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace pdos {

std::size_t pipe_size_limit() {
  std::ifstream f("/proc/sys/fs/pipe-max-size");
  unsigned long long n = 0;
  if (!(f >> n)) return 0;
  return static_cast<std::size_t>(n);
}

std::size_t enlarge_pipe(int fd, std::size_t want) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return 0;
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  if (now <= 0) return 0;
  const auto have = static_cast<std::size_t>(now);
  if (const std::size_t limit = pipe_size_limit(); limit > 0) want = std::min(want, limit);
  // The kernel rounds a size up to a power of two pages; a size it refuses
  // (a user over the system's share of pipe pages) may still be granted
  // when halved.
  for (std::size_t ask = want; ask > have; ask /= 2) {
    const int got = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(ask));
    if (got > 0) return static_cast<std::size_t>(got);
  }
  return have;
}

}  // namespace pdos
