/*
 * Builds a complete console line from text and number parts, which message then writes to the
 * stream without flushing it.
 */
#include "dialogue/console.hpp"

#include <cstdio>
#include <ostream>

namespace pdos {

std::string render_message(std::initializer_list<part> parts) {
  std::string line = " ";
  bool first = true;
  bool prev_text = false;
  for (const part& p : parts) {
    if (p.is_number) {
      if (!first) line += ' ';
      // A 64-bit value takes at most 20 characters, which can exceed the 11 columns but fits here.
      char digits[32];
      int n = std::snprintf(digits, sizeof digits, "%11lld", static_cast<long long>(p.num));
      line.append(digits, static_cast<std::size_t>(n));
      prev_text = false;
    } else {
      if (!first && !prev_text) line += ' ';
      line += p.txt;
      prev_text = true;
    }
    first = false;
  }
  line += '\n';
  return line;
}

void message(std::ostream& out, std::initializer_list<part> parts) {
  out << render_message(parts);
}

}  // namespace pdos
