/*
 * Copies the bytes one by one; a newline, for example, becomes \x0a.
 */
#include "core/escaped.hpp"

namespace pdos {

std::string escaped(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    // Unsigned, so that a byte of 128 or more cannot give a negative index.
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c >= 32 && c < 127) {
      out += ch;
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace pdos
