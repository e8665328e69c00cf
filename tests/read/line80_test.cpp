// The 80-column line reader: a carriage return belongs to the line end only
// right before a line feed.
#include "read/line80.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Line80, CarriageReturnOnlyBeforeALineFeedEndsTheLine) {
  struct cr_case {
    std::string bytes;
    std::vector<std::string> lines;  // each without its blank padding
  };
  const std::vector<cr_case> cases = {
      {"abc\r\nnext\n", {"abc", "next"}},
      {"abc\r\r\n", {"abc\r"}},
      {"a\rb\n", {"a\rb"}},
      {"last\r", {"last\r"}},
      {"last", {"last"}},
      {std::string(79, 'x') + "\r\n", {std::string(79, 'x')}},
      {std::string(80, 'x') + "\r\n", {std::string(80, 'x')}},
      {std::string(79, 'x') + "\ry\n", {std::string(79, 'x') + "\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    pdos::source s;
    pdos::open_memory_source(s, c.bytes, "PDOS file t.pdos");
    pdos::text<pdos::line_width> line{};
    std::vector<std::string> got;
    while (pdos::read_line80(s, line) == pdos::line_status::ok) {
      std::string l(pdos::view(line));
      l.erase(l.find_last_not_of(' ') + 1);
      got.push_back(l);
    }
    EXPECT_EQ(got, c.lines);
  }
}

}  // namespace
