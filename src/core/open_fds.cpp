/*
 * Compares the device and inode of open descriptors with those of st, taking candidates from the
 * /proc listing or, failing that, by counting up.
 */
#include "core/open_fds.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace pdos {

namespace {

bool writable_match(int fd, const struct stat& st) {
  int flags = ::fcntl(fd, F_GETFL);
  // F_GETFL fails on a closed number, so callers may probe gaps.
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) return false;
  struct stat fs {};
  return ::fstat(fd, &fs) == 0 && fs.st_dev == st.st_dev && fs.st_ino == st.st_ino;
}

}  // namespace

int writable_descriptor_of(const struct stat& st) {
  // /proc/self/fd lists the open descriptors; without /proc, every number
  // up to the limit of descriptors is tried.
  int best = -1;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      int fd = std::atoi(e->d_name);
      // The listing comes in no promised order, so the minimum is kept.
      if (fd != own && (best < 0 || fd < best) && writable_match(fd, st)) best = fd;
    }
    ::closedir(d);
    return best;
  }
  rlimit lim{};
  // A limit of 1024 tries 0 to 1023; an unlimited one is cut to 65536.
  int top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                ? static_cast<int>(lim.rlim_cur)
                : 65536;
  for (int fd = 0; fd < top; ++fd) {
    if (writable_match(fd, st)) return fd;
  }
  return -1;
}

}  // namespace pdos
