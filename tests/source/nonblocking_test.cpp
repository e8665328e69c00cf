// Descriptors left in non-blocking mode by whoever started the tool: a read
// or write they refuse for now is waited for and made again, never taken as
// a failure, and nothing written is dropped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/sink.hpp"
#include "core/stop.hpp"
#include "source/source.hpp"

namespace {

using namespace std::chrono_literals;

struct nonblocking_pipe {
  int r = -1;
  int w = -1;
  nonblocking_pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    r = fds[0];
    w = fds[1];
    ::fcntl(r, F_SETFL, ::fcntl(r, F_GETFL) | O_NONBLOCK);
    ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) | O_NONBLOCK);
    // The smallest pipe the system allows, so that writes are refused soon.
    ::fcntl(w, F_SETPIPE_SZ, 4096);
  }
  ~nonblocking_pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  void close_write() {
    ::close(w);
    w = -1;
  }
};

// Reads the pipe to its end, slowly at first so that the writer finds it
// full, and returns what came.
std::string slow_drain(int fd) {
  std::string got;
  std::this_thread::sleep_for(50ms);
  char buf[1000];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      if (got.size() < 20000) std::this_thread::sleep_for(1ms);
    } else if (n == 0) {
      return got;
    } else if (errno == EAGAIN) {
      std::this_thread::sleep_for(1ms);
    } else {
      return got;
    }
  }
}

std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += std::to_string(i) + '\n';
  s.resize(n);
  return s;
}

TEST(NonBlocking, SourceWaitsForBytesThatHaveNotComeYet) {
  nonblocking_pipe p;
  std::thread writer([&] {
    for (const char* piece : {"12", "3\n4", "56\n"}) {
      std::this_thread::sleep_for(20ms);
      ASSERT_GT(::write(p.w, piece, std::char_traits<char>::length(piece)), 0);
    }
    p.close_write();
  });
  pdos::source s;
  pdos::open_fd_source(s, p.r, "standard input", pdos::min_buffer_size);
  std::string got;
  while (pdos::fill(s)) {
    got.append(s.buf + s.pos, s.end - s.pos);
    s.pos = s.end;
  }
  writer.join();
  EXPECT_EQ(s.error, 0) << std::strerror(s.error);
  EXPECT_TRUE(s.eof);
  EXPECT_EQ(got, "123\n456\n");
}

TEST(NonBlocking, SinkCompletesWritesThePipeRefusedForNow) {
  nonblocking_pipe p;
  const std::string bytes = pattern(std::size_t{3} << 18);
  std::string got;
  std::thread reader([&] { got = slow_drain(p.r); });
  {
    pdos::sink out;
    out.fd = pdos::unique_fd(::dup(p.w));
    out.name = "out.dat";
    p.close_write();
    // Pieces of several sizes, some larger than the pipe, some that fill
    // the buffer of the sink.
    std::size_t at = 0;
    for (std::size_t n = 1; at < bytes.size(); n = n * 3 + 1) {
      std::size_t k = std::min(n, bytes.size() - at);
      pdos::sink_write(out, std::string_view(bytes).substr(at, k));
      at += k;
    }
    EXPECT_NO_THROW(pdos::sink_close(out));
  }
  reader.join();
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes) << "the bytes that came differ from those written";
}

}  // namespace
