// The buffer of a descriptor source opened again on the same source (one
// reading many files in turn): the last reader's buffer is taken again
// when it has the bytes asked for, else a new one, and each file reads
// from its start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
