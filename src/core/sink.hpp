// A buffered output file on a descriptor it owns. Every failed write, and a
// failed close, is a fatal error: no line is lost silently.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/fd.hpp"

namespace pdos {

struct sink {
  unique_fd fd;
  std::string name;
  std::string pending;                  // bytes not yet written
  std::ostream* flush_first = nullptr;  // flushed before every write
  bool failed = false;                  // a write failed: nothing more is written
  // Every comment line goes out as it is written (a run killed later
  // leaves it in the file); else they wait in pending like the rows.
  bool lines_at_once = false;
};

// The end of a comment line: written out now when the sink asks for it.
void sink_line_done(sink& out);

inline constexpr std::size_t sink_flush_size = std::size_t{1} << 16;

void sink_write(sink& out, std::string_view bytes);
void sink_flush(sink& out);
// Flushes and closes; nothing happens when the sink is not open.
void sink_close(sink& out);

}  // namespace pdos
