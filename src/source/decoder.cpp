/*
 * Moves bytes between a descriptor, one input buffer and the blocks of a ring on behalf of the
 * codecs. A codec calls fill_input, then out_room, decodes from in_ptr to out_ptr, and reports
 * both amounts with take and produced. A false from either call means return at once, as the
 * stream was stopped or has already been failed.
 */
#include "source/decoder.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace pdos {

std::string mib_needed(std::uint64_t bytes) {
  // Rounds up: one byte over 1 MiB gives 2.
  return "needs " + std::to_string((bytes + mib - 1) / mib) + " MiB to decompress";
}

std::string decoder::corrupt_at(std::uint64_t offset) const {
  return std::string("corrupt ") + compression_name(format) + " data after " +
         std::to_string(offset) + " compressed bytes";
}

std::string decoder::ends_early() const {
  return std::string(compression_name(format)) + " data ends early";
}

std::string decoder::trailing() const {
  return std::string("trailing garbage after ") + compression_name(format) + " data";
}

// Before waiting for input that is not there yet (a pipe), hands over what
// was decoded so far, so that the consumer need not wait for a full block.
bool decoder::wait_readable() {
  // The first poll only looks; the partial block is published just before a poll that may block,
  // so ready input does not cut blocks short.
  for (int timeout = 0;; timeout = -1) {
    if (stopping->load(std::memory_order_relaxed)) return false;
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
    // Tested before the input, so that a stop wins even when data is ready.
    if (p[1].revents != 0) return false;
    if (p[0].revents != 0) return true;
  }
}

bool decoder::fill_input(std::size_t want) {
  while (in_avail() < want && !in_eof) {
    // Moving the unread bytes to the front frees the room behind them; in_before grows by the same
    // amount, which keeps in_offset unchanged. want must not exceed decoder_in_size: a full buffer
    // leaves no room, and a read of 0 bytes counts as the end.
    if (in_pos > 0) {
      std::memmove(in.get(), in.get() + in_pos, in_avail());
      in_before += in_pos;
      in_end -= in_pos;
      in_pos = 0;
    }
    std::size_t room = decoder_in_size - in_end;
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

bool decoder::readable_now() const {
  pollfd p{fd, POLLIN, 0};
  // A poll failure, -1, counts as readable too.
  return ::poll(&p, 1, 0) != 0;
}

bool decoder::out_room() {
  if (out_block != nullptr && out_len < out->block_size()) return true;
  if (out_block != nullptr) out->publish(out_len);
  out_block = out->take_free();
  out_len = 0;
  return out_block != nullptr;
}

void decoder::publish_partial() {
  if (out_block == nullptr || out_len == 0) return;
  out->publish(out_len);
  // out_len stays stale until out_room resets it, so out_ptr and out_space must wait for that
  // call.
  out_block = nullptr;
}

// Publishes first, so that bytes decoded before a fault come ahead of it; an empty why is a clean
// end.
void decoder::fail(std::string why) {
  publish_partial();
  out_block = nullptr;
  out->end(std::move(why));
}

}  // namespace pdos
