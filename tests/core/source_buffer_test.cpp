// The buffer of a descriptor source opened again on the same source (one
// reading many files in turn): the buffer is taken again when it has the
// bytes asked for, else replaced, and each file reads from its start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/fd.hpp"
#include "core/source.hpp"
#include "support/test_support.hpp"

namespace {

using pdos_test::scratch_dir;
using pdos_test::write_file;

// The bytes of the file at path, read through s with a buffer of cap bytes.
std::string read_through(pdos::source& s, const std::string& path, std::size_t cap) {
  pdos::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.open());
  open_fd_source(s, fd.fd, path, cap);
  std::string out;
  while (pdos::fill(s)) {
    out.append(s.buf + s.pos, s.end - s.pos);
    s.pos = s.end;
  }
  return out;
}

TEST(SourceBuffer, OpenedAgainTakesItsBufferOfTheSameSize) {
  scratch_dir d;
  const std::string a(5000, 'a'), b = "bb\n" + std::string(300, 'b');
  write_file(d / "a", a);
  write_file(d / "b", b);
  pdos::source s;
  EXPECT_EQ(read_through(s, (d / "a").string(), 1024), a);
  const char* first = s.storage.get();
  EXPECT_EQ(s.storage_cap, 1024u);
  EXPECT_EQ(read_through(s, (d / "b").string(), 1024), b);
  EXPECT_EQ(s.storage.get(), first);
  // Another size: a buffer of that size.
  EXPECT_EQ(read_through(s, (d / "a").string(), 8192), a);
  EXPECT_EQ(s.storage_cap, 8192u);
  // A memory source holds no buffer of its own.
  open_memory_source(s, b, "b");
  EXPECT_EQ(s.storage, nullptr);
  EXPECT_EQ(s.storage_cap, 0u);
}

}  // namespace
