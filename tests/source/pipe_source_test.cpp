// A pipe or a FIFO read as it comes, whatever the pieces its writer writes
// (odd sizes, pauses that leave the pipe empty), also from a non-blocking
// descriptor: the bytes of the stream, unchanged, with the part line
// carried over from read to read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "source/source.hpp"
#include "support/test_support.hpp"

namespace {

using pdos_test::scratch_dir;

std::string numbered_lines(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += std::to_string(i) + " 0.125 -2.5\n";
  return out;
}

// Writes all of text in pieces of odd sizes, resting now and then so that
// the reader finds the pipe empty, then closes fd.
void write_in_pieces(int fd, const std::string& text) {
  constexpr std::size_t sizes[] = {1, 4093, 7, 65537, 300001, 13, 1 << 20, 999};
  std::size_t at = 0;
  for (std::size_t k = 0; at < text.size(); ++k) {
    std::size_t n = std::min(sizes[k % std::size(sizes)], text.size() - at);
    while (n > 0) {
      ssize_t w = ::write(fd, text.data() + at, n);
      if (w < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      ASSERT_GT(w, 0) << std::strerror(errno);
      at += static_cast<std::size_t>(w);
      n -= static_cast<std::size_t>(w);
    }
    if (k % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::close(fd);
}

TEST(PipeSource, EveryByteOfAPipeOrAFifoWrittenInOddPieces) {
  scratch_dir d;
  const std::string text = numbered_lines(std::size_t{5} << 20);
  enum class kind { pipe, nonblocking_pipe, fifo };
  for (kind k : {kind::pipe, kind::nonblocking_pipe, kind::fifo}) {
    int r = -1, w = -1;
    if (k == kind::fifo) {
      const std::string path = (d / "fifo").string();
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      std::thread opener([&] { w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC); });
      r = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      opener.join();
    } else {
      int p[2];
      ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
      r = p[0];
      w = p[1];
      if (k == kind::nonblocking_pipe) {
        ASSERT_EQ(::fcntl(r, F_SETFL, ::fcntl(r, F_GETFL) | O_NONBLOCK), 0);
      }
    }
    ASSERT_GE(r, 0);
    ASSERT_GE(w, 0);
    std::thread writer(write_in_pieces, w, std::cref(text));
    std::string got;
    {
      pdos::source s;
      pdos::open_file_source(s, r, "standard input", pdos::file_buffer_size);
      // Consumed up to the last line end only, as the line readers do.
      do {
        std::string_view have(s.buf + s.pos, s.end - s.pos);
        std::size_t keep = have.size() - (have.rfind('\n') + 1);
        got.append(have.substr(0, have.size() - keep));
        s.pos = s.end - keep;
      } while (pdos::fill(s));
      got.append(s.buf + s.pos, s.end - s.pos);
      EXPECT_TRUE(s.eof);
      EXPECT_EQ(s.error, 0) << std::strerror(s.error);
    }
    writer.join();
    ::close(r);
    EXPECT_EQ(got.size(), text.size()) << static_cast<int>(k);
    EXPECT_TRUE(got == text) << static_cast<int>(k);
  }
}

}  // namespace
