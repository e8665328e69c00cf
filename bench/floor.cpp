// The speed floor of the benchmark: reads a file with large read() calls into
// one fixed buffer and counts its line ends with memchr, nothing else. No
// line reader can be faster than this on the same file and machine.
//
//   pdos_floor FILE      prints the number of lines
//   pdos_floor -         the same of standard input, a pipe made as large
//                        as the tools make it
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pdos_floor FILE\n");
    return 2;
  }
  const bool stdin_pipe = std::strcmp(argv[1], "-") == 0;
  int fd = stdin_pipe ? 0 : ::open(argv[1], O_RDONLY);
  if (stdin_pipe) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // a failure leaves it as it is
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  static char buf[1 << 20];  // the reader's buffer size
  unsigned long long lines = 0;
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    const char* p = buf;
    const char* e = buf + got;
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(e - p))) {
      ++lines;
      p = static_cast<const char*>(nl) + 1;
    }
  }
  if (!stdin_pipe) ::close(fd);
  std::printf("%llu\n", lines);
  return 0;
}
