// Reading a large regular file ahead on worker threads. The workers read
// fixed chunks of the file with pread, one after the other, and an analyser
// records the parsed runs of the lines of each chunk that need no context (where
// runs of lines of numbers stand, and their values). The byte source then
// hands the chunks out in file order, each with its parsed runs, so that the one
// sequential scan reads the same bytes as from read(2) and may use the
// parsed runs where they settle what it would read. The bytes of a chunk
// never change once the source has it; its parsed runs are the reader's to
// use up (the reader moves a run's start past the rows it has taken). The
// slot of a chunk, its bytes and parsed values, is given back for a later
// chunk once the source has passed it and no hold on it is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/cpus.hpp"
#include "source/source.hpp"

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

// Where the scan adds the rows of data blocks into their sums while the
// file is read ahead: on a thread of its own (the adder), or itself. The
// read-ahead adds nothing; the plan carries the choice to the scan, which
// asks for it with read_ahead_running.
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
  // For tests: the scan reads every late_every-th chunk itself, as it does
  // one whose worker is late (0: only those).
  std::int64_t late_every = 0;
  // For tests: the scan waits for every chunk a worker has begun, however
  // long it takes, as it does once too many chunks have come late.
  bool waits_for_workers = false;
  bool slot_table_fails = false;  // for tests: allocating the slot table throws bad_alloc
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
  // A read-ahead stopped: its workers ending (joined by finish, or when it
  // goes), the room of its chunks kept for the holds on them.
  read_ahead_ptr retired;
  buffer_runs runs;

  // Carries the unconsumed bytes into the next chunk, or goes back to
  // read(2) from where it stands.
  bool refill(source& s) override;
  // Stops reading ahead (the rest is read as it comes); the workers end
  // here.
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
// otherwise s stays as it is. A failed allocation of the read-ahead's
// tables throws std::bad_alloc, as any allocation of the run does; when the
// mapping of the chunks' room or a thread cannot be had, s stays
// sequential.
void start_read_ahead(source& s, const read_ahead_plan& plan, line_analyser analyse);

// Stops reading ahead; s goes on through read(2), exactly where it stands.
// The workers end here; the room of the chunks stays until the source goes
// or is opened anew, so that holds on them may be released after this.
void stop_read_ahead(source& s);

// What a read-ahead runs with: its workers as planned (0 when s does not
// read ahead), the CPUs the process may use, and the plan's choice of where
// the rows are added.
struct read_ahead_threads {
  int workers = 0;
  int cpus = 1;
  read_ahead_adds adds = read_ahead_adds::automatic;
};
read_ahead_threads read_ahead_running(const source& s);

// A hold on the slot of one chunk: its bytes and parsed values stay as they
// are, even once the source has passed the chunk, until the hold is
// released. A hold with no read-ahead holds nothing.
struct chunk_hold {
  read_ahead* ahead = nullptr;
  std::int64_t chunk = -1;
};

// A hold on the chunk the source reads now when [values, values + n) lies
// within its parsed values; an empty hold when the values are anywhere
// else (or s does not read ahead), which then stay only as long as their
// owner keeps them. Called on the source's thread.
chunk_hold hold_parsed_values(source& s, const double* values, std::size_t n);

// Ends a hold, on any thread; nothing for an empty hold. Every hold is
// released before the source goes or is opened anew.
void release(const chunk_hold& h);

// Who lets go of the chunks the source passes: by default the source
// itself, at once. A thread that works from held chunks (the adder) may
// take instead the hold on each chunk the source passes and release it
// after the work it was given before, so that the source's thread does not
// wake the workers that wait for the slot. Set and cleared on the source's
// thread; take runs on it, at each chunk passed.
struct passed_chunks {
  void (*take)(void* ctx, const chunk_hold& h) = nullptr;
  void* ctx = nullptr;
};
void hand_over_passed_chunks(source& s, passed_chunks to);

}  // namespace pdos
