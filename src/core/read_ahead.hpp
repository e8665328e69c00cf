// Reading a large regular file ahead on worker threads. The workers read
// fixed chunks of the file with pread, one after the other, and an analyser
// records the parsed runs of the lines of each chunk that need no context (where
// runs of lines of numbers stand, and their values). The byte source then
// hands the chunks out in file order, each with its parsed runs, so that the one
// sequential scan reads the same bytes as from read(2) and may use the
// parsed runs where they settle what it would read. A chunk never changes once
// the source has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/cpus.hpp"
#include "core/source.hpp"
#include "core/tables.hpp"

namespace pdos {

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

// The parsed runs of one chunk, in file order. The lines of a chunk that no run
// holds are read as if there were no parsed runs.
struct parsed_runs {
  line_run* runs = nullptr;
  std::size_t run_count = 0;
  std::size_t run_cap = 0;
  double* values = nullptr;
  std::size_t value_count = 0;
  std::size_t value_cap = 0;
};

// What an analyser is given: the chunk bytes [data, data + size), whose
// lines start at first_line (the bytes before it end a line that began in
// the chunk before). read_ahead_before bytes before data and read_ahead_after
// bytes after its end may be read and hold anything.
struct read_ahead_chunk {
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t first_line = 0;
  parsed_runs* parsed = nullptr;  // empty on entry
};
inline constexpr std::size_t read_ahead_before = std::size_t{64} << 10;
inline constexpr std::size_t read_ahead_after = 64;

// Fills c.parsed; runs on a worker thread, several at once.
using line_analyser = void (*)(read_ahead_chunk& c);

// Where the rows of data blocks are added into their sums while the file
// is read ahead: on a thread of their own (the adder), or by the scan.
enum class read_ahead_adds {
  automatic,  // the adder when the process may use a CPU more than the workers and the scan
  adder,
  scan,
};

// How a file is read. Read ahead only when it is a regular file of at
// least `threshold` bytes, there are workers, and something is left after
// the source's first read (whatever the threshold, a file that the first
// read takes whole is read as it comes). The automatic plan goes back to
// reading on one thread when reading ahead does not pay, as measured
// while it runs; a plan with a number of workers keeps them to the end.
struct read_ahead_plan {
  static constexpr int automatic = -1;
  int workers = automatic;  // automatic: automatic_workers(usable_cpus())
  // At most what fits the source's buffer beside the bytes carried over
  // (read_ahead_before). Larger chunks cost fewer hand-overs, but leave fewer
  // slots within the memory of the read-ahead, and fewer chunks for the
  // scan to take from a worker the host holds up: a quarter of a megabyte
  // did best.
  std::size_t chunk = std::size_t{256} << 10;
  std::int64_t threshold = std::int64_t{64} << 20;
  read_ahead_adds adds = read_ahead_adds::automatic;
  std::int64_t sequential_from = -1;  // for tests: reading ahead stops before this chunk
};
inline constexpr int max_read_ahead_workers = 16;
inline constexpr int most_automatic_workers = 8;

// The workers of the automatic plan for a number of usable CPUs, 0 for none.
int automatic_workers(int cpus);

// The number of workers a plan asks for on this machine, 0 for none.
int read_ahead_workers(const read_ahead_plan& plan);

struct read_ahead;
struct read_ahead_deleter {
  void operator()(read_ahead* p) const;  // stops and joins the workers
};
using read_ahead_ptr = std::unique_ptr<read_ahead, read_ahead_deleter>;

// The parsed runs of the chunk in a source's buffer, as the reader passes
// them.
struct buffer_runs {
  parsed_runs* parsed = nullptr;  // those of the chunk in the buffer, if any
  std::size_t base = 0;           // where that chunk starts in the buffer
  std::size_t next = 0;           // the first of its runs not yet passed
};

// The provider of a source read ahead: it hands out the chunks the workers
// read, in file order, each with its parsed runs, and goes back to read(2)
// on its descriptor once reading ahead stops.
struct read_ahead_source final : byte_provider {
  descriptor_reader plain;  // the descriptor, and the buffer of read(2)
  read_ahead_ptr ahead;     // the workers, while reading ahead
  read_ahead_ptr retired;   // a read-ahead stopped early, its workers ending: joined when it goes
  buffer_runs runs;

  // Carries the unconsumed bytes into the next chunk, or goes back to
  // read(2) from where it stands.
  bool refill(source& s) override;
  // Stops reading ahead (the rest is read as it comes).
  std::string finish(source& s) override;
  std::int64_t offset() const override;
  read_ahead_source* reading_ahead() override { return this; }

  // The parsed runs of the chunk in the buffer; nullptr when there are none.
  buffer_runs* runs_in_buffer() { return runs.parsed != nullptr ? &runs : nullptr; }
};

// The read-ahead provider of s, if s is read ahead.
inline read_ahead_source* reading_ahead(source& s) {
  return s.provider ? s.provider->reading_ahead() : nullptr;
}

// Starts the workers on s (a source over a descriptor, as open_file_source
// leaves a file that is not compressed) when the plan and the file allow;
// otherwise s stays as it is. Failing to allocate or to start a thread
// leaves s sequential as well.
void start_read_ahead(source& s, const read_ahead_plan& plan, line_analyser analyse);

// Stops reading ahead; s goes on through read(2), exactly where it stands.
// Every add asked for before is done first.
void stop_read_ahead(source& s);

// How long the values handed to add_in_order stay as they are.
enum class values_life {
  until_return,      // only until the call returns (they are copied when needed)
  while_read_ahead,  // at least while the source holds the chunk it reads now
};
inline constexpr std::size_t most_copied_values = 1024;

// Adds rows rows of values (row k at values[k * stride], nspin of them)
// into sums[0 .. rows), as add_spin_rows does. A source read ahead with a
// CPU to spare does it on a thread of its own, later but in the order of
// the calls, one after the other; otherwise it is done here and now.
void add_in_order(source& s, spin_row* sums, const double* values, int rows, int nspin, int stride,
                  values_life life);

// Waits until every add asked for on s is done, so that the sums may be read.
void finish_adds(source& s);

}  // namespace pdos
