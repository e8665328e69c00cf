#include "source/decoding_reader.hpp"

#include <unistd.h>

#include <string>

#include "core/stop.hpp"

namespace pdos {

namespace {

// The provider of a compressed file: the decoder thread reads the
// descriptor, and each refill copies what it has decoded.
struct decoding_reader final : byte_provider {
  int fd = -1;
  inflater_ptr decoder;
  page_buffer storage;
  std::size_t cap = 0;

  bool refill(source& s) override {
    keep_unconsumed(s);
    if (s.end == cap) return false;
    for (;;) {
      int patience = s.check != nullptr ? check_wait_ms : 0;
      inflate_status got = inflater_read(*decoder, s.buf + s.end, cap - s.end, patience);
      if (got.bytes > 0) {
        s.end += got.bytes;
        return true;
      }
      if (got.end) {
        s.eof = true;
        return false;
      }
      // Every good byte has been read; the line that needed more is not.
      if (!got.error.empty()) fatal_read(s.name, current_line(s), got.error);
      s.check(s.check_ctx);  // nothing came for a while
    }
  }
  std::string finish(source&) override { return inflater_finish(*decoder); }
  std::int64_t offset() const override {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
  }
  bool decodes() const override { return true; }
};

}  // namespace

std::unique_ptr<byte_provider> start_decoding_reader(int fd, compression c, std::string_view head,
                                                     page_buffer storage, std::size_t cap) {
  auto d = std::make_unique<decoding_reader>();
  d->fd = fd;
  d->decoder = start_inflater(fd, c, head);
  d->storage = std::move(storage);
  d->cap = cap;
  return d;
}

}  // namespace pdos
