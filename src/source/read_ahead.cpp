#include "source/read_ahead.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/cpus.hpp"
#include "source/huge_pages.hpp"
#include "source/source.hpp"
#include "threads/ordered_slots.hpp"
#include "threads/start_thread.hpp"

namespace pdos {

namespace {

// What the ring holds of one chunk: the room it was read and parsed into
// (see chunk_room), and what came of it. Chunk i is in slot i % count of
// the ring.
struct read_ahead_slot {
  // The room's bytes: the chunk itself, with read_ahead_before bytes before
  // it (where the source puts the unconsumed bytes of the chunk before) and
  // read_ahead_after bytes after it, in read_ahead_before + page_align +
  // chunk + read_ahead_after bytes...
  char* mem = nullptr;
  parsed_runs parsed;    // ...and its parsed runs
  std::size_t size = 0;  // bytes of the chunk read
  // Every byte of the chunk: neither the end of the file nor an error came first.
  bool all_read = false;
  std::int64_t cpu_ns = 0;  // the CPU time its reading and analysing took
  bool by_scan = false;     // the scan read and analysed it, ahead of its turn
};

// The memory a chunk is read and parsed into. Each worker, and the scan
// when it reads chunks ahead, has rooms of its own, which it alone fills
// again: what it wrote last is still in its own caches. A room is taken
// for a chunk when the chunk's slot is, and is free again once that slot
// is (the chunk given back and every hold on it released). Rooms passed
// from producer to producer as the ring's slots are (slot i % count for
// chunk i) were read by one core and written by another at every turn:
// eight threads converting a 200 MB file so took 52 ms, against 34 ms
// with two rooms each.
struct chunk_room {
  char* mem = nullptr;
  double* values = nullptr;
  line_run* runs = nullptr;
  std::int64_t chunk = -1;  // the chunk it holds or held last, -1: none yet
};

// The rooms: the bytes of the workers' chunks in one mapping in huge pages
// where the system gives them (they take far fewer faults to fill and far
// less time to give back than small pages), the scan's in another of small
// pages; their parsed runs in a third, of small pages, of which only those
// a chunk's lines need become resident.
constexpr std::size_t most_slot_memory = std::size_t{12} << 20;

}  // namespace

struct read_ahead {
  int fd = -1;  // a duplicate of the source's descriptor, so that closing that one harms nothing
  std::int64_t base = 0;  // file offset of chunk 0
  std::int64_t file_size = 0;
  std::size_t chunk = 0;
  std::int64_t chunks = 0;
  line_analyser analyse = nullptr;
  int workers = 0;  // as the plan asks for them
  int cpus = 1;     // the CPUs the process could use when it started (those left, automatic)
  read_ahead_adds adds = read_ahead_adds::automatic;
  // From the workers to the source, chunk after chunk.
  std::unique_ptr<ordered_slots<read_ahead_slot>> slots;
  // rooms_each rooms for each worker, in the order of the workers, and as
  // many for the scan after them; their memory in a few blocks, which are
  // given back at once.
  std::vector<chunk_room> rooms;
  std::size_t rooms_each = 0;
  huge_page_memory mem;
  huge_page_memory scan_mem;
  huge_page_memory parsed_mem;
  // Where every chunk starts in its pages: as in the file, for the fastest copy.
  std::size_t lead = 0;

  std::jthread first_worker;  // the worker that starts the others and joins them

  // The source's side, touched by its thread only.
  std::int64_t current = -1;          // the chunk in the buffer, -1: the source's own buffer
  std::int64_t end_offset = 0;        // file offset of the byte after the buffer's last
  bool short_chunk = false;           // the current chunk ended early
  std::int64_t sequential_from = -1;  // the chunk before which reading ahead stops, -1: none
  std::int64_t late_every = 0;        // as the plan says
  bool waits_for_workers = false;     // as the plan says
  passed_chunks passed;               // who releases the chunks the source passes
  // A chunk whose worker is late is read by the scan itself, into a room
  // of its own outside the ring (the worker may still be writing into the
  // slot); its slot is given back once the worker has published it.
  read_ahead_slot own;
  bool current_own = false;        // the chunk in the buffer is in `own`
  std::vector<std::int64_t> late;  // chunks read so, whose slots are not given back yet
  std::int64_t worker_ns = 0;      // the CPU time of the chunks the workers converted...
  std::int64_t worker_chunks = 0;  // ...and their number

  // Whether reading ahead pays, measured as it runs over windows of chunks
  // (see still_pays).
  bool measured = false;  // read sequentially when it does not pay
  std::int64_t window_chunks = 0;
  int losing = 0;                   // windows in a row that did not pay
  std::int64_t window_wall_ns = 0;  // the steady clock at the window's start
  std::int64_t window_cpu_ns = 0;   // the scan's CPU time then
  std::int64_t wait_ns = 0;         // the scan's time waiting for chunks, in the window
  std::int64_t wait_cpu_ns = 0;     // its CPU time then, looking for them
  std::int64_t won_ns = 0;          // the workers' CPU time for the chunks they converted
};

namespace {

char* chunk_data(const read_ahead& p, const read_ahead_slot& sl) {
  return sl.mem + read_ahead_before + p.lead;
}

// The CPU time of the calling thread, in nanoseconds.
std::int64_t thread_cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t chunk_start(const read_ahead& p, std::int64_t i) {
  return p.base + i * static_cast<std::int64_t>(p.chunk);
}

// The bytes of chunk i, as many as the file has.
std::size_t chunk_bytes(const read_ahead& p, std::int64_t i) {
  return static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(p.chunk), p.file_size - chunk_start(p, i)));
}

// Reads up to `total` bytes of the file from offset `from` into `into`;
// returns how many came before the end of the file or an error (which
// read(2) then meets itself).
std::size_t read_range(int fd, char* into, std::int64_t from, std::size_t total) {
  std::size_t got = 0;
  while (got < total) {
    ssize_t n =
        ::pread(fd, into + got, total - got, static_cast<off_t>(from) + static_cast<off_t>(got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return got;
}

void read_chunk(read_ahead& p, std::int64_t i, read_ahead_slot& sl) {
  const std::int64_t start = chunk_start(p, i);
  const std::size_t want = chunk_bytes(p, i);
  // The byte before the chunk too, which tells whether a line starts at it.
  std::size_t lead = start > 0 ? 1 : 0;
  std::size_t total = want + lead;
  std::size_t got =
      read_range(p.fd, chunk_data(p, sl) - lead, start - static_cast<std::int64_t>(lead), total);
  sl.size = got > lead ? got - lead : 0;
  sl.all_read = got == total;
  sl.parsed.run_count = 0;
  sl.parsed.value_count = 0;
  if (sl.size == 0) return;
  const char* data = chunk_data(p, sl);
  std::size_t first = 0;
  if (lead == 1 && data[-1] != '\n') {
    const void* nl = std::memchr(data, '\n', sl.size);
    first =
        nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1 : sl.size;
  }
  read_ahead_chunk c{data, sl.size, first, &sl.parsed};
  p.analyse(c);
}

// Reads and analyses chunk i into sl, whoever took it, and notes what it cost.
void convert(read_ahead& p, std::int64_t i, read_ahead_slot& sl) {
  const std::int64_t before = thread_cpu_ns();
  try {
    read_chunk(p, i, sl);
  } catch (...) {
    sl.size = 0;  // the source reads on from here itself
  }
  sl.cpu_ns = thread_cpu_ns() - before;
  sl.by_scan = false;
}

// The rooms of producer k (worker k, or the scan as producer p.workers).
chunk_room* rooms_of(read_ahead& p, int k) {
  return p.rooms.data() + static_cast<std::size_t>(k) * p.rooms_each;
}

// A free room of producer k, or nullptr when each holds a chunk still in use.
chunk_room* free_room(read_ahead& p, int k) {
  chunk_room* r = rooms_of(p, k);
  for (std::size_t n = 0; n < p.rooms_each; ++n) {
    if (r[n].chunk < 0 || p.slots->freed(r[n].chunk)) return &r[n];
  }
  return nullptr;
}

// Puts chunk i, whose slot sl was just taken, into room r.
void move_in(read_ahead_slot& sl, chunk_room& r, std::int64_t i) {
  r.chunk = i;
  sl.mem = r.mem;
  sl.parsed.values = r.values;
  sl.parsed.runs = r.runs;
}

// How long a worker looks for a room of its own to be freed before it
// sleeps until one is: about what a chunk takes a worker. The chunk it
// waits for is usually let go of within that, and a sleep and a wake-up
// cost up to a tenth of a millisecond; sleeping at once made reading with
// eight workers some 10 % slower than looking first.
constexpr std::chrono::microseconds room_poll{1000};

// Worker k's free room, once there is one: it waits for the room of its
// oldest chunk. The chunks in its rooms come before the one it has taken
// now (it claims them in order), so the scan takes them first and lets go
// of all but its current chunk without waiting for this worker; with two
// rooms at least, one is freed. nullptr when the ring stopped first.
chunk_room* wait_room(read_ahead& p, int k) {
  for (;;) {
    if (chunk_room* r = free_room(p, k)) return r;
    chunk_room* r = rooms_of(p, k);
    const chunk_room* oldest = std::min_element(
        r, r + p.rooms_each,
        [](const chunk_room& a, const chunk_room& b) { return a.chunk < b.chunk; });
    if (!p.slots->wait_freed(oldest->chunk, room_poll)) return nullptr;
  }
}

void work(read_ahead& p, int k) {
  ordered_slots<read_ahead_slot>& slots = *p.slots;
  for (;;) {
    const std::int64_t i = slots.claim();
    if (i >= p.chunks) return;
    // The slot is free once the source has given back the chunk it held.
    if (!slots.take(i)) {
      if (slots.stopped()) return;
      continue;
    }
    chunk_room* r = wait_room(p, k);
    if (r == nullptr) return;  // stopped
    move_in(slots[i], *r, i);
    convert(p, i, slots[i]);
    slots.publish(i);
  }
}

// The first worker: starts the others, then works as they do, and joins
// them once it ends. Starting a thread takes a while (up to a millisecond
// each on a busy machine), and the scan goes on meanwhile; the first chunks
// go to the workers already there. A stop ends the starting too, and every
// wait of the workers.
void first_work(const std::stop_token& stop, read_ahead& p, int workers) {
  std::stop_callback on_stop(stop, [&p] { p.slots->stop(); });
  std::vector<std::jthread> others;
  try {
    others.reserve(static_cast<std::size_t>(workers));
    for (int k = 1; k < workers && !stop.stop_requested(); ++k) {
      others.push_back(start_thread(work, std::ref(p), k));
    }
  } catch (const std::exception&) {
    // A thread that cannot be started, or no room to keep it: the chunks go
    // to the workers there are.
  }
  work(p, 0);
  // The others are joined as `others` goes.
}

// Back to read(2): the unconsumed bytes go to the front of the source's own
// buffer and the descriptor is set to the byte after them. The workers are
// told to stop and end on their own, each after the chunk it has; they are
// joined when the source goes or stops reading ahead, so the scan never
// waits here for one that the host holds up.
void to_sequential(read_ahead_source& ra, source& s) {
  read_ahead& p = *ra.ahead;
  std::size_t tail = s.end - s.pos;
  std::memmove(ra.plain.storage.get(), s.buf + s.pos, tail);
  s.buf = ra.plain.storage.get();
  s.pos = 0;
  s.end = tail;
  ra.runs.parsed = nullptr;
  std::int64_t at = p.end_offset;
  p.first_worker.request_stop();
  ra.retired = std::move(ra.ahead);
  if (::lseek(ra.plain.fd, static_cast<off_t>(at), SEEK_SET) < 0) s.error = errno;
  ra.plain.next_offset = at;
}

}  // namespace

namespace {

// Stops the workers and joins them; the descriptor they read closes.
void end_workers(read_ahead& p) {
  if (p.first_worker.joinable()) {
    p.first_worker.request_stop();
    p.first_worker.join();
  }
  if (p.fd >= 0) ::close(p.fd);
  p.fd = -1;
}

}  // namespace

void read_ahead_deleter::operator()(read_ahead* p) const {
  end_workers(*p);
  delete p;
}

int automatic_workers(int cpus) {
  if (cpus <= 1) return 0;
  // Two CPUs take one worker beside the scan, which converts chunks ahead
  // itself while it would wait: two workers made three threads share the
  // two CPUs, and a 200 MB file took some 6 % longer (beside busy
  // processes some 8 %). Three take two, the scan having a CPU of its own
  // (one worker there was a third slower); from four on, the adder has one
  // too. Beyond eight, workers only wait for the scan and the adder, and
  // slow the others down.
  if (cpus == 2) return 1;
  if (cpus == 3) return 2;
  return std::min(cpus - 2, most_automatic_workers);
}

namespace {

int plan_workers(const read_ahead_plan& plan, int cpus) {
  if (plan.workers == read_ahead_plan::automatic) return automatic_workers(cpus);
  return std::clamp(plan.workers, 0, max_read_ahead_workers);
}

}  // namespace

int read_ahead_workers(const read_ahead_plan& plan) { return plan_workers(plan, usable_cpus()); }

void start_read_ahead(source& s, const read_ahead_plan& plan, line_analyser analyse) {
  // Only a plain descriptor whose reads are in its own buffer.
  auto* plain = dynamic_cast<descriptor_reader*>(s.provider.get());
  if (plain == nullptr || plain->fd < 0 || !plain->storage || s.buf != plain->storage.get()) return;
  if (plain->cap <= read_ahead_before) return;
  // The automatic plan counts only the CPUs that other processes leave.
  const int cpus =
      plan.workers == read_ahead_plan::automatic ? cpus_left(usable_cpus()) : usable_cpus();
  const int workers = plan_workers(plan, cpus);
  if (workers <= 0) return;
  struct stat info {};
  if (::fstat(plain->fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  off_t at = ::lseek(plain->fd, 0, SEEK_CUR);
  if (at < 0 || info.st_size < plan.threshold || info.st_size <= at) return;

  std::unique_ptr<read_ahead, read_ahead_deleter> p(new read_ahead);
  p->base = at;
  p->end_offset = at;
  p->file_size = info.st_size;
  // The unconsumed bytes and a chunk always fit the source's own buffer,
  // so that going back to read(2) can never lose a byte.
  p->chunk = std::clamp<std::size_t>(plan.chunk, 1, plain->cap - read_ahead_before);
  if (p->chunk >= 2 * page_align) p->chunk -= p->chunk % page_align;
  // Chunk numbers stay below the ring's most items, whatever the file and
  // the plan.
  constexpr std::int64_t most_chunks = most_ordered_items;
  const std::int64_t bytes = p->file_size - p->base;
  if (static_cast<std::int64_t>(p->chunk) < (bytes + most_chunks - 1) / most_chunks) {
    p->chunk = static_cast<std::size_t>((bytes + most_chunks - 1) / most_chunks);
  }
  auto chunk = static_cast<std::int64_t>(p->chunk);
  p->chunks = (bytes + chunk - 1) / chunk;
  p->analyse = analyse;
  p->workers = workers;
  p->cpus = cpus;
  p->adds = plan.adds;
  p->sequential_from = plan.sequential_from;
  p->late_every = plan.late_every;
  p->waits_for_workers = plan.waits_for_workers;
  p->measured = plan.workers == read_ahead_plan::automatic;
  p->lead = static_cast<std::size_t>(p->base) % page_align;
  // Room for the values of the usual data lines; a chunk of shorter lines
  // keeps parsed runs for its first part only. Each part of a slot starts
  // on a page of its own.
  std::size_t runs = std::max<std::size_t>(16, p->chunk / 128);
  std::size_t values = std::max<std::size_t>(64, p->chunk * 3 / 32);
  auto pages = [](std::size_t n) { return (n + page_align - 1) / page_align * page_align; };
  const std::size_t bytes_size =
      pages(read_ahead_before + page_align + p->chunk + read_ahead_after);
  const std::size_t values_size = pages(values * sizeof(double));
  const std::size_t runs_size = pages(runs * sizeof(line_run));
  const std::size_t parsed_size = values_size + runs_size;
  const std::size_t slot_size = bytes_size + parsed_size;
  // Four slots for each worker, and two more, within most_slot_memory
  // (eight workers get 21). A slot goes from its worker to the scan, which
  // takes the chunks in file order, and then to the adder, which lets go
  // of it some chunks behind the scan; each hand-over may wait for a
  // thread to wake. While one worker is held up (the host has taken its
  // CPU for a while), the others still have free slots to read ahead into,
  // and the scan reads itself the chunks that no worker has begun. There
  // are at least three slots.
  const auto slot_count = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(most_slot_memory / slot_size), 3, 4 * std::int64_t{workers} + 2);
  // The rooms within the same memory, as many for each producer (the
  // workers and the scan): two each for eight workers, up to four for
  // fewer. Two at least, so that a worker always has one that the scan
  // lets go of (see wait_room); with eight workers, two did better than
  // three or four, which the workers' caches hold less of.
  const std::size_t producers = static_cast<std::size_t>(workers) + 1;
  p->rooms_each = std::clamp<std::size_t>(most_slot_memory / (slot_size * producers), 2, 4);
  const std::size_t room_count = p->rooms_each * producers;
  if (plan.slot_table_fails) throw std::bad_alloc();
  p->slots = std::make_unique<ordered_slots<read_ahead_slot>>(slot_count);
  p->rooms.resize(room_count);
  // The scan's rooms, and the bytes of one more chunk, its own, in small
  // pages: the scan is the one thread that every other waits for, and
  // clearing a huge page as it first wrote into one cost it some 6 ms of
  // its CPU time in a 50 ms read with eight workers.
  const std::size_t worker_rooms = room_count - p->rooms_each;
  p->mem = map_huge_pages(bytes_size * worker_rooms, page_size::huge);
  p->scan_mem = map_huge_pages(bytes_size * (p->rooms_each + 1), page_size::small);
  p->parsed_mem = map_huge_pages(parsed_size * room_count, page_size::small);
  if (!p->mem || !p->scan_mem || !p->parsed_mem) return;  // read as without workers
  for (std::size_t k = 0; k < room_count; ++k) {
    chunk_room& r = p->rooms[k];
    r.mem = k < worker_rooms ? p->mem.get() + k * bytes_size
                             : p->scan_mem.get() + (k - worker_rooms) * bytes_size;
    char* runs_at = p->parsed_mem.get() + k * parsed_size;
    r.values = reinterpret_cast<double*>(runs_at);
    r.runs = reinterpret_cast<line_run*>(runs_at + values_size);
  }
  for (std::int64_t k = 0; k < slot_count; ++k) {
    read_ahead_slot& sl = (*p->slots)[k];
    sl.parsed.value_cap = values;
    sl.parsed.run_cap = runs;
  }
  p->own.mem = p->scan_mem.get() + p->rooms_each * bytes_size;
  // Every slot may be late at once, some twice; beyond this the scan waits.
  p->late.reserve(2 * static_cast<std::size_t>(slot_count));
  p->fd = ::fcntl(plain->fd, F_DUPFD_CLOEXEC, 0);
  if (p->fd < 0) return;
  try {
    p->first_worker = start_thread(first_work, std::ref(*p), workers);
  } catch (const std::system_error&) {
    return;  // no workers: read as it comes
  }
  auto ra = std::make_unique<read_ahead_source>();
  ra->plain.fd = plain->fd;
  ra->plain.storage = std::move(plain->storage);
  ra->plain.cap = plain->cap;
  ra->ahead = std::move(p);
  s.provider = std::move(ra);
}

namespace {

// The chunks in one window of the measure.
constexpr std::int64_t measure_window = 32;

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The scan's wait for a chunk: its wall time, and the CPU time the scan
// spent looking for the chunk meanwhile.
struct waited {
  std::int64_t wall_ns = 0;
  std::int64_t cpu_ns = 0;
};

// Whether reading ahead still pays after chunk i, which the scan waited
// `w` for (nothing when it was there, or the scan converted it itself),
// and whose conversion took a worker won_ns of CPU time (0 when the scan
// did it). Over a window of chunks, the scan's CPU time (its own work and
// the chunks it converted, not its looking for chunks) and the workers'
// for theirs add up to what reading the window as it comes would take one
// thread, which would run at the pace the host gives the scan: its CPU
// time over the wall time it did not wait. Reading ahead pays while the
// window's wall time stays below nineteen twentieths of that; it stops
// after two windows in a row that did not pay (one alone may be a worker
// held up for a moment). The first two windows are left out (the workers
// are starting). A chunk whose worker was late, which the scan read
// itself, counts as the scan's: its wait and its CPU time.
bool still_pays(read_ahead& p, std::int64_t i, waited w, std::int64_t won_ns) {
  if (p.window_chunks == 0) {
    p.window_wall_ns = steady_ns() - w.wall_ns;
    p.window_cpu_ns = thread_cpu_ns() - w.cpu_ns;
  }
  p.wait_ns += w.wall_ns;
  p.wait_cpu_ns += w.cpu_ns;
  p.won_ns += won_ns;
  if (++p.window_chunks < measure_window) return true;
  const auto wall = static_cast<double>(steady_ns() - p.window_wall_ns);
  const auto cpu = static_cast<double>(thread_cpu_ns() - p.window_cpu_ns - p.wait_cpu_ns);
  const double ran = std::max(wall - static_cast<double>(p.wait_ns), 1.0);
  const double alone = (cpu + static_cast<double>(p.won_ns)) * ran / std::max(cpu, 1.0);
  const bool paid = i < 2 * measure_window || wall * 20 < alone * 19;
  p.losing = paid ? 0 : p.losing + 1;
  p.window_chunks = 0;
  p.wait_ns = 0;
  p.wait_cpu_ns = 0;
  p.won_ns = 0;
  return p.losing < 2;
}

// The most workers beside which the scan converts chunks ahead while it
// waits. Beside a few (on two to five CPUs) its own CPU is a large part of
// what converts, and waiting leaves it idle; beside more, a chunk it
// converts (some ten times its own work on a chunk) holds up the chunks
// after it, which the workers would have ready sooner: with eight workers
// a 2 GB file took 0.23 s against 0.19 s.
constexpr int most_workers_beside_converting_scan = 3;

// The CPU time a worker spent on the published chunk of sl, 0 when the scan
// read it ahead itself (its time is the scan's).
std::int64_t worker_cost(const read_ahead_slot& sl) { return sl.by_scan ? 0 : sl.cpu_ns; }

// While chunk i is with its worker: the scan reads and analyses the first
// chunk after it that no worker has begun and whose slot is free, into a
// free room of its own, and publishes it as a worker would; the worker that
// claims it later passes it over. False when there is no such chunk or no
// such room.
bool convert_ahead(read_ahead& p, std::int64_t i) {
  ordered_slots<read_ahead_slot>& slots = *p.slots;
  chunk_room* r = free_room(p, p.workers);
  if (r == nullptr) return false;
  const std::int64_t end = std::min(p.chunks, i + slots.count());
  std::int64_t k = std::max(slots.unclaimed(), i + 1);
  while (k < end && !slots.take_first(k)) ++k;
  if (k >= end) return false;
  move_in(slots[k], *r, k);
  convert(p, k, slots[k]);
  slots[k].by_scan = true;
  slots.publish(k);
  return true;
}

// How long the scan waits for a chunk a worker has begun before it reads
// the chunk itself: twice what a chunk has cost a worker so far, on
// average (a worker that runs is done well within it; one the host has
// stopped may be away for milliseconds), and a fifth of a millisecond
// before the first.
std::chrono::nanoseconds patience(const read_ahead& p) {
  if (p.worker_chunks == 0) return std::chrono::microseconds(200);
  return std::chrono::nanoseconds(2 * p.worker_ns / p.worker_chunks);
}

// Where the scan finds the chunk it reads next.
enum class chunk_from {
  slot,  // its slot, which a worker or the scan filled
  own,   // none yet: the scan reads it itself, into its own room
  none,  // nowhere: reading ahead stops here
};

// Chunk i, converted by a worker, is in its slot, which the scan waited
// `w` for.
chunk_from from_worker(read_ahead& p, std::int64_t i, waited w = {}) {
  const read_ahead_slot& sl = (*p.slots)[i];
  if (!sl.by_scan) {
    p.worker_ns += sl.cpu_ns;
    ++p.worker_chunks;
  }
  return !p.measured || still_pays(p, i, w, worker_cost(sl)) ? chunk_from::slot : chunk_from::none;
}

// The wait that began at wall time t and the scan's CPU time cpu_ns; its
// CPU time only where the plan measures.
waited since(const read_ahead& p, std::int64_t t, std::int64_t cpu_ns) {
  return {steady_ns() - t, p.measured ? thread_cpu_ns() - cpu_ns : 0};
}

// Gets chunk i: from its worker, or, when no worker has begun it, read and
// analysed by the scan itself into its slot rather than waiting for one
// the host holds up; while a worker has it, the scan reads chunks further
// on, beside a few workers, and then waits for it a while (see patience),
// after which it reads the chunk itself as it comes.
chunk_from take_chunk(read_ahead& p, std::int64_t i) {
  ordered_slots<read_ahead_slot>& slots = *p.slots;
  if (p.late_every > 0 && i % p.late_every == p.late_every - 1 &&
      p.late.size() < p.late.capacity()) {
    return chunk_from::own;
  }
  if (slots.ready(i)) return from_worker(p, i);
  // A chunk no worker has begun is read into a room of the scan's own; with
  // none free, the scan waits for a worker after all, or reads the chunk as
  // it comes.
  chunk_room* r = free_room(p, p.workers);
  if (r != nullptr && slots.take_first(i)) {
    move_in(slots[i], *r, i);
    convert(p, i, slots[i]);
    return !p.measured || still_pays(p, i, {}, 0) ? chunk_from::slot : chunk_from::none;
  }
  while (p.workers <= most_workers_beside_converting_scan && !slots.ready(i) &&
         convert_ahead(p, i)) {
  }
  if (slots.ready(i)) return from_worker(p, i);
  const std::int64_t entered = steady_ns();
  const std::int64_t entered_cpu = p.measured ? thread_cpu_ns() : 0;
  // Too many late chunks: the workers are away. The automatic plan reads
  // on as it comes; a plan with a number of workers waits for them.
  const bool room_for_late = p.late.size() < p.late.capacity();
  if (!room_for_late && p.measured) return chunk_from::none;
  if (room_for_late && !p.waits_for_workers) {
    switch (slots.wait_for(i, patience(p))) {
      case ordered_slots<read_ahead_slot>::wait_result::ready:
        return from_worker(p, i, since(p, entered, entered_cpu));
      case ordered_slots<read_ahead_slot>::wait_result::stopped: return chunk_from::none;
      case ordered_slots<read_ahead_slot>::wait_result::late:
        return !p.measured || still_pays(p, i, since(p, entered, entered_cpu), 0)
                   ? chunk_from::own
                   : chunk_from::none;
    }
  }
  // The late chunks are all there first, and given back: a late chunk in
  // the slot of chunk i would keep its worker waiting for the slot.
  for (const std::int64_t j : p.late) {
    if (!slots.wait(j)) return chunk_from::none;
    slots.give_back(j);
  }
  p.late.clear();
  if (!slots.wait(i)) return chunk_from::none;
  return from_worker(p, i, since(p, entered, entered_cpu));
}

// Gives back the slots of the late chunks whose workers have published them.
void give_back_late(read_ahead& p) {
  std::size_t kept = 0;
  for (const std::int64_t j : p.late) {
    if (p.slots->ready(j)) {
      p.slots->give_back(j);
    } else {
      p.late[kept++] = j;
    }
  }
  p.late.resize(kept);
}

// Lets go of the chunk in the buffer, once its unconsumed bytes are
// elsewhere: its slot goes back once the holds on its parsed values are
// released too.
void pass_current(read_ahead& p) {
  if (p.current < 0 || p.current_own) return;
  if (p.passed.take != nullptr) {
    p.slots->hold(p.current);
    p.passed.take(p.passed.ctx, {&p, p.current});
  }
  p.slots->give_back(p.current);
}

}  // namespace

bool read_ahead_source::refill(source& s) {
  if (!ahead) return plain.refill(s);
  read_ahead& p = *ahead;
  std::size_t tail = s.end - s.pos;
  if (tail >= plain.cap) return false;  // the source's own buffer could hold no more
  std::int64_t next = p.current + 1;
  if (!p.late.empty()) give_back_late(p);
  const chunk_from from =
      tail > read_ahead_before || next >= p.chunks || p.short_chunk || next == p.sequential_from
          ? chunk_from::none
          : take_chunk(p, next);
  if (from == chunk_from::none || (from == chunk_from::slot && (*p.slots)[next].size == 0)) {
    to_sequential(*this, s);
    return s.error == 0 && plain.refill(s);
  }
  read_ahead_slot& sl = from == chunk_from::slot ? (*p.slots)[next] : p.own;
  char* data = chunk_data(p, sl);
  if (from == chunk_from::own) {
    // The unconsumed bytes may be in this room already, at its end.
    std::memmove(data - tail, s.buf + s.pos, tail);
    const std::size_t want = chunk_bytes(p, next);
    sl.size = read_range(p.fd, data, chunk_start(p, next), want);
    sl.all_read = sl.size == want;
    p.late.push_back(next);
  } else {
    std::memcpy(data - tail, s.buf + s.pos, tail);
  }
  pass_current(p);
  s.buf = data - tail;
  s.pos = 0;
  s.end = tail + sl.size;
  runs.parsed = from == chunk_from::slot ? &sl.parsed : nullptr;
  runs.base = tail;
  runs.next = 0;
  p.current = next;
  p.current_own = from == chunk_from::own;
  p.end_offset = chunk_start(p, next) + static_cast<std::int64_t>(sl.size);
  p.short_chunk = !sl.all_read;
  if (sl.size == 0) {
    to_sequential(*this, s);
    return s.error == 0 && plain.refill(s);
  }
  return true;
}

std::int64_t read_ahead_source::offset() const {
  return ahead ? ahead->end_offset : plain.offset();
}

std::string read_ahead_source::finish(source& s) {
  if (ahead) to_sequential(*this, s);
  if (retired) end_workers(*retired);
  return {};
}

void stop_read_ahead(source& s) {
  if (read_ahead_source* ra = reading_ahead(s)) ra->finish(s);
}

namespace {

// The read-ahead of s while it reads ahead, else nullptr.
read_ahead* ahead_of(const source& s) {
  read_ahead_source* ra = s.provider ? s.provider->reading_ahead() : nullptr;
  return ra != nullptr ? ra->ahead.get() : nullptr;
}

}  // namespace

read_ahead_threads read_ahead_running(const source& s) {
  const read_ahead* p = ahead_of(s);
  if (p == nullptr) return {};
  return {p->workers, p->cpus, p->adds};
}

chunk_hold hold_parsed_values(source& s, const double* values, std::size_t n) {
  read_ahead* p = ahead_of(s);
  if (p == nullptr || p->current < 0 || reading_ahead(s)->runs.parsed == nullptr) return {};
  read_ahead_slot& sl = (*p->slots)[p->current];
  // Compared as addresses: the values may be anywhere, in no array of the slot.
  const auto first = reinterpret_cast<std::uintptr_t>(sl.parsed.values);
  const auto at = reinterpret_cast<std::uintptr_t>(values);
  const std::uintptr_t room = sl.parsed.value_cap * sizeof(double);
  if (at < first || at - first > room || n * sizeof(double) > room - (at - first)) return {};
  p->slots->hold(p->current);
  return {p, p->current};
}

void hand_over_passed_chunks(source& s, passed_chunks to) {
  if (read_ahead* p = ahead_of(s)) p->passed = to;
}

void release(const chunk_hold& h) {
  if (h.ahead != nullptr) h.ahead->slots->release(h.chunk);
}

}  // namespace pdos
