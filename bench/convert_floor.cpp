// The conversion floor of reading ahead: N threads, each reading the next
// chunk of the file (the read-ahead's chunk size) with pread into a buffer
// of its own and converting its data lines as a worker does (parse_runs),
// into values of its own. Nothing is handed over, kept or added, and each
// thread's memory stays in its own caches: what the workers of a read-ahead
// could do if handing their chunks to the scan cost nothing.
//
// With --ordered-adds, each thread converts into the slot of its chunk
// instead, and one more thread adds the values of every chunk, in file
// order, into one table of sums, as the adder does: each value crosses to
// the adding core once and is added there in order, which exact sums need
// whatever the design. There are two slots for each thread and two more,
// about as many as the read-ahead has: of one to four for each thread, two
// did best, as fewer slots stay in the caches better. The threads wait for
// each other by spinning, which is the cheapest a hand-over can be. No scan
// walks the lines between the runs: the floor of reading ahead with one
// ordered adder.
//
//   pdos_convert_floor --threads N [--ordered-adds] FILE
//       prints the number of values (and, adding, the sum of the sums)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/limits.hpp"
#include "core/tables.hpp"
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

// The values and runs a chunk is converted into.
struct converted {
  std::vector<double> values;
  std::vector<pdos::line_run> runs;
  std::size_t run_count = 0;
  explicit converted(std::size_t chunk) : values(chunk * 3 / 32), runs(chunk / 128) {}
};

// A slot of the ordered adds: the chunk whose values it holds, -1 for none.
struct ordered_slot {
  converted c;
  std::atomic<std::int64_t> filled{-1};
  explicit ordered_slot(std::size_t chunk) : c(chunk) {}
};

void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Lowers `to` to at most v.
void lower(std::atomic<std::int64_t>& to, std::int64_t v) {
  std::int64_t now = to.load();
  while (v < now && !to.compare_exchange_weak(now, v)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool ordered = argc == 5 && std::strcmp(argv[3], "--ordered-adds") == 0;
  if ((argc != 4 && !ordered) || std::strcmp(argv[1], "--threads") != 0 || std::atoi(argv[2]) < 1) {
    std::fprintf(stderr, "usage: pdos_convert_floor --threads N [--ordered-adds] FILE\n");
    return 2;
  }
  const int threads = std::atoi(argv[2]);
  const char* path = argv[argc - 1];
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  const std::size_t chunk = pdos::read_ahead_plan{}.chunk;
  std::atomic<std::int64_t> next{0};
  std::atomic<std::size_t> values{0};
  // The ordered adds: the slots, how many chunks are added, and how many
  // there are (known once a thread reads the end of the file).
  const auto slot_count = static_cast<std::int64_t>(ordered ? 2 * threads + 2 : 0);
  std::vector<std::unique_ptr<ordered_slot>> slots;
  for (std::int64_t k = 0; k < slot_count; ++k)
    slots.push_back(std::make_unique<ordered_slot>(chunk));
  std::atomic<std::int64_t> added{0};
  std::atomic<std::int64_t> chunks{INT64_MAX};
  auto work = [&] {
    // Room as a slot of the read-ahead has it: bytes before the chunk
    // (which the data-line reader may look back into) and after it.
    std::vector<char> bytes(pdos::read_ahead_before + chunk + pdos::read_ahead_after);
    converted own(chunk);
    std::size_t mine = 0;
    for (;;) {
      const std::int64_t i = next.fetch_add(1, std::memory_order_relaxed);
      char* data = bytes.data() + pdos::read_ahead_before;
      // With the byte before the chunk, which tells whether a line starts at it.
      const std::size_t lead = i > 0 ? 1 : 0;
      const std::size_t read =
          read_at(fd, data - lead, chunk + lead,
                  i * static_cast<std::int64_t>(chunk) - static_cast<std::int64_t>(lead));
      if (read <= lead) {
        lower(chunks, i);
        break;
      }
      const std::size_t got = read - lead;
      converted& into = ordered ? slots[static_cast<std::size_t>(i % slot_count)]->c : own;
      // The slot is free once the chunk before in it is added.
      while (ordered && added.load(std::memory_order_acquire) <= i - slot_count) spin_pause();
      pdos::parsed_runs p;
      p.runs = into.runs.data();
      p.run_cap = into.runs.size();
      p.values = into.values.data();
      p.value_cap = into.values.size();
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
      if (ordered) {
        into.run_count = p.run_count;
        slots[static_cast<std::size_t>(i % slot_count)]->filled.store(i, std::memory_order_release);
      }
      if (got < chunk) {
        lower(chunks, i + 1);
        break;
      }
    }
    values += mine;
  };
  // Adds the rows of every run into a table of sums, chunk after chunk,
  // going round the table as a scan goes through the orbitals. Only the
  // ordered adds have one, so that the conversion floor's memory stays its
  // own.
  std::unique_ptr<pdos::sum_table> sums;
  if (ordered) sums = std::make_unique<pdos::sum_table>();
  auto add = [&] {
    int row = 0;
    for (std::int64_t i = 0;; ++i) {
      ordered_slot& sl = *slots[static_cast<std::size_t>(i % slot_count)];
      while (sl.filled.load(std::memory_order_acquire) != i) {
        if (i >= chunks.load(std::memory_order_acquire)) return;
        spin_pause();
      }
      for (std::size_t r = 0; r < sl.c.run_count; ++r) {
        const pdos::line_run& run = sl.c.runs[r];
        const auto items = static_cast<std::size_t>(run.items);
        const double* v = sl.c.values.data() + run.value;
        for (int left = static_cast<int>(run.rows); left > 0;) {
          const int n = std::min(left, pdos::nmax - row);
          pdos::add_spin_rows(sums->data() + row, v, n,
                              std::min(items, std::size_t{pdos::max_spin}), items);
          v += static_cast<std::size_t>(n) * items;
          left -= n;
          row = (row + n) % pdos::nmax;
        }
      }
      added.store(i + 1, std::memory_order_release);
    }
  };
  {
    std::vector<std::jthread> pool;
    if (ordered) pool.emplace_back(add);
    for (int k = 0; k < threads; ++k) pool.emplace_back(work);
  }  // joins them
  ::close(fd);
  if (ordered) {
    double total = 0;
    for (const pdos::spin_row& r : *sums)
      for (double x : r) total += x;
    std::printf("%zu %.17g\n", values.load(), total);
  } else {
    std::printf("%zu\n", values.load());
  }
  return 0;
}
