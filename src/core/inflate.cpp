// The decoder thread reads the compressed stream from the descriptor into
// one input buffer and decodes it into a ring of output buffers; the
// consumer copies out of the oldest full buffer and hands it back when it is
// empty. The producer only ever writes buffers the consumer does not hold,
// and the lengths and states pass under the mutex.
#include "core/inflate.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, ZSTD_FRAMEHEADERSIZE_MAX
#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/cpus.hpp"

namespace pdos {

namespace {

// Four buffers of 1 MiB: larger ones gain nothing measurable, and the
// resident memory of a run stays within 16 MiB plus the window.
constexpr std::size_t ring_size = 4;
constexpr std::size_t out_buffer_size = std::size_t{1} << 20;
constexpr std::size_t in_buffer_size = std::size_t{1} << 20;
constexpr std::size_t zstd_step = std::size_t{32} << 10;
constexpr std::uint64_t mib = std::uint64_t{1} << 20;
// The most memory a decoder may need: the largest window accepted and the
// decoder's own state.
constexpr std::uint64_t decoder_memory_limit = inflate_window_limit + mib;
// Threads of the xz decoder at most, whatever the CPUs.
constexpr std::uint32_t most_xz_threads = 16;

std::string mib_needed(std::uint64_t bytes) {
  return "needs " + std::to_string((bytes + mib - 1) / mib) + " MiB to decompress";
}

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
  // Set at the start, read-only afterwards.
  int fd = -1;
  compression format = compression::none;
  std::string name;
  int wake_fd = -1;  // eventfd, written once to stop a wait for input

  // Shared, under mu.
  std::mutex mu;
  std::condition_variable filled_cv;  // a buffer was published, or the decoder is done
  std::condition_variable freed_cv;   // a buffer was handed back, or stop was asked
  std::array<std::unique_ptr<char[]>, ring_size> ring;
  std::array<std::size_t, ring_size> len{};
  std::size_t full = 0;  // published buffers not yet handed back, from index taken
  std::size_t taken = 0;
  bool done = false;  // the decoder publishes nothing more
  std::string error;  // its fault, if any
  bool stop = false;
  std::atomic<bool> stopping{false};  // stop, for checks outside the lock

  // The consumer's alone.
  bool holding = false;  // ring[taken] is being read
  std::size_t held_len = 0;
  std::size_t held_pos = 0;

  // The decoder's alone.
  std::string head;
  std::size_t head_pos = 0;
  std::unique_ptr<std::uint8_t[]> in;
  std::size_t in_pos = 0, in_end = 0;
  std::uint64_t in_before = 0;  // compressed bytes that left the buffer before in[0]
  bool in_eof = false;          // everything left is in [in_pos, in_end)
  std::size_t put = 0;          // ring[put] is being filled while out_held
  bool out_held = false;
  std::size_t out_len = 0;
  std::thread thread;

  // --- decoder side ---

  std::string corrupt() const { return corrupt_at(in_offset()); }
  std::string corrupt_at(std::uint64_t offset) const {
    return std::string("corrupt ") + compression_name(format) + " data after " +
           std::to_string(offset) + " compressed bytes";
  }
  std::string ends_early() const {
    return std::string(compression_name(format)) + " data ends early";
  }
  std::string trailing() const {
    return std::string("trailing garbage after ") + compression_name(format) + " data";
  }

  std::uint64_t in_offset() const { return in_before + in_pos; }
  const std::uint8_t* in_ptr() const { return in.get() + in_pos; }
  std::size_t in_avail() const { return in_end - in_pos; }
  void take(std::size_t n) { in_pos += n; }

  // Waits until fd can be read or stop is asked; false on stop. Before
  // waiting for input that is not there yet (a pipe), hands over what was
  // decoded so far, so that the consumer need not wait for a full buffer.
  bool wait_readable() {
    for (int timeout = 0;; timeout = -1) {
      if (stopping.load(std::memory_order_relaxed)) return false;
      std::array<pollfd, 2> p{};
      p[0].fd = fd;
      p[0].events = POLLIN;
      p[1].fd = wake_fd;
      p[1].events = POLLIN;
      if (timeout < 0) publish_partial();
      int r = ::poll(p.data(), 2, timeout);
      if (r == 0) continue;
      if (r < 0) {
        if (errno == EINTR) continue;
        return true;  // let read() report the fault
      }
      if (p[1].revents != 0) return false;
      if (p[0].revents != 0) return true;
    }
  }

  // Makes at least `want` bytes available, unless the stream ends first.
  // False when stopped or on a read error (then fail() was called).
  bool fill_input(std::size_t want) {
    while (in_avail() < want && !in_eof) {
      if (in_pos > 0) {
        std::memmove(in.get(), in.get() + in_pos, in_avail());
        in_before += in_pos;
        in_end -= in_pos;
        in_pos = 0;
      }
      std::size_t room = in_buffer_size - in_end;
      if (head_pos < head.size()) {
        std::size_t n = std::min(room, head.size() - head_pos);
        std::memcpy(in.get() + in_end, head.data() + head_pos, n);
        head_pos += n;
        in_end += n;
        continue;
      }
      if (!wait_readable()) return false;
      ssize_t n = ::read(fd, in.get() + in_end, room);
      if (n > 0) {
        in_end += static_cast<std::size_t>(n);
      } else if (n == 0) {
        in_eof = true;
      } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        fail(std::string("read failed: ") + std::strerror(errno));
        return false;
      }
    }
    return true;
  }

  // Makes room in the output buffer being filled, publishing it when it is
  // full and waiting for a free one. False when stopped.
  bool out_room() {
    if (out_held && out_len < out_buffer_size) return true;
    std::unique_lock lock(mu);
    if (out_held) {
      len[put] = out_len;
      put = (put + 1) % ring_size;
      ++full;
      out_held = false;
      filled_cv.notify_one();
    }
    freed_cv.wait(lock, [&] { return stop || full < ring_size; });
    if (stop) return false;
    out_held = true;
    out_len = 0;
    return true;
  }
  // Publishes the buffer being filled if it holds anything; the next
  // out_room() takes a fresh one.
  void publish_partial() {
    if (!out_held || out_len == 0) return;
    std::lock_guard lock(mu);
    len[put] = out_len;
    put = (put + 1) % ring_size;
    ++full;
    out_held = false;
    filled_cv.notify_one();
  }
  std::uint8_t* out_ptr() { return reinterpret_cast<std::uint8_t*>(ring[put].get()) + out_len; }
  std::size_t out_space() const { return out_buffer_size - out_len; }
  void produced(std::size_t n) { out_len += n; }

  // Publishes what was decoded and ends the stream, with a fault or cleanly.
  void fail(std::string why) {
    std::lock_guard lock(mu);
    if (out_held && out_len > 0) {
      len[put] = out_len;
      put = (put + 1) % ring_size;
      ++full;
    }
    out_held = false;
    done = true;
    error = std::move(why);
    filled_cv.notify_all();
  }
  void finish_clean() { fail(std::string()); }

  void run() {
    try {
      in = std::make_unique<std::uint8_t[]>(in_buffer_size);
      switch (format) {
        case compression::gzip: run_gzip(); break;
        case compression::zstd: run_zstd(); break;
        case compression::xz: run_xz(); break;
        case compression::bzip2: run_bzip2(); break;
        case compression::none: fail("not a compressed stream"); break;
      }
    } catch (const std::bad_alloc&) {
      fail("out of memory");
    }
    // A stop leaves done unset: nobody waits for it then.
  }

  // Members one after the other; after the last, zero bytes are padding.
  void run_gzip() {
    auto st = std::make_unique<inflate_state>();
    isal_inflate_init(st.get());
    st->crc_flag = ISAL_GZIP;
    for (;;) {
      if (in_avail() == 0 && !fill_input(1)) return;
      if (!out_room()) return;
      std::size_t avail = in_avail(), space = out_space();
      st->next_in = const_cast<std::uint8_t*>(in_ptr());
      st->avail_in = static_cast<std::uint32_t>(avail);
      st->next_out = out_ptr();
      st->avail_out = static_cast<std::uint32_t>(space);
      int r = isal_inflate(st.get());
      take(avail - st->avail_in);
      produced(space - st->avail_out);
      if (r < 0) return fail(corrupt());
      if (st->block_state == ISAL_BLOCK_FINISH) {
        // The member and its trailer are verified; what follows?
        if (!fill_input(2)) return;
        if (in_avail() == 0) return finish_clean();
        const std::uint8_t* p = in_ptr();
        if (p[0] == 0) return gzip_padding();
        if (in_avail() >= 2 && p[0] == 0x1f && p[1] == 0x8b) {
          isal_inflate_reset(st.get());
          st->crc_flag = ISAL_GZIP;
          continue;
        }
        return fail(in_avail() == 1 && p[0] == 0x1f ? ends_early() : trailing());
      }
      if (in_avail() == 0 && in_eof && st->avail_out > 0) return fail(ends_early());
    }
  }
  void gzip_padding() {
    for (;;) {
      for (std::size_t i = 0, n = in_avail(); i < n; ++i) {
        if (in_ptr()[i] != 0) {
          take(i);
          return fail(trailing());
        }
      }
      take(in_avail());
      if (in_eof) return finish_clean();
      if (!fill_input(1)) return;
    }
  }

  // Where the zstd decoder is in its frame, by the frame's own headers: each
  // call gets the input of one block at most, so that a fault is placed at
  // the start of the block (or header) it is in, not where a call began.
  struct zstd_place {
    bool blocks = false;         // a frame with blocks (not a skippable one)
    bool last = false;           // the block being read is the frame's last
    std::uint64_t part_at = 0;   // where the current part starts
    std::uint64_t part_end = 0;  // and where it ends; 0: at a block header
    std::uint32_t checksum = 0;  // bytes of checksum after the last block
  };

  // The length of input to hand the decoder next: up to the end of the part
  // (frame header, block header, block, checksum) it is in. False on stop.
  bool zstd_next_part(zstd_place& z, std::size_t& len) {
    len = std::min(in_avail(), zstd_step);
    if (!z.blocks) return true;
    std::uint64_t at = in_offset();
    if (at >= z.part_end) {
      // A block header (3 bytes, little-endian: last, type, size).
      if (z.last) {
        z.part_at = at;
        z.part_end = at + z.checksum;
      } else {
        if (!fill_input(3)) return false;
        len = std::min(in_avail(), zstd_step);
        if (in_avail() < 3) return true;  // cut short: the decoder says so
        const std::uint8_t* h = in_ptr();
        std::uint32_t word = h[0] | (std::uint32_t{h[1]} << 8) | (std::uint32_t{h[2]} << 16);
        std::uint32_t type = (word >> 1) & 3, size = word >> 3;
        z.last = (word & 1) != 0;
        z.part_at = at;
        z.part_end = at + 3 + (type == 1 ? 1 : size);
      }
    }
    len = static_cast<std::size_t>(std::min<std::uint64_t>(len, z.part_end - at));
    if (len == 0) len = std::min(in_avail(), zstd_step);
    return true;
  }

  void run_zstd() {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!dctx) throw std::bad_alloc();
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 27);
    bool frame_start = true, first = true;
    zstd_place place;
    for (;;) {
      if (frame_start) {
        if (!fill_input(ZSTD_FRAMEHEADERSIZE_MAX)) return;
        if (in_avail() == 0) return first ? fail(ends_early()) : finish_clean();
        ZSTD_frameHeader fh;
        std::size_t r = ZSTD_getFrameHeader(&fh, in_ptr(), in_avail());
        if (ZSTD_isError(r)) {
          bool unknown = ZSTD_getErrorCode(r) == ZSTD_error_prefix_unknown;
          return fail(unknown && !first ? trailing() : corrupt());
        }
        if (r > 0) return fail(ends_early());
        if (fh.frameType == ZSTD_frame && fh.windowSize > inflate_window_limit)
          return fail(mib_needed(fh.windowSize));
        place = zstd_place{};
        place.blocks = fh.frameType == ZSTD_frame;
        place.checksum = fh.checksumFlag != 0 ? 4 : 0;
        place.part_at = in_offset();
        place.part_end = in_offset() + fh.headerSize;
        frame_start = first = false;
      }
      if (in_avail() == 0 && !fill_input(1)) return;
      if (!out_room()) return;
      // A failing call consumes nothing: the fault is placed at the start
      // of the part of the frame the call was given.
      std::size_t len = 0;
      if (!zstd_next_part(place, len)) return;
      std::uint64_t part_at = place.part_at;
      ZSTD_inBuffer src{in_ptr(), len, 0};
      ZSTD_outBuffer dst{out_ptr(), out_space(), 0};
      std::size_t r = ZSTD_decompressStream(dctx.get(), &dst, &src);
      take(src.pos);
      produced(dst.pos);
      if (ZSTD_isError(r)) {
        if (ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation) throw std::bad_alloc();
        return fail(corrupt_at(place.blocks ? part_at : in_offset()));
      }
      if (r == 0) {
        frame_start = true;
      } else if (in_avail() == 0 && in_eof && dst.pos < dst.size) {
        return fail(ends_early());
      }
    }
  }

  // Starts the decoder of one xz stream. With more than one usable CPU it is
  // liblzma's threaded decoder, which decodes the blocks of a stream that
  // the encoder cut into blocks with their sizes (as a threaded encoder
  // does) on as many threads; a stream of one block, or of blocks without
  // sizes, it decodes on this thread as the single-threaded decoder does.
  // It gives every byte decoded before a fault first, then the fault, as
  // the single-threaded decoder. Its threads together stay within the
  // memory one stream may need anyway: fewer threads where the blocks are
  // large, and a stream needing more even on one thread is refused alike.
  static lzma_ret start_xz_decoder(lzma_stream& s, std::uint32_t threads) {
    if (threads <= 1) return lzma_stream_decoder(&s, decoder_memory_limit, 0);
    lzma_mt mt{};
    mt.flags = 0;  // one stream at a time; faults in stream order
    mt.threads = threads;
    mt.timeout = 0;  // lzma_code returns once the input is taken or the output full
    mt.memlimit_threading = decoder_memory_limit;
    mt.memlimit_stop = decoder_memory_limit;
    return lzma_stream_decoder_mt(&s, &mt);
  }

  // The bytes of a stream header and the largest block header.
  static constexpr std::size_t xz_headers = LZMA_STREAM_HEADER_SIZE + 1024;

  // The memory the first block of the xz stream at in_ptr() needs on one
  // thread, from the bytes in the buffer (xz_headers of them, or all there
  // are); 0 when they do not tell (too few, no block, a damaged header:
  // the decoder says what is wrong).
  std::uint64_t xz_first_block_need() const {
    if (in_avail() <= LZMA_STREAM_HEADER_SIZE) return 0;
    lzma_stream_flags flags{};
    if (lzma_stream_header_decode(&flags, in_ptr()) != LZMA_OK) return 0;
    const std::uint8_t* header = in_ptr() + LZMA_STREAM_HEADER_SIZE;
    if (header[0] == 0) return 0;  // the index: a stream of no blocks
    std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters{};
    lzma_block block{};
    block.version = 1;
    block.check = flags.check;
    block.filters = filters.data();
    block.header_size = lzma_block_header_size_decode(header[0]);
    if (in_avail() < LZMA_STREAM_HEADER_SIZE + block.header_size) return 0;
    if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK) return 0;
    const std::uint64_t need = lzma_raw_decoder_memusage(filters.data());
    lzma_filters_free(filters.data(), nullptr);
    return need == UINT64_MAX ? 0 : need;
  }

  // True when fd has bytes to read now (or a hang-up or an error to report).
  bool readable_now() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }

  // One stream at a time, each decoder stopping at the end of its stream, so
  // that what follows can be told apart: stream padding (zero bytes, a
  // multiple of four of them), the next stream, or trailing garbage.
  void run_xz() {
    static constexpr std::uint8_t magic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
    lzma_stream s = LZMA_STREAM_INIT;
    struct ender {
      lzma_stream* s;
      ~ender() { lzma_end(s); }
    } end_at_exit{&s};
    const auto threads =
        static_cast<std::uint32_t>(std::min<int>(usable_cpus(), static_cast<int>(most_xz_threads)));
    for (;;) {
      // A stream whose first block needs more than is accepted goes to the
      // single-threaded decoder, which says how much it needs.
      if (!fill_input(xz_headers)) return;
      const std::uint64_t need = xz_first_block_need();
      const std::uint32_t use = need <= decoder_memory_limit ? threads : 1;
      lzma_ret r = start_xz_decoder(s, use);
      if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
      if (r != LZMA_OK) return fail("cannot start the xz decoder");
      if (!xz_stream(s, use > 1)) return;
      std::uint64_t padding = 0;
      for (;;) {
        std::size_t i = 0, n = in_avail();
        while (i < n && in_ptr()[i] == 0) ++i;
        take(i);
        padding += i;
        if (i < n || in_eof) break;
        if (!fill_input(1)) return;
      }
      if (!fill_input(sizeof magic)) return;
      bool aligned = padding % 4 == 0;
      if (in_avail() == 0) return aligned ? finish_clean() : fail(trailing());
      std::size_t n = std::min(in_avail(), sizeof magic);
      if (std::memcmp(in_ptr(), magic, n) != 0) return fail(trailing());
      if (!aligned) return fail(corrupt());
      if (n < sizeof magic) return fail(ends_early());
    }
  }
  // Decodes one stream to its end: true there, false on a fault (reported)
  // or a stop.
  bool xz_stream(lzma_stream& s, bool threaded) {
    for (bool drained = false;;) {
      // The threaded decoder keeps what its threads decoded until asked:
      // before waiting for input that is not there yet (a pipe), it is
      // called without input until it gives no more, so that the consumer
      // has every byte the input so far gives.
      const bool drain = threaded && !drained && in_avail() == 0 && !in_eof && !readable_now();
      if (!drain && in_avail() == 0 && !fill_input(1)) return false;
      if (!out_room()) return false;
      std::size_t avail = in_avail(), space = out_space();
      s.next_in = in_ptr();
      s.avail_in = avail;
      s.next_out = out_ptr();
      s.avail_out = space;
      lzma_ret r = lzma_code(&s, in_eof ? LZMA_FINISH : LZMA_RUN);
      take(avail - s.avail_in);
      produced(space - s.avail_out);
      // A call without input that gives nothing: the input it waits for
      // comes next (the one after it would be taken as a stalled stream).
      drained = drain && r == LZMA_OK && s.avail_out == space;
      switch (r) {
        case LZMA_OK: break;
        case LZMA_STREAM_END: return true;
        case LZMA_MEMLIMIT_ERROR:
          // The threaded decoder refuses a block that needs more even on one
          // thread, but tells only what it holds.
          fail(mib_needed(std::max(lzma_memusage(&s), decoder_memory_limit + 1)));
          return false;
        case LZMA_BUF_ERROR: fail(ends_early()); return false;
        case LZMA_MEM_ERROR: throw std::bad_alloc();
        case LZMA_OPTIONS_ERROR:
          fail("unsupported xz options after " + std::to_string(in_offset()) + " compressed bytes");
          return false;
        default: fail(corrupt()); return false;
      }
    }
  }

  void run_bzip2() {
    bz_stream b{};
    bool open = false;
    struct ender {
      bz_stream* b;
      bool* open;
      ~ender() {
        if (*open) BZ2_bzDecompressEnd(b);
      }
    } end_at_exit{&b, &open};
    for (;;) {
      if (!open) {
        b = bz_stream{};
        int r = BZ2_bzDecompressInit(&b, 0, 0);
        if (r == BZ_MEM_ERROR) throw std::bad_alloc();
        if (r != BZ_OK) return fail("cannot start the bzip2 decoder");
        open = true;
      }
      if (in_avail() == 0 && !fill_input(1)) return;
      if (!out_room()) return;
      std::size_t avail = in_avail(), space = out_space();
      b.next_in = const_cast<char*>(reinterpret_cast<const char*>(in_ptr()));
      b.avail_in = static_cast<unsigned>(avail);
      b.next_out = reinterpret_cast<char*>(out_ptr());
      b.avail_out = static_cast<unsigned>(space);
      int r = BZ2_bzDecompress(&b);
      take(avail - b.avail_in);
      produced(space - b.avail_out);
      if (r == BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&b);
        open = false;
        if (!fill_input(3)) return;
        if (in_avail() == 0) return finish_clean();
        std::string_view next(reinterpret_cast<const char*>(in_ptr()), in_avail());
        if (next.substr(0, 3) == "BZh") continue;
        return fail(std::string_view("BZh").starts_with(next) ? ends_early() : trailing());
      }
      if (r == BZ_MEM_ERROR) throw std::bad_alloc();
      if (r != BZ_OK) return fail(corrupt());
      if (in_avail() == 0 && in_eof && b.avail_out > 0) return fail(ends_early());
    }
  }

  // --- consumer side ---

  void hand_back(std::unique_lock<std::mutex>&) {
    holding = false;
    taken = (taken + 1) % ring_size;
    --full;
    freed_cv.notify_one();
  }
};

inflater_ptr start_inflater(int fd, compression c, std::string_view head, std::string name) {
  inflater_ptr z(new inflater);
  z->fd = fd;
  z->format = c;
  z->name = std::move(name);
  z->head.assign(head);
  for (auto& b : z->ring) b = std::make_unique<char[]>(out_buffer_size);
  z->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (z->wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  z->thread = std::thread([p = z.get()] { p->run(); });
  return z;
}

void inflater_deleter::operator()(inflater* z) const {
  if (z == nullptr) return;
  {
    std::lock_guard lock(z->mu);
    z->stop = true;
    z->stopping.store(true, std::memory_order_relaxed);
    z->freed_cv.notify_all();
  }
  if (z->wake_fd >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(z->wake_fd, &one, sizeof one);
  }
  if (z->thread.joinable()) z->thread.join();
  if (z->wake_fd >= 0) ::close(z->wake_fd);
  delete z;
}

inflate_status inflater_read(inflater& z, char* dst, std::size_t cap, int patience_ms) {
  inflate_status st;
  if (cap == 0) return st;
  if (!z.holding) {
    std::unique_lock lock(z.mu);
    auto ready = [&] { return z.full > 0 || z.done; };
    if (patience_ms > 0) {
      if (!z.filled_cv.wait_for(lock, std::chrono::milliseconds(patience_ms), ready)) return st;
    } else {
      z.filled_cv.wait(lock, ready);
    }
    if (z.full == 0) {
      st.error = z.error;
      st.end = z.error.empty();
      return st;
    }
    z.holding = true;
    z.held_len = z.len[z.taken];
    z.held_pos = 0;
  }
  std::size_t n = std::min(cap, z.held_len - z.held_pos);
  std::memcpy(dst, z.ring[z.taken].get() + z.held_pos, n);
  z.held_pos += n;
  st.bytes = n;
  if (z.held_pos == z.held_len) {
    std::unique_lock lock(z.mu);
    z.hand_back(lock);
  }
  return st;
}

std::string inflater_finish(inflater& z) {
  std::unique_lock lock(z.mu);
  for (;;) {
    if (z.holding) z.hand_back(lock);
    z.filled_cv.wait(lock, [&] { return z.full > 0 || z.done; });
    if (z.full == 0) return z.error;
    z.holding = true;
  }
}

}  // namespace pdos
