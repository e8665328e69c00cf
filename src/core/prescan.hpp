// Reading a large regular file ahead on worker threads. The workers read
// fixed chunks of the file with pread, one after the other, and an analyser
// records facts about the lines of each chunk that need no context (where
// runs of lines of numbers stand, and their values). The byte source then
// hands the chunks out in file order, each with its facts, so that the one
// sequential scan reads the same bytes as from read(2) and may use the
// facts where they settle what it would read. A chunk never changes once
// the source has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pdos {

struct source;

// A stretch of whole lines of a chunk, one after the other, each beginning
// with (at least) `items` numbers of the common form, as the data-line
// reader takes them: their values, line after line, are
// values[value .. value + rows * items).
struct line_run {
  std::uint32_t start = 0;  // offset in the chunk of the first line
  std::uint32_t end = 0;    // offset right after the line end of the last line
  std::uint32_t rows = 0;
  std::uint32_t value = 0;
  std::int32_t items = 0;
};

// The facts of one chunk, in file order. The lines of a chunk that no run
// holds are read as if there were no facts.
struct chunk_facts {
  line_run* runs = nullptr;
  std::size_t run_count = 0;
  std::size_t run_cap = 0;
  double* values = nullptr;
  std::size_t value_count = 0;
  std::size_t value_cap = 0;
};

// What an analyser is given: the chunk bytes [data, data + size), whose
// lines start at first_line (the bytes before it end a line that began in
// the chunk before). prescan_before bytes before data and prescan_after
// bytes after its end may be read and hold anything.
struct prescan_chunk {
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t first_line = 0;
  chunk_facts* facts = nullptr;  // empty on entry
};
inline constexpr std::size_t prescan_before = std::size_t{64} << 10;
inline constexpr std::size_t prescan_after = 64;

// Fills c.facts; runs on a worker thread, several at once.
using line_analyser = void (*)(prescan_chunk& c);

// How a file is read. Read ahead only when it is a regular file of at
// least `threshold` bytes, there are workers, and something is left after
// the source's first buffer (whatever the threshold, a file that fits in
// it is read as it comes).
struct prescan_plan {
  static constexpr int automatic = -1;
  int workers = automatic;  // automatic: one per CPU this process may use (1 CPU: none)
  std::size_t chunk = std::size_t{256} << 10;
  std::int64_t threshold = std::int64_t{64} << 20;
};
inline constexpr int max_prescan_workers = 16;

// The CPUs this process may run on: its affinity mask, narrowed by the CPU
// quota of its control group (cgroup v2 cpu.max, or v1 cfs quota). At least 1.
int usable_cpus();

// The number of workers a plan asks for on this machine, 0 for none.
int prescan_workers(const prescan_plan& plan);

struct prescan;
struct prescan_deleter {
  void operator()(prescan* p) const;  // stops and joins the workers
};
using prescan_ptr = std::unique_ptr<prescan, prescan_deleter>;

// Starts the workers on s (a source over a descriptor, as open_fd_source
// leaves it) when the plan and the file allow; otherwise s stays as it is.
// Failing to allocate or to start a thread leaves s sequential as well.
void start_prescan(source& s, const prescan_plan& plan, line_analyser analyse);

// The fill of a source that reads ahead: carries the unconsumed bytes into
// the next chunk, or goes back to read(2) from where it stands.
bool prescan_fill(source& s);

// The file offset right after the bytes a source has read so far, as
// lseek(2) tells it without reading ahead; -1 when unknown.
std::int64_t read_offset(const source& s);

// Stops reading ahead; s goes on through read(2), exactly where it stands.
void prescan_stop(source& s);

}  // namespace pdos
