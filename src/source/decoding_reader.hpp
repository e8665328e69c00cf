// The provider of a source over a compressed file: a decoder thread reads
// the descriptor and decodes the stream (see inflate.hpp), and each refill
// copies what it has decoded into the source's buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "source/inflate.hpp"
#include "source/source.hpp"

namespace pdos {

// Starts decoding the stream on fd, compressed as c, whose first bytes
// `head` the opener has read already; the refills fill storage, cap bytes.
// fd stays open (its owner closes it once the provider has gone). Throws
// as start_inflater does.
std::unique_ptr<byte_provider> start_decoding_reader(int fd, compression c, std::string_view head,
                                                     page_buffer storage, std::size_t cap);

}  // namespace pdos
