// The decoder thread's side of reading a compressed stream, shared by the
// codecs: the compressed bytes come from a descriptor (after the bytes the
// opener already read) into one input buffer; the decoded bytes go into
// the blocks of a block_ring, published as they fill. Each codec is one
// function over this, in a file of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "source/inflate.hpp"
#include "threads/block_ring.hpp"

namespace pdos {

inline constexpr std::size_t decoder_in_size = std::size_t{1} << 20;
inline constexpr std::uint64_t mib = std::uint64_t{1} << 20;
// The most memory a decoder may need: the largest window accepted and the
// decoder's own state.
inline constexpr std::uint64_t decoder_memory_limit = inflate_window_limit + mib;

// "needs N MiB to decompress"
std::string mib_needed(std::uint64_t bytes);

struct decoder {
  // Set at the start, read-only afterwards.
  int fd = -1;
  compression format = compression::none;
  int wake_fd = -1;  // readable once the decoder is to stop waiting for input
  block_ring* out = nullptr;
  const std::atomic<bool>* stopping = nullptr;

  // The bytes read by the opener, which come first.
  std::string head;
  std::size_t head_pos = 0;
  std::unique_ptr<std::uint8_t[]> in;
  std::size_t in_pos = 0, in_end = 0;
  std::uint64_t in_before = 0;  // compressed bytes that left the buffer before in[0]
  bool in_eof = false;          // everything left is in [in_pos, in_end)
  char* out_block = nullptr;    // the block being filled, if any
  std::size_t out_len = 0;

  // The words of the faults, with the format's name.
  std::string corrupt() const { return corrupt_at(in_offset()); }
  std::string corrupt_at(std::uint64_t offset) const;
  std::string ends_early() const;
  std::string trailing() const;

  std::uint64_t in_offset() const { return in_before + in_pos; }
  const std::uint8_t* in_ptr() const { return in.get() + in_pos; }
  std::size_t in_avail() const { return in_end - in_pos; }
  void take(std::size_t n) { in_pos += n; }

  // Makes at least `want` bytes available, unless the stream ends first.
  // False when stopped or on a read error (then fail() was called).
  bool fill_input(std::size_t want);
  // True when fd has bytes to read now (or a hang-up or an error to report).
  bool readable_now() const;

  // Makes room in the output block being filled, publishing it when it is
  // full and waiting for a free one. False when stopped.
  bool out_room();
  // Publishes the block being filled if it holds anything; the next
  // out_room() takes a fresh one.
  void publish_partial();
  std::uint8_t* out_ptr() { return reinterpret_cast<std::uint8_t*>(out_block) + out_len; }
  std::size_t out_space() const { return out->block_size() - out_len; }
  void produced(std::size_t n) { out_len += n; }

  // Publishes what was decoded and ends the stream, with a fault or cleanly.
  void fail(std::string why);
  void finish_clean() { fail(std::string()); }

 private:
  // Waits until fd can be read or a stop is asked; false on stop.
  bool wait_readable();
};

// The codecs: each decodes the stream to its end, a fault or a stop.
void decode_gzip(decoder& d);
void decode_zstd(decoder& d);
void decode_xz(decoder& d);
void decode_bzip2(decoder& d);

}  // namespace pdos
