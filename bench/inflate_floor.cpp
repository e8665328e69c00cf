// The speed floor of reading compressed input: decompresses a file through
// the decoder thread (start_inflater / inflater_read) into one 1 MiB buffer
// and discards it, nothing else, for comparison with the command-line
// decompressor writing to /dev/null.
//
//   pdos_inflate_floor FILE   prints the format, the decompressed bytes and the seconds
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "source/inflate.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pdos_inflate_floor FILE\n");
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  char head[8];
  ssize_t got = ::read(fd, head, sizeof head);
  if (got < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::string_view h(head, static_cast<std::size_t>(got));
  pdos::compression c = pdos::sniff(h);
  if (c == pdos::compression::none) {
    std::fprintf(stderr, "%s: not compressed\n", argv[1]);
    return 1;
  }
  static char buf[1 << 20];  // the reader's buffer size
  unsigned long long bytes = 0;
  std::string error;
  {
    pdos::inflater_ptr z = pdos::start_inflater(fd, c, h);
    for (;;) {
      pdos::inflate_status st = pdos::inflater_read(*z, buf, sizeof buf);
      bytes += st.bytes;
      if (st.bytes == 0) {
        error = st.error;
        break;
      }
    }
  }
  ::close(fd);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::printf("%s %llu bytes %.3f s %.1f MB/s\n", pdos::compression_name(c), bytes, s,
              static_cast<double>(bytes) / s / 1e6);
  return 0;
}
