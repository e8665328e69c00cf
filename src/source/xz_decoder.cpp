// The xz codec of the decoder thread (liblzma).
#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/cpus.hpp"
#include "source/decoder.hpp"

namespace pdos {

namespace {

// Threads of the xz decoder at most, whatever the CPUs.
constexpr std::uint32_t most_xz_threads = 16;
// The memory the threaded decoder's threads may take together: twice what
// one stream may need on one thread. liblzma counts a block's dictionary,
// its compressed bytes and its decoded bytes until they are read, so this
// gives a thread to each of 16 CPUs for blocks of 4 MiB (about 12.6 MiB
// each at the default level), and 7 for the 24 MiB blocks a threaded
// encoder writes by default (about 35.6 MiB each).
constexpr std::uint64_t xz_threads_memory_limit = 2 * decoder_memory_limit;

// Starts the decoder of one xz stream. With more than one usable CPU it is
// liblzma's threaded decoder, which decodes the blocks of a stream that
// the encoder cut into blocks with their sizes (as a threaded encoder
// does) on as many threads; a stream of one block, or of blocks without
// sizes, it decodes on this thread as the single-threaded decoder does.
// It gives every byte decoded before a fault first, then the fault, as
// the single-threaded decoder. Its threads together stay within
// xz_threads_memory_limit: fewer threads where the blocks are large. (The
// caller gives a stream whose first block needs more than one stream may
// on one thread to the single-threaded decoder, which refuses it.)
lzma_ret start_xz_decoder(lzma_stream& s, std::uint32_t threads) {
  if (threads <= 1) return lzma_stream_decoder(&s, decoder_memory_limit, 0);
  lzma_mt mt{};
  mt.flags = 0;  // one stream at a time; faults in stream order
  mt.threads = threads;
  mt.timeout = 0;  // lzma_code returns once the input is taken or the output full
  // liblzma caps the threads' share at the limit it stops at.
  mt.memlimit_threading = xz_threads_memory_limit;
  mt.memlimit_stop = xz_threads_memory_limit;
  return lzma_stream_decoder_mt(&s, &mt);
}

// The bytes of a stream header and the largest block header.
constexpr std::size_t xz_headers = LZMA_STREAM_HEADER_SIZE + 1024;

// The memory the first block of the xz stream at the decoder's input needs on one
// thread, from the bytes in the buffer (xz_headers of them, or all there
// are); 0 when they do not tell (too few, no block, a damaged header:
// the decoder says what is wrong).
std::uint64_t xz_first_block_need(const decoder& d) {
  if (d.in_avail() <= LZMA_STREAM_HEADER_SIZE) return 0;
  lzma_stream_flags flags{};
  if (lzma_stream_header_decode(&flags, d.in_ptr()) != LZMA_OK) return 0;
  const std::uint8_t* header = d.in_ptr() + LZMA_STREAM_HEADER_SIZE;
  if (header[0] == 0) return 0;  // the index: a stream of no blocks
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters{};
  lzma_block block{};
  block.version = 1;
  block.check = flags.check;
  block.filters = filters.data();
  block.header_size = lzma_block_header_size_decode(header[0]);
  if (d.in_avail() < LZMA_STREAM_HEADER_SIZE + block.header_size) return 0;
  if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK) return 0;
  const std::uint64_t need = lzma_raw_decoder_memusage(filters.data());
  lzma_filters_free(filters.data(), nullptr);
  return need == UINT64_MAX ? 0 : need;
}

// Decodes one stream to its end: true there, false on a fault (reported)
// or a stop.
bool xz_stream(decoder& d, lzma_stream& s, bool threaded) {
  for (bool drained = false;;) {
    // The threaded decoder keeps what its threads decoded until asked:
    // before waiting for input that is not there yet (a pipe), it is
    // called without input until it gives no more, so that the consumer
    // has every byte the input so far gives.
    const bool drain = threaded && !drained && d.in_avail() == 0 && !d.in_eof && !d.readable_now();
    if (!drain && d.in_avail() == 0 && !d.fill_input(1)) return false;
    if (!d.out_room()) return false;
    std::size_t avail = d.in_avail(), space = d.out_space();
    s.next_in = d.in_ptr();
    s.avail_in = avail;
    s.next_out = d.out_ptr();
    s.avail_out = space;
    lzma_ret r = lzma_code(&s, d.in_eof ? LZMA_FINISH : LZMA_RUN);
    d.take(avail - s.avail_in);
    d.produced(space - s.avail_out);
    // A call without input that gives nothing: the input it waits for
    // comes next (the one after it would be taken as a stalled stream).
    drained = drain && r == LZMA_OK && s.avail_out == space;
    switch (r) {
      case LZMA_OK: break;
      case LZMA_STREAM_END: return true;
      case LZMA_MEMLIMIT_ERROR:
        // The threaded decoder refuses a block that needs more even on one
        // thread, but tells only what it holds.
        d.fail(mib_needed(std::max(
            lzma_memusage(&s), (threaded ? xz_threads_memory_limit : decoder_memory_limit) + 1)));
        return false;
      case LZMA_BUF_ERROR: d.fail(d.ends_early()); return false;
      case LZMA_MEM_ERROR: throw std::bad_alloc();
      case LZMA_OPTIONS_ERROR:
        d.fail("unsupported xz options after " + std::to_string(d.in_offset()) +
               " compressed bytes");
        return false;
      default: d.fail(d.corrupt()); return false;
    }
  }
}

}  // namespace

// One stream at a time, each decoder stopping at the end of its stream, so
// that what follows can be told apart: stream padding (zero bytes, a
// multiple of four of them), the next stream, or d.trailing garbage.
void decode_xz(decoder& d) {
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
    if (!d.fill_input(xz_headers)) return;
    const std::uint64_t need = xz_first_block_need(d);
    const std::uint32_t use = need <= decoder_memory_limit ? threads : 1;
    lzma_ret r = start_xz_decoder(s, use);
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (r != LZMA_OK) return d.fail("cannot start the xz decoder");
    if (!xz_stream(d, s, use > 1)) return;
    std::uint64_t padding = 0;
    for (;;) {
      std::size_t i = 0, n = d.in_avail();
      while (i < n && d.in_ptr()[i] == 0) ++i;
      d.take(i);
      padding += i;
      if (i < n || d.in_eof) break;
      if (!d.fill_input(1)) return;
    }
    if (!d.fill_input(sizeof magic)) return;
    bool aligned = padding % 4 == 0;
    if (d.in_avail() == 0) return aligned ? d.finish_clean() : d.fail(d.trailing());
    std::size_t n = std::min(d.in_avail(), sizeof magic);
    if (std::memcmp(d.in_ptr(), magic, n) != 0) return d.fail(d.trailing());
    if (!aligned) return d.fail(d.corrupt());
    if (n < sizeof magic) return d.fail(d.ends_early());
  }
}

}  // namespace pdos
