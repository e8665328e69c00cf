// Decompressing gzip, zstd, xz and bzip2 input on the decoder thread: round
// trips over files and pipes, concatenated streams, the faults (truncation,
// corruption, trailing data, windows too large, read errors) and stopping
// early, on freshly generated text (support/compressed_text.hpp).
#include "source/inflate.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/compressed_text.hpp"

namespace pdos {
namespace {

namespace fs = std::filesystem;
using pdos_test::compress;
using pdos_test::compressed;
using pdos_test::compressed_parts;
using pdos_test::text;
using pdos_test::text_parts;
using pdos_test::xz_blocks;

// A writer feeding a pipe whose reader went away must fail, not kill us.
const bool sigpipe_ignored = (std::signal(SIGPIPE, SIG_IGN), true);

struct scratch_dir {
  fs::path path;
  scratch_dir() {
    std::string tmpl = (fs::temp_directory_path() / "pdos-inflate-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~scratch_dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const scratch_dir& scratch() {
  static const scratch_dir d;
  return d;
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct outcome {
  std::string out;
  inflate_status last;  // the status that ended the reading
};

outcome drain(inflater& z, std::size_t cap) {
  outcome o;
  std::string buf(cap, '\0');
  for (;;) {
    inflate_status st = inflater_read(z, buf.data(), cap);
    if (st.bytes == 0) {
      o.last = st;
      return o;
    }
    EXPECT_TRUE(st.error.empty() && !st.end) << "end or error set along with bytes";
    o.out.append(buf.data(), st.bytes);
  }
}

std::string read_head(int fd, std::size_t n) {
  std::string head;
  char buf[4096];
  while (head.size() < n) {
    ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - head.size()));
    if (got <= 0) break;
    head.append(buf, static_cast<std::size_t>(got));
  }
  return head;
}

// Decompresses `bytes` from a regular file, the first head_len bytes read
// before the decoder starts.
outcome inflate_file(compression c, std::string_view bytes, std::size_t head_len = 6,
                     std::size_t cap = std::size_t{1} << 20) {
  static std::atomic<int> serial{0};
  fs::path p = scratch().path / ("file" + std::to_string(serial++));
  write_file(p, bytes);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  std::string head = read_head(fd, head_len);
  outcome o;
  {
    inflater_ptr z = start_inflater(fd, c, head);
    o = drain(*z, cap);
  }
  ::close(fd);
  fs::remove(p);
  return o;
}

// The same from a pipe fed by a writer thread.
outcome inflate_pipe(compression c, std::string_view bytes, std::size_t head_len, std::size_t cap,
                     bool nonblocking = false) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  if (nonblocking) {
    EXPECT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
  }
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n =
          ::write(p[1], bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 7919));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(p[1]);
  });
  std::string head = read_head(p[0], head_len);
  outcome o;
  {
    inflater_ptr z = start_inflater(p[0], c, head);
    o = drain(*z, cap);
  }
  ::close(p[0]);
  writer.join();
  return o;
}

bool is_prefix(std::string_view part, std::string_view whole) {
  return part.size() <= whole.size() && whole.substr(0, part.size()) == part;
}

std::string name_of(compression c) { return compression_name(c); }

// Runs fn on its own thread and says whether it returned within the limit;
// on a timeout the thread is left behind (the test fails either way).
// The number in text when text is prefix, decimal digits, suffix; -1 when
// it is not of that form.
long long number_between(const std::string& text, const std::string& prefix,
                         const std::string& suffix) {
  if (text.size() <= prefix.size() + suffix.size() || text.rfind(prefix, 0) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return -1;
  }
  std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) return -1;
  return std::stoll(digits);
}

bool returns_within(std::chrono::seconds limit, std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->set_value();
  }).detach();
  return f.wait_for(limit) == std::future_status::ready;
}

class Formats : public ::testing::TestWithParam<compression> {};

TEST_P(Formats, RoundTripFromFileWhateverTheHeadAndReadSize) {
  compression c = GetParam();
  const std::string& z = compressed(c);
  struct {
    std::size_t head, cap;
  } cases[] = {{0, 1 << 20}, {6, 1 << 20}, {6, 4093}, {5000, 1}, {z.size(), 1 << 16}};
  for (auto k : cases) {
    SCOPED_TRACE("head " + std::to_string(k.head) + " cap " + std::to_string(k.cap));
    if (k.cap == 1) {  // a byte at a time over a short stretch only
      std::string small = compress(c, std::string_view(text()).substr(0, 20000));
      outcome o = inflate_file(c, small, k.head, k.cap);
      EXPECT_EQ(o.out, text().substr(0, 20000));
      EXPECT_TRUE(o.last.end) << o.last.error;
      continue;
    }
    outcome o = inflate_file(c, z, k.head, k.cap);
    EXPECT_TRUE(o.out == text()) << "got " << o.out.size() << " of " << text().size();
    EXPECT_TRUE(o.last.end);
    EXPECT_EQ(o.last.error, "");
  }
}

TEST_P(Formats, RoundTripFromPipe) {
  compression c = GetParam();
  struct {
    std::size_t head;
    bool nonblocking;  // reads fail with EAGAIN until the writer catches up
  } cases[] = {{0, false}, {7, false}, {100000, false}, {0, true}};
  for (auto k : cases) {
    SCOPED_TRACE("head " + std::to_string(k.head) + (k.nonblocking ? " nonblocking" : ""));
    outcome o = inflate_pipe(c, compressed(c), k.head, 65536, k.nonblocking);
    EXPECT_TRUE(o.out == text()) << "got " << o.out.size() << " of " << text().size();
    EXPECT_TRUE(o.last.end) << o.last.error;
  }
}

TEST_P(Formats, ReadsConcatenatedStreamsToTheEnd) {
  compression c = GetParam();
  std::string expect;
  for (std::string_view part : text_parts()) expect += part;
  outcome o = inflate_file(c, compressed_parts(c));
  EXPECT_TRUE(o.out == expect) << "got " << o.out.size() << " of " << expect.size();
  EXPECT_TRUE(o.last.end) << o.last.error;
}

TEST_P(Formats, TrailingGarbageIsAFaultAfterAllTheData) {
  compression c = GetParam();
  outcome o = inflate_file(c, compressed(c) + "garbage\n");
  EXPECT_TRUE(o.out == text()) << "got " << o.out.size() << " of " << text().size();
  EXPECT_FALSE(o.last.end);
  EXPECT_EQ(o.last.error, "trailing garbage after " + name_of(c) + " data");
}

TEST_P(Formats, TruncatedStreamEndsEarlyAfterAPrefix) {
  compression c = GetParam();
  const std::string& z = compressed(c);
  for (std::size_t keep : {std::size_t{0}, std::size_t{3}, z.size() / 2, z.size() - 3}) {
    SCOPED_TRACE("keep " + std::to_string(keep) + " of " + std::to_string(z.size()));
    outcome o =
        inflate_file(c, std::string_view(z).substr(0, keep), std::min<std::size_t>(keep, 6));
    EXPECT_EQ(o.last.error, name_of(c) + " data ends early");
    EXPECT_FALSE(o.last.end);
    EXPECT_TRUE(is_prefix(o.out, text()));
    if (keep == z.size() / 2) {
      EXPECT_GT(o.out.size(), text().size() / 4);
    }
  }
}

TEST_P(Formats, FlippedByteInTheMiddleIsAFault) {
  compression c = GetParam();
  std::string z = compressed(c);
  z[z.size() / 2] = static_cast<char>(z[z.size() / 2] ^ 0x55);
  outcome o = inflate_file(c, z);
  EXPECT_FALSE(o.last.end);
  // Mostly the damage is found where it is; a damaged length may also make
  // the stream look cut.
  long long at =
      number_between(o.last.error, "corrupt " + name_of(c) + " data after ", " compressed bytes");
  if (at >= 0) {
    EXPECT_GT(at, 0);
    EXPECT_LE(static_cast<std::size_t>(at), z.size());
  } else {
    EXPECT_EQ(o.last.error, name_of(c) + " data ends early");
  }
  EXPECT_LT(o.out.size(), text().size() + 1000);
}

// The start of every block of the one zstd frame z, read off its headers.
std::vector<std::size_t> zstd_block_starts(const std::string& z) {
  std::vector<std::size_t> starts;
  std::size_t at = ZSTD_frameHeaderSize(z.data(), z.size());
  EXPECT_FALSE(ZSTD_isError(at));
  for (bool last = false; !last && at + 3 <= z.size();) {
    auto byte = [&](std::size_t k) { return std::uint32_t{static_cast<unsigned char>(z[at + k])}; };
    std::uint32_t word = byte(0) | byte(1) << 8 | byte(2) << 16;
    starts.push_back(at);
    last = (word & 1) != 0;
    at += 3 + (((word >> 1) & 3) == 1 ? 1 : word >> 3);
  }
  return starts;
}

// A damaged zstd block is reported at the compressed offset where that
// block starts, in a file of one block as in one of many.
TEST(Zstd, AFaultIsPlacedAtTheStartOfItsBlock) {
  for (std::size_t size : {std::size_t{20000}, text().size()}) {
    std::string z = compress(compression::zstd, std::string_view(text()).substr(0, size));
    std::vector<std::size_t> starts = zstd_block_starts(z);
    ASSERT_FALSE(starts.empty());
    // The block that holds the middle of the file, damaged in the header of
    // its literals (damaged literals themselves are found by the checksum).
    std::size_t k = 0;
    while (k + 1 < starts.size() && starts[k + 1] <= z.size() / 2) ++k;
    std::size_t at = starts[k] + 3;
    z[at] = static_cast<char>(z[at] ^ 0x55);
    outcome o = inflate_file(compression::zstd, z);
    EXPECT_EQ(o.last.error,
              "corrupt zstd data after " + std::to_string(starts[k]) + " compressed bytes")
        << size << " bytes, " << starts.size() << " blocks, damaged at " << at;
  }
}

TEST_P(Formats, FinishVerifiesTheRest) {
  compression c = GetParam();
  std::string damaged = compressed(c);
  damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 0x01);
  struct {
    const std::string* bytes;
    bool sound;
  } cases[] = {{&compressed(c), true}, {&damaged, false}};
  for (auto k : cases) {
    SCOPED_TRACE(k.sound ? "sound" : "damaged near the end");
    fs::path p = scratch().path / "finish";
    write_file(p, *k.bytes);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    inflater_ptr z = start_inflater(fd, c, "");
    char buf[1000];
    inflate_status first = inflater_read(*z, buf, sizeof buf);
    EXPECT_EQ(first.bytes, sizeof buf);
    std::string err = inflater_finish(*z);
    if (k.sound) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err, "");
    }
    inflate_status after = inflater_read(*z, buf, sizeof buf);
    EXPECT_EQ(after.bytes, 0u);
    EXPECT_EQ(after.end, k.sound);
    EXPECT_EQ(after.error, err);
    z.reset();
    ::close(fd);
  }
}

TEST_P(Formats, StopsPromptlyWhenTheConsumerStopsOnALargeStream) {
  compression c = GetParam();
  std::string z;
  for (int i = 0; i < 12; ++i) z += compressed(c);  // far more than the ring holds
  fs::path p = scratch().path / "large";
  write_file(p, z);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto zp = std::make_shared<inflater_ptr>(start_inflater(fd, c, ""));
  char buf[4096];
  EXPECT_EQ(inflater_read(**zp, buf, sizeof buf).bytes, sizeof buf);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the ring fill up
  EXPECT_TRUE(returns_within(std::chrono::seconds(20), [zp] { zp->reset(); }));
  ::close(fd);
}

TEST_P(Formats, StopsPromptlyWhileWaitingForAPipeWhoseWriterStaysOpen) {
  compression c = GetParam();
  std::signal(SIGPIPE, SIG_IGN);  // the writer's last write may find no reader
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The writer sends the first half of the stream, which decodes to some
  // bytes, and keeps the pipe open until told to close it.
  std::string_view half = std::string_view(compressed(c)).substr(0, compressed(c).size() / 2);
  std::promise<void> close_now;
  std::thread writer([&, done = close_now.get_future()]() mutable {
    for (std::size_t at = 0; at < half.size();) {
      ssize_t n = ::write(p[1], half.data() + at, half.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    done.wait();
    ::close(p[1]);
  });
  auto zp = std::make_shared<inflater_ptr>(start_inflater(p[0], c, ""));
  char buf[100];
  EXPECT_EQ(inflater_read(**zp, buf, sizeof buf).bytes, sizeof buf);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the decoder waits for input
  EXPECT_TRUE(returns_within(std::chrono::seconds(20), [zp] { zp->reset(); }));
  // A writer still blocked on a full pipe (the decoder stopped before it
  // had read the whole half) fails now instead of waiting for ever.
  ::close(p[0]);
  close_now.set_value();
  writer.join();
}

INSTANTIATE_TEST_SUITE_P(All, Formats,
                         ::testing::Values(compression::gzip, compression::zstd, compression::xz,
                                           compression::bzip2),
                         [](const auto& info) { return name_of(info.param); });

TEST(Gzip, ZeroBytesAfterTheLastMemberAreAccepted) {
  std::string z = compressed(compression::gzip) + std::string(10000, '\0');
  outcome o = inflate_file(compression::gzip, z);
  EXPECT_TRUE(o.out == text());
  EXPECT_TRUE(o.last.end) << o.last.error;
}

TEST(Gzip, GarbageAfterZeroBytesIsAFault) {
  std::string z = compressed(compression::gzip) + std::string(100, '\0') + "x";
  outcome o = inflate_file(compression::gzip, z);
  EXPECT_TRUE(o.out == text());
  EXPECT_EQ(o.last.error, "trailing garbage after gzip data");
}

TEST(Gzip, CorruptDataSaysHowFarItGot) {
  std::string z = compressed(compression::gzip);
  z[3] = static_cast<char>(0xff);  // reserved header flags
  outcome o = inflate_file(compression::gzip, z);
  EXPECT_GE(number_between(o.last.error, "corrupt gzip data after ", " compressed bytes"), 0)
      << o.last.error;
  EXPECT_EQ(o.out, "");
}

// Two xz streams of parts of the text, with `between` zero bytes after the
// first and `after` after the second.
std::string two_xz_streams(std::size_t between, std::size_t after) {
  std::string_view t = text();
  return compress(compression::xz, t.substr(0, 5000)) + std::string(between, '\0') +
         compress(compression::xz, t.substr(5000, 200000)) + std::string(after, '\0');
}

TEST(Xz, StreamPaddingBetweenAndAfterStreamsIsAccepted) {
  std::string expect(text().substr(0, 205000));
  for (std::size_t pad : {std::size_t{4}, std::size_t{8}}) {
    SCOPED_TRACE("padding " + std::to_string(pad));
    outcome o = inflate_file(compression::xz, two_xz_streams(pad, pad));
    EXPECT_TRUE(o.out == expect) << "got " << o.out.size() << " of " << expect.size();
    EXPECT_TRUE(o.last.end) << o.last.error;
    o = inflate_pipe(compression::xz, two_xz_streams(pad, pad), 6, 4096);
    EXPECT_TRUE(o.out == expect) << "got " << o.out.size() << " of " << expect.size();
    EXPECT_TRUE(o.last.end) << o.last.error;
  }
}

TEST(Xz, PaddingNotAMultipleOfFourAfterTheLastStreamIsAFault) {
  std::string expect(text().substr(0, 205000));
  for (std::size_t pad : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
    SCOPED_TRACE("padding " + std::to_string(pad));
    outcome o = inflate_file(compression::xz, two_xz_streams(4, pad));
    EXPECT_TRUE(o.out == expect) << "got " << o.out.size() << " of " << expect.size();
    EXPECT_FALSE(o.last.end);
    EXPECT_EQ(o.last.error, "trailing garbage after xz data");
  }
}

TEST(Xz, PaddingNotAMultipleOfFourBetweenStreamsIsAFault) {
  std::string z = two_xz_streams(3, 0);
  outcome o = inflate_file(compression::xz, z);
  EXPECT_FALSE(o.last.end);
  long long at = number_between(o.last.error, "corrupt xz data after ", " compressed bytes");
  EXPECT_EQ(at,
            static_cast<long long>(compress(compression::xz, text().substr(0, 5000)).size() + 3))
      << o.last.error;
  EXPECT_EQ(o.out, text().substr(0, 5000));
}

TEST(Xz, ZeroBytesThenGarbageAfterTheLastStreamAreTrailingGarbage) {
  outcome o =
      inflate_file(compression::xz, compressed(compression::xz) + std::string(8, '\0') + "x");
  EXPECT_TRUE(o.out == text()) << "got " << o.out.size() << " of " << text().size();
  EXPECT_FALSE(o.last.end);
  EXPECT_EQ(o.last.error, "trailing garbage after xz data");
}

TEST(Xz, MagicThenGarbageAfterAStreamIsNotACleanEnd) {
  const std::string magic(
      "\xfd"
      "7zXZ\0",
      6);
  for (std::string rest : {"", "ga", "garbage, long enough for a stream header\n"}) {
    SCOPED_TRACE("after the magic: " + rest);
    outcome o = inflate_file(compression::xz, compressed(compression::xz) + magic + rest);
    EXPECT_TRUE(o.out == text()) << "got " << o.out.size() << " of " << text().size();
    EXPECT_FALSE(o.last.end);
    bool corrupt = number_between(o.last.error, "corrupt xz data after ", " compressed bytes") >
                   static_cast<long long>(compressed(compression::xz).size());
    EXPECT_TRUE(corrupt || o.last.error == "xz data ends early") << o.last.error;
  }
}

TEST(Xz, CutMagicAfterAStreamEndsEarly) {
  outcome o = inflate_file(compression::xz, compressed(compression::xz) +
                                                "\xfd"
                                                "7z");
  EXPECT_TRUE(o.out == text()) << "got " << o.out.size() << " of " << text().size();
  EXPECT_EQ(o.last.error, "xz data ends early");
}

// The threaded encoder's stream: the decoder takes its blocks on several
// threads where there are CPUs for them.
TEST(XzBlocks, RoundTripFromFileAndPipe) {
  outcome o = inflate_file(compression::xz, xz_blocks());
  EXPECT_TRUE(o.out == text()) << "got " << o.out.size() << " of " << text().size();
  EXPECT_TRUE(o.last.end) << o.last.error;
  o = inflate_pipe(compression::xz, xz_blocks() + xz_blocks(), 6, 4093);
  EXPECT_TRUE(o.out == text() + text()) << "got " << o.out.size() << " of " << 2 * text().size();
  EXPECT_TRUE(o.last.end) << o.last.error;
}

// A cut or damaged stream of blocks gives a fault after a prefix of the
// text, never a clean end: wherever the cut, and wherever the damage.
TEST(XzBlocks, CutOrDamagedStreamIsAFaultAfterAPrefix) {
  const std::string& z = xz_blocks();
  for (std::size_t keep :
       {std::size_t{20}, z.size() / 3, z.size() / 2, z.size() - 40, z.size() - 1}) {
    SCOPED_TRACE("keep " + std::to_string(keep) + " of " + std::to_string(z.size()));
    outcome o = inflate_file(compression::xz, std::string_view(z).substr(0, keep));
    EXPECT_FALSE(o.last.end);
    EXPECT_EQ(o.last.error, "xz data ends early");
    EXPECT_TRUE(is_prefix(o.out, text()));
    if (keep == z.size() / 2) {
      EXPECT_GT(o.out.size(), text().size() / 4);
    }
  }
  for (std::size_t at : {std::size_t{30}, z.size() / 4, z.size() / 2, z.size() - 30}) {
    SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(z.size()) + " damaged");
    std::string bad = z;
    bad[at] = static_cast<char>(bad[at] ^ 0x55);
    outcome o = inflate_file(compression::xz, bad);
    EXPECT_FALSE(o.last.end);
    const bool corrupt =
        number_between(o.last.error, "corrupt xz data after ", " compressed bytes") > 0;
    EXPECT_TRUE(corrupt || o.last.error == "xz data ends early") << o.last.error;
  }
}

// The threaded decoder keeps what its threads have decoded until it is
// asked for it: when the input stops for a while, the consumer still gets
// every byte that the input so far gives, not only what came out on the way.
TEST(XzBlocks, APipeThatPausesStillGivesEverythingDecodedSoFar) {
  const std::string& z = xz_blocks();
  std::string_view half = std::string_view(z).substr(0, z.size() / 2);
  // What the half gives: as much as a decoder makes of it before it ends early.
  const std::size_t expect = inflate_file(compression::xz, half).out.size();
  ASSERT_GT(expect, text().size() / 4);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::promise<void> close_now;
  std::thread writer([&, done = close_now.get_future()]() mutable {
    for (std::size_t at = 0; at < half.size();) {
      ssize_t n = ::write(p[1], half.data() + at, half.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    done.wait();
    ::close(p[1]);
  });
  auto got = std::make_shared<std::string>();
  auto zp = std::make_shared<inflater_ptr>(start_inflater(p[0], compression::xz, ""));
  // Everything but the block the cut falls in, which a thread may hold.
  const std::size_t want = expect - std::min<std::size_t>(expect, 65536);
  EXPECT_TRUE(returns_within(std::chrono::seconds(20),
                             [zp, got, want] {
                               char buf[65536];
                               while (got->size() < want) {
                                 inflate_status st = inflater_read(**zp, buf, sizeof buf);
                                 if (st.bytes == 0) return;
                                 got->append(buf, st.bytes);
                               }
                             }))
      << "got " << got->size() << " of " << want << " bytes while the writer waits";
  EXPECT_TRUE(is_prefix(*got, text()));
  close_now.set_value();
  writer.join();
  inflate_status st{};
  char buf[65536];
  while ((st = inflater_read(**zp, buf, sizeof buf)).bytes > 0) got->append(buf, st.bytes);
  EXPECT_EQ(st.error, "xz data ends early");
  EXPECT_EQ(got->size(), expect);
  zp->reset();
  ::close(p[0]);
}

// A small input compressed as one frame that keeps the window asked for.
std::string zstd_with_window_log(int log) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, log);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  std::string_view src = std::string_view(text()).substr(0, 100000);
  std::string out(ZSTD_compressBound(src.size()) + 1000, '\0');
  ZSTD_outBuffer dst{out.data(), out.size(), 0};
  ZSTD_inBuffer in{src.data(), src.size(), 0};
  // Streaming without a pledged size, so the frame does not shrink the
  // window to the content.
  size_t r = ZSTD_compressStream2(cctx.get(), &dst, &in, ZSTD_e_continue);
  EXPECT_FALSE(ZSTD_isError(r));
  ZSTD_inBuffer none{nullptr, 0, 0};
  do r = ZSTD_compressStream2(cctx.get(), &dst, &none, ZSTD_e_end);
  while (r > 0 && !ZSTD_isError(r));
  EXPECT_FALSE(ZSTD_isError(r));
  out.resize(dst.pos);
  return out;
}

// A small input in an xz stream whose LZMA2 dictionary is dict bytes.
std::string xz_with_dict(std::uint32_t dict) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, 0));
  opt.dict_size = dict;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_encoder(&s, filters, LZMA_CHECK_CRC64), LZMA_OK);
  std::string_view src = std::string_view(text()).substr(0, 100000);
  std::string out(src.size() + 10000, '\0');
  s.next_in = reinterpret_cast<const std::uint8_t*>(src.data());
  s.avail_in = src.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

TEST(WindowLimit, ZstdFrameDeclaringMoreThan128MiBIsRefused) {
  struct {
    int log;
    const char* error;
  } cases[] = {{27, ""}, {28, "needs 256 MiB to decompress"}};
  for (auto k : cases) {
    SCOPED_TRACE("window log " + std::to_string(k.log));
    std::string z = zstd_with_window_log(k.log);
    ZSTD_frameHeader fh;
    ASSERT_EQ(ZSTD_getFrameHeader(&fh, z.data(), z.size()), 0u);
    ASSERT_EQ(fh.windowSize, std::uint64_t{1} << k.log);
    outcome o = inflate_file(compression::zstd, z);
    EXPECT_EQ(o.last.error, k.error);
    EXPECT_EQ(o.out, *k.error ? "" : text().substr(0, 100000));
  }
}

TEST(WindowLimit, XzStreamWithA192MiBDictionaryIsRefused) {
  outcome o = inflate_file(compression::xz, xz_with_dict(192u << 20));
  long long need = number_between(o.last.error, "needs ", " MiB to decompress");
  ASSERT_GE(need, 0) << o.last.error;
  EXPECT_GT(need, 192);  // the dictionary and the decoder's own state, rounded up
  EXPECT_LT(need, 200);
  EXPECT_EQ(o.out, "");
}

TEST(WindowLimit, XzStreamWithA128MiBDictionaryIsRead) {
  outcome o = inflate_file(compression::xz, xz_with_dict(128u << 20));
  EXPECT_TRUE(o.last.end) << o.last.error;
  EXPECT_EQ(o.out, text().substr(0, 100000));
}

TEST(ReadError, IsReportedWithTheSystemsText) {
  int fd = ::open(scratch().path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  outcome o;
  {
    inflater_ptr z = start_inflater(fd, compression::gzip, "\x1f\x8b");
    o = drain(*z, 100);
  }
  ::close(fd);
  EXPECT_EQ(o.last.error, std::string("read failed: ") + std::strerror(EISDIR));
  EXPECT_EQ(o.out, "");
}

TEST(Sniff, RecognisesEachMagicAndNothingElse) {
  using namespace std::string_view_literals;
  struct {
    std::string_view head;
    compression c;
  } cases[] = {
      {"\x1f\x8b\x08\x00"sv, compression::gzip},
      {"\x1f\x8b"sv, compression::gzip},
      {"\x28\xb5\x2f\xfd\x04"sv, compression::zstd},
      {"\xfd"
       "7zXZ\0\0"sv,
       compression::xz},
      {"\xfd"
       "7zXZ\0"sv,
       compression::xz},
      {"BZh91AY"sv, compression::bzip2},
      {"BZh"sv, compression::bzip2},
      {""sv, compression::none},
      {"\x1f"sv, compression::none},
      {"\x28\xb5\x2f"sv, compression::none},
      {"\xfd"
       "7zXZ"sv,
       compression::none},
      {"\xfd"
       "7zXZ\1"sv,
       compression::none},
      {"BZ"sv, compression::none},
      {" PDOS data\n"sv, compression::none},
      {"\x1f\x8a"sv, compression::none},
  };
  for (auto k : cases) {
    EXPECT_EQ(sniff(k.head), k.c) << "head of " << k.head.size() << " bytes";
  }
  for (compression c :
       {compression::gzip, compression::zstd, compression::xz, compression::bzip2}) {
    EXPECT_EQ(sniff(compressed(c)), c) << compression_name(c);
  }
  EXPECT_STREQ(compression_name(compression::gzip), "gzip");
  EXPECT_STREQ(compression_name(compression::zstd), "zstd");
  EXPECT_STREQ(compression_name(compression::xz), "xz");
  EXPECT_STREQ(compression_name(compression::bzip2), "bzip2");
}

}  // namespace
}  // namespace pdos
