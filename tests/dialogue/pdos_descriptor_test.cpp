// The descriptor of a compressed PDOS file stays open while its decoder
// thread may read it: a run that stops early closes it only once the
// decoder has stopped, so the thread never reads a descriptor that the
// number, closed and taken again by another open, now names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "run.hpp"
#include "source/source.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::scratch_dir;

// A console that holds the dialogue up at the second question, long enough
// for the decoder thread, which has decoded all the FIFO holds, to wait in
// poll for more.
struct slow_console : std::stringbuf {
  bool waited = false;
  int sync() override {
    if (!waited && str().find("Output file name") != std::string::npos) {
      waited = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
};

// Diagnostics written once the run has closed its files, while the run's
// objects are still there: a file opened now takes the lowest free
// number, which a descriptor closed too early would have freed. Then more
// compressed bytes are written into the FIFO, which wakes a decoder still
// waiting there; the file's offset tells whether anything read through
// that number.
struct reuse_probe : std::stringbuf {
  int feed = -1;  // the FIFO, for writing
  fs::path decoy;
  off_t read_through_reused = -1;
  int sync() override {
    if (read_through_reused >= 0) return 0;
    int fd = ::open(decoy.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    static const char zeros[16] = {};
    if (::write(feed, zeros, sizeof zeros) != static_cast<ssize_t>(sizeof zeros)) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    off_t at = 0;
    while ((at = ::lseek(fd, 0, SEEK_CUR)) == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    read_through_reused = at;
    ::close(fd);
    return 0;
  }
};

TEST(PdosDescriptor, NotClosedWhileTheDecoderThreadMayStillReadIt) {
  scratch_dir d;
  pdos_test::write_file(d / "text", "<pdos>\n<nspin>1</nspin>\n");
  ASSERT_EQ(
      std::system(("gzip -c " + (d / "text").string() + " > " + (d / "text.gz").string()).c_str()),
      0);
  const std::string gz = read_file(d / "text.gz");
  pdos_test::write_file(d / "decoy", std::string(4096, 'x'));
  ASSERT_EQ(::mkfifo((d / "in.pdos").c_str(), 0600), 0);
  // The test's end of the FIFO, kept open, so that the decoder waits for
  // more rather than meeting the end of its stream.
  int feed = ::open((d / "in.pdos").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  ASSERT_EQ(::write(feed, gz.data(), gz.size()), static_cast<ssize_t>(gz.size()));

  // The answers end after the PDOS file's name: the run stops with a fatal
  // read error at the result question, its PDOS file open and decoded.
  pdos::source answers;
  pdos::open_memory_source(answers, "in.pdos\n", "standard input");
  slow_console console_buf;
  std::ostream console(&console_buf);
  reuse_probe probe;
  probe.feed = feed;
  probe.decoy = d / "decoy";
  std::ostream diagnostics(&probe);
  int status = 0;
  {
    pdos_test::cwd_guard in_dir(d.path);
    status = pdos::run({.input = &answers, .console = &console, .diagnostics = &diagnostics});
  }
  ::close(feed);
  EXPECT_EQ(status, 2);
  EXPECT_NE(probe.str().find("standard input"), std::string::npos) << probe.str();
  EXPECT_EQ(probe.read_through_reused, 0)
      << "the decoder thread read a descriptor number the run had closed and another open took";
}

}  // namespace
