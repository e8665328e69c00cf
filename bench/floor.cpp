// The speed floor of the benchmark: reads a file with large read() calls into
// one fixed buffer and counts its line ends with memchr, nothing else. No
// line reader can be faster than this on the same file and machine.
//
//   pdos_floor FILE      prints the number of lines
//   pdos_floor -         the same of standard input, a pipe made as large
//                        as the tools make it
//   pdos_floor --threads N FILE
//                        the same on N threads, each reading blocks of the
//                        buffer's size with pread, the next block a thread
//                        takes being the next of the file: the floor of
//                        reading a file ahead on N workers
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t block = std::size_t{1} << 20;  // the reader's buffer size

unsigned long long count_lines(const char* p, const char* e) {
  unsigned long long lines = 0;
  while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(e - p))) {
    ++lines;
    p = static_cast<const char*>(nl) + 1;
  }
  return lines;
}

int threaded(int threads, const char* name) {
  int fd = ::open(name, O_RDONLY);
  if (fd < 0) {
    std::perror(name);
    return 1;
  }
  std::atomic<long long> next{0};
  std::atomic<unsigned long long> lines{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    std::unique_ptr<char[]> buf(new char[block]);
    unsigned long long mine = 0;
    for (;;) {
      const long long b = next.fetch_add(1);
      const auto at = static_cast<off_t>(b) * static_cast<off_t>(block);
      std::size_t got = 0;
      while (got < block) {
        ssize_t n = ::pread(fd, buf.get() + got, block - got, at + static_cast<off_t>(got));
        if (n > 0) {
          got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          if (n < 0) failed = true;
          break;
        }
      }
      if (got == 0) break;
      mine += count_lines(buf.get(), buf.get() + got);
      if (got < block) break;
    }
    lines += mine;
  };
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  ::close(fd);
  if (failed) {
    std::fprintf(stderr, "%s: read error\n", name);
    return 1;
  }
  std::printf("%llu\n", lines.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--threads") == 0) {
    const int threads = std::atoi(argv[2]);
    if (threads < 1) {
      std::fprintf(stderr, "pdos_floor: --threads needs a positive count\n");
      return 2;
    }
    return threaded(threads, argv[3]);
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: pdos_floor FILE | pdos_floor --threads N FILE\n");
    return 2;
  }
  const bool stdin_pipe = std::strcmp(argv[1], "-") == 0;
  int fd = stdin_pipe ? 0 : ::open(argv[1], O_RDONLY);
  if (stdin_pipe) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // a failure leaves it as it is
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  static char buf[block];
  unsigned long long lines = 0;
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    lines += count_lines(buf, buf + got);
  }
  if (!stdin_pipe) ::close(fd);
  std::printf("%llu\n", lines);
  return 0;
}
