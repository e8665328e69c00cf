// Who closes a source's descriptor: the source, when it owns it, and only
// once whatever reads it has stopped; never one it was only lent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <string>

#include "read/parsed_runs.hpp"
#include "source/source.hpp"
#include "support/test_support.hpp"

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

std::string zstd_of(const std::string& text) {
  std::string z(ZSTD_compressBound(text.size()), '\0');
  z.resize(ZSTD_compress(z.data(), z.size(), text.data(), text.size(), 1));
  return z;
}

struct pipe_ends {
  int r = -1, w = -1;
  pipe_ends() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) {
      r = p[0];
      w = p[1];
    }
  }
  ~pipe_ends() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

// A compressed stream on a pipe whose writer stays open: the decoder
// thread waits in poll on the descriptor when the source is closed.
TEST(SourceDescriptor, OwnedIsClosedAfterTheDecoderStopsLentStaysOpen) {
  const std::string z = zstd_of("<pdos>\n<nspin>1</nspin>\n");
  for (bool owned : {true, false}) {
    pipe_ends p;
    ASSERT_GE(p.r, 0);
    ASSERT_EQ(::write(p.w, z.data(), z.size()), static_cast<ssize_t>(z.size()));
    {
      pdos::source s;
      if (owned) {
        pdos::open_file_source(s, pdos::unique_fd(p.r), "pipe", pdos::file_buffer_size);
      } else {
        pdos::open_file_source(s, p.r, "pipe", pdos::file_buffer_size);
      }
      ASSERT_TRUE(pdos::decodes(s));
      ASSERT_TRUE(pdos::fill(s));
      EXPECT_EQ(std::string(s.buf + s.pos, s.end - s.pos), "<pdos>\n<nspin>1</nspin>\n");
      EXPECT_EQ(pdos::close_source(s), 0);
      EXPECT_EQ(is_open(p.r), !owned) << (owned ? "owned" : "lent");
      EXPECT_FALSE(pdos::fill(s));  // closed: at its end
    }
    EXPECT_EQ(is_open(p.r), !owned);
    if (owned) p.r = -1;
  }
}

// A source that goes closes what it owns; release_descriptor hands it
// over instead, open and where it stood, for the next source.
TEST(SourceDescriptor, ReleasedDescriptorStaysOpenForTheNextSource) {
  pdos_test::scratch_dir d;
  pdos_test::write_file(d / "f", "one\ntwo\n");
  int fd = ::open((d / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  pdos::unique_fd again;
  {
    pdos::source s;
    pdos::open_pdos_source(s, pdos::unique_fd(fd), "f", pdos::read_ahead_plan{});
    while (pdos::fill(s)) {
    }
    EXPECT_EQ(std::string(s.buf, s.end), "one\ntwo\n");
    again = pdos::release_descriptor(s);
    EXPECT_EQ(again.fd, fd);
    EXPECT_FALSE(pdos::fill(s));
  }
  EXPECT_TRUE(is_open(fd));
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  {
    pdos::source s;
    pdos::open_file_source(s, std::move(again), "f", pdos::file_buffer_size);
    while (pdos::fill(s)) {
    }
    EXPECT_EQ(std::string(s.buf, s.end), "one\ntwo\n");
  }
  EXPECT_FALSE(is_open(fd));
}

}  // namespace
