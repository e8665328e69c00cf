// The read-ahead on its own, with an analyser of the test's: holds on a
// chunk's parsed values, the signals its workers take, the chunks the
// reading thread analyses ahead while a worker dawdles, the reading past a
// worker held up, and a slot table
// that cannot be had.
#include "source/read_ahead.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.hpp"
#include "source/source.hpp"
#include "support/test_support.hpp"

namespace {

using pdos_test::parsed_now;

using pdos::read_ahead_plan;
using pdos_test::scratch_dir;

constexpr std::size_t chunk = 4096;
constexpr std::size_t first_read = std::size_t{64} << 10;

// Lines of increasing numbers, so that no two chunks hold the same bytes.
std::string numbered_lines(std::size_t bytes) {
  std::string s;
  for (int k = 0; s.size() < bytes; ++k) s += std::to_string(k) + "\n";
  return s;
}

// The analyser: each byte of the chunk as a value, as many as there is
// room for; the chunks the workers analysed, and whether one of them ran
// with SIGINT, SIGTERM or SIGHUP open. On the test's thread (which reads a
// chunk itself when no worker has begun it) it dawdles, so that the
// workers, starting meanwhile, find chunks left to take; or, when a test
// asks for it, the workers dawdle instead.
std::atomic<int> worker_chunks{0};
std::atomic<int> test_thread_chunks{0};
std::atomic<bool> worker_took_signals{false};
std::atomic<bool> workers_dawdle{false};
// The next chunk a worker takes, it stops on until let go (ten seconds at
// most), as a worker the host holds up.
std::atomic<bool> hold_up_next{false};
std::atomic<bool> let_go{false};
std::thread::id test_thread;

void bytes_as_values(pdos::read_ahead_chunk& c) {
  if (std::this_thread::get_id() == test_thread) {
    ++test_thread_chunks;
    if (!workers_dawdle) std::this_thread::sleep_for(std::chrono::microseconds(500));
  } else {
    ++worker_chunks;
    if (workers_dawdle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (hold_up_next.exchange(false)) {
      for (int k = 0; k < 10000 && !let_go; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      if (sigismember(&now, sig) != 1) worker_took_signals = true;
    }
  }
  pdos::parsed_runs& p = *c.parsed;
  p.value_count = std::min(c.size, p.value_cap);
  for (std::size_t k = 0; k < p.value_count; ++k) p.values[k] = c.data[k];
}

// A source over a file of numbered lines, read ahead by two workers in
// chunks of 4 KiB, after its first read.
struct ReadAheadFile : ::testing::Test {
  scratch_dir d;
  pdos::unique_fd fd;
  pdos::source src;

  void SetUp() override {
    test_thread = std::this_thread::get_id();
    pdos_test::write_file(d / "data", numbered_lines(first_read + 64 * chunk));
    fd = pdos::unique_fd(::open((d / "data").c_str(), O_RDONLY | O_CLOEXEC));
  }
  // The scan waits for every chunk a worker has begun unless told
  // otherwise, so that the tests that look at parsed values find them
  // however slow the workers are (as under a sanitizer).
  void start(int workers, bool scan_waits_for_workers = true) {
    pdos::open_file_source(src, fd.fd, "data", pdos::file_buffer_size, first_read);
    read_ahead_plan plan{workers, chunk, 0};
    plan.waits_for_workers = scan_waits_for_workers;
    pdos::start_read_ahead(src, plan, bytes_as_values);
  }
  // Consumes what the buffer holds and fills it anew.
  bool next() {
    src.pos = src.end;
    return pdos::fill(src);
  }
};

TEST_F(ReadAheadFile, HoldsOnlyValuesWithinTheCurrentChunksParsedValues) {
  start(2);
  ASSERT_TRUE(pdos::reading_ahead(src) != nullptr);
  ASSERT_TRUE(next());
  ASSERT_NE(parsed_now(src), nullptr);
  const double* values = parsed_now(src)->values;
  const std::size_t cap = parsed_now(src)->value_cap;
  std::array<double, 8> elsewhere{};
  struct case_ {
    const char* name;
    const double* at;
    std::size_t n;
    bool held;
  };
  const case_ cases[] = {
      {"the first values", values, 8, true},
      {"all of them", values, cap, true},
      {"the last one", values + cap - 1, 1, true},
      {"one past the end", values + cap - 1, 2, false},
      {"right after them", values + cap, 1, false},
      {"a buffer of the caller's", elsewhere.data(), elsewhere.size(), false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    const pdos::chunk_hold h = pdos::hold_parsed_values(src, c.at, c.n);
    EXPECT_EQ(h.ahead != nullptr, c.held);
    pdos::release(h);
  }
  while (next()) {
  }
  EXPECT_TRUE(src.eof);  // every hold released: the workers went on to the end
}

// The slot of a held chunk is not filled with a later chunk while the
// hold lasts: the reading goes on past it (the scan reads the chunk of
// that slot itself, or waits for it), and reads to the end once the hold
// ends.
TEST_F(ReadAheadFile, HeldChunkKeepsItsValuesUntilReleased) {
  start(2);
  ASSERT_TRUE(pdos::reading_ahead(src) != nullptr);
  ASSERT_TRUE(next());
  ASSERT_NE(parsed_now(src), nullptr);
  const double* values = parsed_now(src)->values;
  const std::vector<double> before(values, values + parsed_now(src)->value_count);
  const pdos::chunk_hold h = pdos::hold_parsed_values(src, values, before.size());
  ASSERT_NE(h.ahead, nullptr);
  std::future<bool> rest = std::async(std::launch::async, [this] {
    while (next()) {
    }
    return src.eof;
  });
  // The reading may end meanwhile, or wait for the slot.
  rest.wait_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), values)) << "a held slot was refilled";
  pdos::release(h);
  ASSERT_EQ(rest.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(rest.get());
}

// A signal that ends the process is never taken by a worker reading
// ahead, so that the thread that handles it finds its temporary files
// registered: the workers block them, even when the thread that starts
// them does not.
TEST_F(ReadAheadFile, WorkersBlockTheEndingSignals) {
  sigset_t three;
  sigemptyset(&three);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&three, sig);
  sigset_t before;
  ::pthread_sigmask(SIG_UNBLOCK, &three, &before);
  worker_chunks = 0;
  worker_took_signals = false;
  start(4);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(pdos::reading_ahead(src) != nullptr);
  while (next()) {
  }
  EXPECT_TRUE(src.eof);
  ASSERT_GT(worker_chunks.load(), 0) << "no worker analysed a chunk";
  EXPECT_FALSE(worker_took_signals) << "a worker could take SIGINT, SIGTERM or SIGHUP";
}

// While the worker has the chunk the reading thread needs next, that thread
// reads and analyses the chunks further on that no worker has begun,
// rather than wait: each chunk still comes once, in file order, with its
// own values.
TEST_F(ReadAheadFile, ReadingThreadAnalysesChunksAheadWhileTheWorkerDawdles) {
  worker_chunks = 0;
  test_thread_chunks = 0;
  workers_dawdle = true;
  start(1);
  ASSERT_TRUE(pdos::reading_ahead(src) != nullptr);
  // The first read's bytes, then the chunks from once the worker has begun.
  std::string got(src.buf + src.pos, src.end - src.pos);
  while (worker_chunks.load() == 0) std::this_thread::yield();
  test_thread_chunks = 0;
  int chunks = 0;
  while (next()) {
    got.append(src.buf + src.pos, src.end - src.pos);
    if (const pdos::parsed_runs* p = parsed_now(src)) {
      ++chunks;
      for (std::size_t k = 0; k < p->value_count; ++k) {
        ASSERT_EQ(p->values[k], static_cast<double>(src.buf[src.pos + k])) << "chunk " << chunks;
      }
    }
  }
  workers_dawdle = false;
  EXPECT_EQ(got, numbered_lines(first_read + 64 * chunk));
  EXPECT_GT(test_thread_chunks.load(), chunks / 2) << "of " << chunks << " chunks";
}

// A worker the host holds up does not hold up the reading: the reading
// thread waits for its chunk a moment only, then reads that chunk as it
// comes, and the chunks of its slot after it, while the other workers go
// on (or, on the automatic plan, it may read the rest as it comes); every
// byte comes once, in file order, and the values of the chunks the
// workers analysed are their own.
TEST_F(ReadAheadFile, ReadingGoesOnPastAChunkWhoseWorkerIsHeldUp) {
  for (const int workers : {2, read_ahead_plan::automatic}) {
    SCOPED_TRACE(workers == 2 ? "two workers" : "the automatic plan");
    if (pdos::read_ahead_workers(read_ahead_plan{workers}) == 0) continue;  // one CPU
    let_go = false;
    ASSERT_EQ(::lseek(fd.fd, 0, SEEK_SET), 0);
    start(workers, false);
    // The automatic plan reads as it comes when the other processes of the
    // moment leave no CPU.
    if (workers == read_ahead_plan::automatic && pdos::reading_ahead(src) == nullptr) continue;
    ASSERT_TRUE(pdos::reading_ahead(src) != nullptr);
    std::string got(src.buf + src.pos, src.end - src.pos);
    hold_up_next = true;
    int as_they_come = 0;
    const auto began = std::chrono::steady_clock::now();
    while (next()) {
      got.append(src.buf + src.pos, src.end - src.pos);
      if (const pdos::parsed_runs* p = parsed_now(src)) {
        for (std::size_t k = 0; k < p->value_count; ++k) {
          ASSERT_EQ(p->values[k], static_cast<double>(src.buf[src.pos + k]));
        }
      } else {
        ++as_they_come;
      }
    }
    const auto took = std::chrono::steady_clock::now() - began;
    let_go = true;
    EXPECT_TRUE(src.eof);
    EXPECT_EQ(got, numbered_lines(first_read + 64 * chunk));
    EXPECT_FALSE(hold_up_next) << "no worker was held up";
    EXPECT_GT(as_they_come, 0);
    EXPECT_LT(took, std::chrono::seconds(5)) << "the reading waited for the held-up worker";
    pdos::close_source(src);
  }
}

// A slot table that cannot be allocated is out of memory, as any
// allocation of the run: the read-ahead is not left half made.
TEST(ReadAheadOutOfMemory, SlotTableThatCannotBeHadThrowsAndLeavesTheSourceAsItWas) {
  scratch_dir d;
  const std::string text = numbered_lines(first_read + 64 * chunk);
  pdos_test::write_file(d / "data", text);
  pdos::unique_fd fd(::open((d / "data").c_str(), O_RDONLY | O_CLOEXEC));
  pdos::source src;
  pdos::open_file_source(src, fd.fd, "data", pdos::file_buffer_size, first_read);
  read_ahead_plan plan{2, chunk, 0};
  plan.slot_table_fails = true;
  EXPECT_THROW(pdos::start_read_ahead(src, plan, bytes_as_values), std::bad_alloc);
  EXPECT_EQ(pdos::reading_ahead(src), nullptr);
  std::string read(src.buf + src.pos, src.end - src.pos);
  while (true) {
    src.pos = src.end;
    if (!pdos::fill(src)) break;
    read.append(src.buf + src.pos, src.end - src.pos);
  }
  EXPECT_EQ(read, text);
}

}  // namespace
