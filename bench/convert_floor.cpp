// The conversion floor of reading ahead: N threads, each reading the next
// chunk of the file (the read-ahead's chunk size) with pread into a buffer
// of its own and converting its data lines as a worker does (parse_runs),
// into values of its own. Nothing is handed over, kept or added, and each
// thread's memory stays in its own caches: what the workers of a read-ahead
// could do if handing their chunks to the scan cost nothing.
//
//   pdos_convert_floor --threads N FILE   prints the number of values
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "read/parsed_runs.hpp"
#include "source/read_ahead.hpp"

namespace {

// Reads up to n bytes from offset at into into; how many came.
std::size_t read_at(int fd, char* into, std::size_t n, std::int64_t at) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, into + got, n - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "--threads") != 0 || std::atoi(argv[2]) < 1) {
    std::fprintf(stderr, "usage: pdos_convert_floor --threads N FILE\n");
    return 2;
  }
  const int threads = std::atoi(argv[2]);
  const int fd = ::open(argv[3], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[3]);
    return 1;
  }
  const std::size_t chunk = pdos::read_ahead_plan{}.chunk;
  std::atomic<std::int64_t> next{0};
  std::atomic<std::size_t> values{0};
  auto work = [&] {
    // Room as a slot of the read-ahead has it: bytes before the chunk
    // (which the data-line reader may look back into) and after it.
    std::vector<char> bytes(pdos::read_ahead_before + chunk + pdos::read_ahead_after);
    std::vector<double> parsed(chunk * 3 / 32);
    std::vector<pdos::line_run> runs(chunk / 128);
    std::size_t mine = 0;
    for (;;) {
      const std::int64_t i = next.fetch_add(1, std::memory_order_relaxed);
      char* data = bytes.data() + pdos::read_ahead_before;
      // With the byte before the chunk, which tells whether a line starts at it.
      const std::size_t lead = i > 0 ? 1 : 0;
      const std::size_t read =
          read_at(fd, data - lead, chunk + lead,
                  i * static_cast<std::int64_t>(chunk) - static_cast<std::int64_t>(lead));
      if (read <= lead) break;
      const std::size_t got = read - lead;
      pdos::parsed_runs p;
      p.runs = runs.data();
      p.run_cap = runs.size();
      p.values = parsed.data();
      p.value_cap = parsed.size();
      // A chunk that starts inside a line begins with the next one.
      std::size_t first = 0;
      if (lead == 1 && data[-1] != '\n') {
        const void* nl = std::memchr(data, '\n', got);
        first =
            nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1 : got;
      }
      pdos::read_ahead_chunk c{data, got, first, &p};
      pdos::parse_runs(c);
      mine += p.value_count;
      if (got < chunk) break;
    }
    values += mine;
  };
  std::vector<std::jthread> pool;
  for (int k = 0; k < threads; ++k) pool.emplace_back(work);
  pool.clear();  // joins them
  ::close(fd);
  std::printf("%zu\n", values.load());
  return 0;
}
