// The bzip2 codec of the decoder thread (libbz2).
#include <bzlib.h>

#include <new>
#include <string_view>

#include "source/decoder.hpp"

namespace pdos {

// Streams one after the other, each starting with "BZh".
void decode_bzip2(decoder& d) {
  bz_stream b{};
  bool open = false;
  // Runs on each return and on the bad_alloc throws; open says whether b still holds libbz2 state
  // to release.
  struct ender {
    bz_stream* b;
    bool* open;
    ~ender() {
      if (*open) BZ2_bzDecompressEnd(b);
    }
  } end_at_exit{&b, &open};
  for (;;) {
    if (!open) {
      // Each stream gets a fresh state, since the previous one was ended at its BZ_STREAM_END.
      b = bz_stream{};
      int r = BZ2_bzDecompressInit(&b, 0, 0);
      if (r == BZ_MEM_ERROR) throw std::bad_alloc();
      if (r != BZ_OK) return d.fail("cannot start the bzip2 decoder");
      open = true;
    }
    if (d.in_avail() == 0 && !d.fill_input(1)) return;
    if (!d.out_room()) return;
    std::size_t avail = d.in_avail(), space = d.out_space();
    b.next_in = const_cast<char*>(reinterpret_cast<const char*>(d.in_ptr()));
    b.avail_in = static_cast<unsigned>(avail);
    b.next_out = reinterpret_cast<char*>(d.out_ptr());
    b.avail_out = static_cast<unsigned>(space);
    int r = BZ2_bzDecompress(&b);
    d.take(avail - b.avail_in);
    d.produced(space - b.avail_out);
    if (r == BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&b);
      open = false;
      // Asks for a whole magic; fewer than 3 bytes afterwards means that the input has ended.
      if (!d.fill_input(3)) return;
      if (d.in_avail() == 0) return d.finish_clean();
      std::string_view next(reinterpret_cast<const char*>(d.in_ptr()), d.in_avail());
      if (next.substr(0, 3) == "BZh") continue;
      // A leftover "BZ" is a prefix of the magic, so a next stream was cut short; "BZx" or "abc"
      // is trailing garbage.
      return d.fail(std::string_view("BZh").starts_with(next) ? d.ends_early() : d.trailing());
    }
    if (r == BZ_MEM_ERROR) throw std::bad_alloc();
    if (r != BZ_OK) return d.fail(d.corrupt());
    // Space left in the output shows that libbz2 had nothing more to write and needs input that
    // will not come. With a full block the loop goes round again to drain what it still holds.
    if (d.in_avail() == 0 && d.in_eof && b.avail_out > 0) return d.fail(d.ends_early());
  }
}

}  // namespace pdos
