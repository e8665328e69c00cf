// Reading compressed input: recognising gzip, zstd, xz and bzip2 streams by
// their first bytes, and decompressing one on a thread of its own into a
// small ring of large blocks (block_ring), so that parsing the text overlaps
// decompressing it. Memory stays bounded whatever the size of the stream.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pdos {

enum class compression { none, gzip, zstd, xz, bzip2 };

// Recognises the format by its first bytes: gzip 1f 8b, zstd 28 b5 2f fd,
// xz fd 37 7a 58 5a 00, bzip2 "BZh"; anything else (also fewer bytes than a
// magic needs) is none.
compression sniff(std::string_view head);

// "gzip", "zstd", "xz", "bzip2" ("none" for none).
const char* compression_name(compression c);

// The decoder thread, its input buffer and its ring of output buffers.
struct inflater;
// Stops and joins the decoder thread, also when it waits for the consumer or
// for input on a pipe whose writer stays open.
struct inflater_deleter {
  void operator()(inflater* z) const;
};
using inflater_ptr = std::unique_ptr<inflater, inflater_deleter>;

// Largest decoding window accepted; a stream declaring more is refused with
// "needs N MiB to decompress".
inline constexpr std::size_t inflate_window_limit = std::size_t{128} << 20;

// Starts decompressing the stream on fd on its own thread. fd is not
// closed here: its owner closes it once the inflater has gone (which joins
// the thread). `head` holds the bytes already read from fd by the caller
// while sniffing (they come first in the stream). Throws std::bad_alloc,
// or std::system_error saying what failed ("cannot create an event
// descriptor: ...", "cannot start a thread: ...").
inflater_ptr start_inflater(int fd, compression c, std::string_view head);

struct inflate_status {
  std::size_t bytes = 0;  // decompressed bytes copied to dst
  bool end = false;       // the stream ended and was verified: nothing more will come
  std::string error;      // non-empty: a fault; no more bytes will come
};

// Copies up to cap (> 0) decompressed bytes into dst, blocking until some
// are there. Bytes come in stream order: every good byte decoded before a
// fault is delivered first. end and error are only ever set with bytes 0,
// once nothing is left to deliver; every later call says the same again.
// With a patience above zero, it waits at most that many milliseconds and
// may return with nothing (bytes 0, neither end nor error): nothing came
// in that time.
inflate_status inflater_read(inflater& z, char* dst, std::size_t cap, int patience_ms = 0);

// Decompresses and verifies everything that is left, discarding it; returns
// the error text of a fault found on the way, or empty when the rest of the
// stream is sound.
std::string inflater_finish(inflater& z);

}  // namespace pdos
