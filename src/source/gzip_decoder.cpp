// The gzip codec of the decoder thread (ISA-L).
#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <memory>

#include "source/decoder.hpp"

namespace pdos {

namespace {

// After the last member, zero bytes to the end are padding.
void gzip_padding(decoder& d) {
  for (;;) {
    for (std::size_t i = 0, n = d.in_avail(); i < n; ++i) {
      if (d.in_ptr()[i] != 0) {
        d.take(i);
        return d.fail(d.trailing());
      }
    }
    d.take(d.in_avail());
    if (d.in_eof) return d.finish_clean();
    if (!d.fill_input(1)) return;
  }
}

}  // namespace

// Members one after the other; after the last, zero bytes are padding.
void decode_gzip(decoder& d) {
  auto st = std::make_unique<inflate_state>();
  isal_inflate_init(st.get());
  st->crc_flag = ISAL_GZIP;
  for (;;) {
    if (d.in_avail() == 0 && !d.fill_input(1)) return;
    if (!d.out_room()) return;
    std::size_t avail = d.in_avail(), space = d.out_space();
    st->next_in = const_cast<std::uint8_t*>(d.in_ptr());
    st->avail_in = static_cast<std::uint32_t>(avail);
    st->next_out = d.out_ptr();
    st->avail_out = static_cast<std::uint32_t>(space);
    int r = isal_inflate(st.get());
    d.take(avail - st->avail_in);
    d.produced(space - st->avail_out);
    if (r < 0) return d.fail(d.corrupt());
    if (st->block_state == ISAL_BLOCK_FINISH) {
      // The member and its trailer are verified; what follows?
      if (!d.fill_input(2)) return;
      if (d.in_avail() == 0) return d.finish_clean();
      const std::uint8_t* p = d.in_ptr();
      if (p[0] == 0) return gzip_padding(d);
      if (d.in_avail() >= 2 && p[0] == 0x1f && p[1] == 0x8b) {
        isal_inflate_reset(st.get());
        st->crc_flag = ISAL_GZIP;
        continue;
      }
      return d.fail(d.in_avail() == 1 && p[0] == 0x1f ? d.ends_early() : d.trailing());
    }
    if (d.in_avail() == 0 && d.in_eof && st->avail_out > 0) return d.fail(d.ends_early());
  }
}

}  // namespace pdos
