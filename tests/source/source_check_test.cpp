// The owner's check of a byte source (source::check): called while the
// source is read, also while a decoder waits for a pipe that stays open, and
// a check that throws stops the reading, the decoder thread and the workers
// reading ahead included, without a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <string>

#include "core/stop.hpp"
#include "read/parsed_runs.hpp"
#include "source/source.hpp"
#include "support/test_support.hpp"

namespace {

using pdos_test::scratch_dir;
using pdos_test::write_file;

struct counter {
  int calls = 0;
  int throw_at = -1;  // the call that throws; -1: none does
};

void count_check(void* ctx) {
  auto& c = *static_cast<counter*>(ctx);
  if (++c.calls == c.throw_at) pdos::fatal("stopped");
}

// Reads the whole source; the status of the stop that ended it early, or 0.
int read_all(pdos::source& s) {
  try {
    while (pdos::fill(s)) s.pos = s.end;
  } catch (const pdos::run_stop& e) {
    return e.status;
  }
  return 0;
}

std::string lines(std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "      0.10000000      0.20000000\n";
  return out;
}

std::string zstd_of(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1));
  return out;
}

TEST(SourceCheck, CalledAboutEveryMegabyteAndAThrowStopsTheReading) {
  scratch_dir d;
  const std::string text = lines(std::size_t{24} << 20);
  write_file(d / "plain", text);
  write_file(d / "packed", zstd_of(text));
  struct c {
    const char* file;
    bool ahead;
  } cases[] = {{"plain", false}, {"plain", true}, {"packed", false}};
  for (const c& x : cases) {
    for (int throw_at : {-1, 3}) {
      int fd = ::open((d / x.file).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      counter k{0, throw_at};
      {
        pdos::source s;
        s.check = count_check;
        s.check_ctx = &k;
        pdos::read_ahead_plan plan;
        plan.workers = x.ahead ? 2 : 0;
        plan.threshold = 1 << 20;
        pdos::open_pdos_source(s, fd, x.file, plan);
        EXPECT_EQ(read_all(s), throw_at < 0 ? 0 : pdos::status_fatal) << x.file;
      }  // the decoder and the workers stop here
      ::close(fd);
      if (throw_at < 0) {
        EXPECT_GE(k.calls, 20) << x.file << " ahead " << x.ahead;
        EXPECT_LE(k.calls, 26) << x.file << " ahead " << x.ahead;
      } else {
        EXPECT_EQ(k.calls, throw_at) << x.file;
      }
    }
  }
}

TEST(SourceCheck, CalledWhileTheDecoderWaitsForAPipe) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string packed = zstd_of(lines(1 << 16));
  // Half the stream, and the writer stays open.
  ASSERT_EQ(::write(p[1], packed.data(), packed.size() / 2),
            static_cast<ssize_t>(packed.size() / 2));
  counter k{0, 5};
  auto start = std::chrono::steady_clock::now();
  {
    pdos::source s;
    s.check = count_check;
    s.check_ctx = &k;
    pdos::open_file_source(s, p[0], "pipe", pdos::file_buffer_size);
    EXPECT_EQ(read_all(s), pdos::status_fatal);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(k.calls, 5);
  EXPECT_LT(seconds, 5.0);  // five waits of a twentieth of a second each
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
