// Console messages: one line on standard output, made of text and number
// parts. The line starts with a blank; a text directly after a text is
// appended as it is, every other part after the first gets one blank before
// it; numbers are right-aligned in 11 columns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

namespace pdos {

struct part {
  bool is_number;
  std::string_view txt;
  std::int64_t num;
  part(std::string_view t) : is_number(false), txt(t), num(0) {}  // NOLINT
  part(const char* t) : is_number(false), txt(t), num(0) {}        // NOLINT
  part(const std::string& t) : is_number(false), txt(t), num(0) {} // NOLINT
  part(std::int64_t n) : is_number(true), txt(), num(n) {}         // NOLINT
  part(int n) : is_number(true), txt(), num(n) {}                  // NOLINT
};

std::string render_message(std::initializer_list<part> parts);
void message(std::ostream& out, std::initializer_list<part> parts);

}  // namespace pdos
