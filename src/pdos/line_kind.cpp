#include "pdos/line_kind.hpp"

#include <cstring>

namespace pdos {

line_kind classify(const text<line_width>& line) {
  for (const line_row& row : classification) {
    // The first byte rules out most rows before the whole compare.
    if (line[row.col - 1] != row.literal[0]) continue;
    if (std::memcmp(line.data() + row.col - 1, row.literal.data(), row.literal.size()) == 0) {
      return row.kind;
    }
  }
  return line_kind::unknown;
}

}  // namespace pdos
