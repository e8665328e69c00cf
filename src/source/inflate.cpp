// The consumer's side of the decoder thread: the thread decodes into a
// block_ring (see decoder.hpp for its side); inflater_read copies out of
// the oldest published block and hands it back once it is read.
#include "source/inflate.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "source/decoder.hpp"
#include "threads/block_ring.hpp"
#include "threads/start_thread.hpp"

namespace pdos {

namespace {

// Four blocks of 1 MiB: larger ones gain nothing measurable, and the
// resident memory of a run stays within 16 MiB plus the window.
constexpr std::size_t ring_blocks = 4;
constexpr std::size_t out_block_size = std::size_t{1} << 20;

}  // namespace

compression sniff(std::string_view head) {
  auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (starts("\x1f\x8b")) return compression::gzip;
  if (starts("\x28\xb5\x2f\xfd")) return compression::zstd;
  if (starts(std::string_view("\xfd"
                              "7zXZ\0",
                              6)))
    return compression::xz;
  if (starts("BZh")) return compression::bzip2;
  return compression::none;
}

const char* compression_name(compression c) {
  switch (c) {
    case compression::gzip: return "gzip";
    case compression::zstd: return "zstd";
    case compression::xz: return "xz";
    case compression::bzip2: return "bzip2";
    case compression::none: break;
  }
  return "none";
}

struct inflater {
  block_ring ring{ring_blocks, out_block_size};
  std::atomic<bool> stopping{false};  // for the decoder's waits for input
  int wake_fd = -1;                   // eventfd, written once to end a wait for input
  decoder dec;                        // the decoder thread's alone
  std::jthread thread;

  // The consumer's alone: the block being read.
  bool holding = false;
  std::string_view held;
  std::size_t held_pos = 0;

  ~inflater() {
    stopping.store(true, std::memory_order_relaxed);
    ring.stop();
    if (wake_fd >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void hand_back() {
    holding = false;
    ring.pop();
  }
};

namespace {

void decode(decoder& d) {
  try {
    // Not cleared: only the bytes read into it are ever looked at.
    d.in = std::make_unique_for_overwrite<std::uint8_t[]>(decoder_in_size);
    switch (d.format) {
      case compression::gzip: decode_gzip(d); break;
      case compression::zstd: decode_zstd(d); break;
      case compression::xz: decode_xz(d); break;
      case compression::bzip2: decode_bzip2(d); break;
      case compression::none: d.fail("not a compressed stream"); break;
    }
  } catch (const std::bad_alloc&) {
    d.fail("out of memory");
  }
  // A stop leaves the stream without an end: nobody waits for it then.
}

}  // namespace

inflater_ptr start_inflater(int fd, compression c, std::string_view head) {
  inflater_ptr z(new inflater);
  z->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (z->wake_fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create an event descriptor");
  }
  decoder& d = z->dec;
  d.fd = fd;
  d.format = c;
  d.wake_fd = z->wake_fd;
  d.out = &z->ring;
  d.stopping = &z->stopping;
  d.head.assign(head);
  z->thread = start_thread(decode, std::ref(d));
  return z;
}

void inflater_deleter::operator()(inflater* z) const { delete z; }

inflate_status inflater_read(inflater& z, char* dst, std::size_t cap, int patience_ms) {
  inflate_status st;
  if (cap == 0) return st;
  if (!z.holding) {
    switch (z.ring.wait(patience_ms)) {
      case block_ring::wait_result::timed_out: return st;
      case block_ring::wait_result::ended:
        st.error = z.ring.error();
        st.end = st.error.empty();
        return st;
      case block_ring::wait_result::block: break;
    }
    z.holding = true;
    z.held = z.ring.front();
    z.held_pos = 0;
  }
  std::size_t n = std::min(cap, z.held.size() - z.held_pos);
  std::memcpy(dst, z.held.data() + z.held_pos, n);
  z.held_pos += n;
  st.bytes = n;
  if (z.held_pos == z.held.size()) z.hand_back();
  return st;
}

std::string inflater_finish(inflater& z) {
  for (;;) {
    if (z.holding) z.hand_back();
    if (z.ring.wait() == block_ring::wait_result::ended) return z.ring.error();
    z.holding = true;
  }
}

}  // namespace pdos
