// The zstd codec of the decoder thread.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, ZSTD_FRAMEHEADERSIZE_MAX
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "source/decoder.hpp"

namespace pdos {

namespace {

constexpr std::size_t zstd_step = std::size_t{32} << 10;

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
bool zstd_next_part(decoder& d, zstd_place& z, std::size_t& len) {
  len = std::min(d.in_avail(), zstd_step);
  if (!z.blocks) return true;
  std::uint64_t at = d.in_offset();
  if (at >= z.part_end) {
    // A block header (3 bytes, little-endian: last, type, size).
    if (z.last) {
      z.part_at = at;
      z.part_end = at + z.checksum;
    } else {
      if (!d.fill_input(3)) return false;
      len = std::min(d.in_avail(), zstd_step);
      if (d.in_avail() < 3) return true;  // cut short: the decoder says so
      const std::uint8_t* h = d.in_ptr();
      std::uint32_t word = h[0] | (std::uint32_t{h[1]} << 8) | (std::uint32_t{h[2]} << 16);
      std::uint32_t type = (word >> 1) & 3, size = word >> 3;
      z.last = (word & 1) != 0;
      z.part_at = at;
      z.part_end = at + 3 + (type == 1 ? 1 : size);
    }
  }
  len = static_cast<std::size_t>(std::min<std::uint64_t>(len, z.part_end - at));
  if (len == 0) len = std::min(d.in_avail(), zstd_step);
  return true;
}

}  // namespace

void decode_zstd(decoder& d) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) throw std::bad_alloc();
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 27);
  bool frame_start = true, first = true;
  zstd_place place;
  for (;;) {
    if (frame_start) {
      if (!d.fill_input(ZSTD_FRAMEHEADERSIZE_MAX)) return;
      if (d.in_avail() == 0) return first ? d.fail(d.ends_early()) : d.finish_clean();
      ZSTD_frameHeader fh;
      std::size_t r = ZSTD_getFrameHeader(&fh, d.in_ptr(), d.in_avail());
      if (ZSTD_isError(r)) {
        bool unknown = ZSTD_getErrorCode(r) == ZSTD_error_prefix_unknown;
        return d.fail(unknown && !first ? d.trailing() : d.corrupt());
      }
      if (r > 0) return d.fail(d.ends_early());
      if (fh.frameType == ZSTD_frame && fh.windowSize > inflate_window_limit)
        return d.fail(mib_needed(fh.windowSize));
      place = zstd_place{};
      place.blocks = fh.frameType == ZSTD_frame;
      place.checksum = fh.checksumFlag != 0 ? 4 : 0;
      place.part_at = d.in_offset();
      place.part_end = d.in_offset() + fh.headerSize;
      frame_start = first = false;
    }
    if (d.in_avail() == 0 && !d.fill_input(1)) return;
    if (!d.out_room()) return;
    // A failing call consumes nothing: the fault is placed at the start
    // of the part of the frame the call was given.
    std::size_t len = 0;
    if (!zstd_next_part(d, place, len)) return;
    std::uint64_t part_at = place.part_at;
    ZSTD_inBuffer src{d.in_ptr(), len, 0};
    ZSTD_outBuffer dst{d.out_ptr(), d.out_space(), 0};
    std::size_t r = ZSTD_decompressStream(dctx.get(), &dst, &src);
    d.take(src.pos);
    d.produced(dst.pos);
    if (ZSTD_isError(r)) {
      if (ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      return d.fail(d.corrupt_at(place.blocks ? part_at : d.in_offset()));
    }
    if (r == 0) {
      frame_start = true;
    } else if (d.in_avail() == 0 && d.in_eof && dst.pos < dst.size) {
      return d.fail(d.ends_early());
    }
  }
}

}  // namespace pdos
