// Pipes and FIFOs read as files: made as large as the system allows, so
// that the writer runs ahead and each read takes a large block, and never
// made smaller.
#include "source/pipe_size.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "source/source.hpp"

namespace {

// Compares a pipe's capacity, read back with F_GETPIPE_SZ, before and after the code under test
// has had its descriptor. Each test owns its pipe through this struct, whose destructor closes the
// ends not set to -1. The first test also streams text through the pipe from a second thread; the
// second asks for sizes that must change nothing.
struct pipe_pair {
  int r = -1;
  int w = -1;
  pipe_pair() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    r = fds[0];
    w = fds[1];
  }
  ~pipe_pair() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

TEST(PipeSize, AFileSourceOnAPipeTakesTheSystemsLimitAndReadsEveryByte) {
  const std::size_t limit = pdos::pipe_size_limit();
  if (limit == 0) GTEST_SKIP() << "the system's pipe limit cannot be read";
  pipe_pair p;
  ASSERT_LT(::fcntl(p.r, F_GETPIPE_SZ), static_cast<int>(limit));
  std::string bytes;
  // Three times the limit cannot fit in the pipe, so the writer needs its own thread: it blocks
  // until the loop below drains.
  for (int i = 0; bytes.size() < 3 * limit; ++i) bytes += std::to_string(i) + " 1.5 2.5\n";
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size();) {
      ssize_t n = ::write(p.w, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(p.w);
    // Keeps the destructor, which runs after the join, from closing that number again.
    p.w = -1;
  });
  pdos::source s;
  pdos::open_file_source(s, p.r, "pipe", pdos::file_buffer_size);
  // The expected size stops at 8 MiB: a limit of 1 MiB gives 1 MiB, one of 16 MiB gives 8 MiB.
  EXPECT_EQ(::fcntl(p.r, F_GETPIPE_SZ), static_cast<int>(std::min(limit, std::size_t{8} << 20)));
  std::string got;
  // Takes what opening may have buffered before the first fill.
  do {
    got.append(s.buf + s.pos, s.end - s.pos);
    s.pos = s.end;
  } while (pdos::fill(s));
  writer.join();
  EXPECT_EQ(s.error, 0);
  EXPECT_TRUE(got == bytes) << "got " << got.size() << " of " << bytes.size() << " bytes";
}

TEST(PipeSize, NeverShrinksAPipeAndLeavesOtherDescriptorsAlone) {
  pipe_pair p;
  const int before = ::fcntl(p.r, F_GETPIPE_SZ);
  // Otherwise 4096 would not be a request to shrink.
  ASSERT_GT(before, 4096);
  EXPECT_EQ(pdos::enlarge_pipe(p.r, 4096), static_cast<std::size_t>(before));
  EXPECT_EQ(::fcntl(p.r, F_GETPIPE_SZ), before);

  // A regular file, then an invalid descriptor: both report 0.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pdos::enlarge_pipe(::fileno(f), std::size_t{1} << 20), 0u);
  std::fclose(f);
  EXPECT_EQ(pdos::enlarge_pipe(-1, std::size_t{1} << 20), 0u);
}

}  // namespace
