// The buffer of a descriptor source opened again on the same source (one
// reading many files in turn): the last reader's buffer is taken again
// when it has the bytes asked for, else a new one, and each file reads
// from its start; and where in the buffer a read lands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/fd.hpp"
#include "source/source.hpp"
#include "support/test_support.hpp"

namespace {

using pdos_test::scratch_dir;
using pdos_test::write_file;

// Opens s on the file at path with a buffer of cap bytes; the buffer's
// first byte, and the bytes read through it.
std::pair<const char*, std::string> read_through(pdos::source& s, pdos::unique_fd& fd,
                                                 const std::string& path, std::size_t cap) {
  fd = pdos::unique_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.open());
  open_fd_source(s, fd.fd, path, cap);
  const char* buffer = s.buf;
  std::string out;
  while (pdos::fill(s)) {
    out.append(s.buf + s.pos, s.end - s.pos);
    s.pos = s.end;
  }
  return {buffer, out};
}

TEST(SourceBuffer, OpenedAgainTakesTheBufferOfTheSameSize) {
  scratch_dir d;
  const std::string a(5000, 'a'), b = "bb\n" + std::string(300, 'b');
  write_file(d / "a", a);
  write_file(d / "b", b);
  pdos::source s;
  pdos::unique_fd fa, fb, fc;
  auto [first, bytes_a] = read_through(s, fa, (d / "a").string(), 1024);
  EXPECT_EQ(bytes_a, a);
  auto [second, bytes_b] = read_through(s, fb, (d / "b").string(), 1024);
  EXPECT_EQ(bytes_b, b);
  EXPECT_EQ(second, first);
  // Another size: another buffer.
  auto [third, bytes_c] = read_through(s, fc, (d / "a").string(), 8192);
  EXPECT_EQ(bytes_c, a);
  EXPECT_NE(third, first);
  close_source(s);
  EXPECT_EQ(s.spare_cap, 8192u);
}

// Regression: each read went to the front of the buffer, after the part
// line carried over, so the bytes of the file stood at another place within
// a page than in the file, and the kernel copied them several times slower.
// Every byte read lands at its place within a page of the file now, from
// whatever offset the descriptor starts at, with the bytes unchanged.
TEST(SourceBuffer, ReadsLandWhereTheBytesStandInThePagesOfTheFile) {
  scratch_dir d;
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += std::string(1 + (i * 37) % 97, 'x') + "\n";
  write_file(d / "f", text);
  for (const off_t start : {off_t{0}, off_t{123}, off_t{4095}}) {
    SCOPED_TRACE(start);
    pdos::unique_fd fd(::open((d / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.open());
    ASSERT_EQ(::lseek(fd.fd, start, SEEK_SET), start);
    pdos::source s;
    open_fd_source(s, fd.fd, "f", std::size_t{64} << 10);
    std::string out;
    int refills = 0;
    while (pdos::fill(s)) {
      ++refills;
      const auto offset = static_cast<std::uintptr_t>(start) + out.size();
      EXPECT_EQ((reinterpret_cast<std::uintptr_t>(s.buf + s.pos) - offset) % pdos::page_align, 0u);
      // Whole lines taken, the part line left for the next read.
      std::size_t last = std::string_view(s.buf + s.pos, s.end - s.pos).rfind('\n');
      std::size_t take = last == std::string_view::npos ? s.end - s.pos : last + 1;
      out.append(s.buf + s.pos, take);
      s.pos += take;
    }
    EXPECT_GT(refills, 4);
    EXPECT_EQ(out, text.substr(static_cast<std::size_t>(start)));
  }
}

}  // namespace
