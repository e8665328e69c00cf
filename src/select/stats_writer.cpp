/*
 * Writes statistics rows as CSV, JSON or an aligned text table. Each format takes its figures from
 * numbers(), whose order must agree with stats_columns after the first two entries, so a new
 * column means changing both. The append functions add to the caller's string and put no line end
 * after a row; stats_csv and stats_json build whole documents on them, while stats_text collects
 * cells first to learn the column widths.
 */
#include "select/stats_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "select/words.hpp"

namespace pdos {

namespace {

// The numbers of a row, in the order of stats_columns after curve and spin.
std::array<double, 8> numbers(const stats_row& r) {
  return {r.m.states, r.m.filled,   r.m.filling,  r.m.centre,
          r.m.width,  r.m.skewness, r.m.kurtosis, r.polarization};
}

std::string text_number(double v) {
  // Six significant digits are for reading, so 0.123456789 shows as 0.123457; append_number keeps
  // the full value.
  if (std::isnan(v)) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

}  // namespace

void append_number(std::string& out, double v) {
  // Gives NaN one spelling, whatever its sign.
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char b[32];
  // Without a format std::to_chars writes the shortest text that reads back as the same double, 24
  // characters at most. It adds no terminator, hence the append up to r.ptr.
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

void append_csv_text(std::string& out, std::string_view text) {
  // Blanks at either end are quoted too, as some readers trim them. Inside quotes a quote is
  // doubled: a"b becomes "a""b".
  bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_json_text(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", u);
      out += b;
    } else {
      // Bytes from 0x80 up pass unchanged, so text must already be valid UTF-8, as utf8_text makes
      // the curve names.
      out += c;
    }
  }
  out += '"';
}

void append_csv_header(std::string& out) {
  for (std::size_t i = 0; i < stats_columns.size(); ++i) {
    if (i > 0) out += ',';
    out += stats_columns[i];
  }
}

void append_csv_fields(std::string& out, const stats_row& row) {
  append_csv_text(out, row.curve);
  out += ',';
  append_csv_text(out, row.spin);
  for (double v : numbers(row)) {
    out += ',';
    append_number(out, v);
  }
}

void append_json_members(std::string& out, const stats_row& row) {
  out += "\"curve\": ";
  append_json_text(out, row.curve);
  out += ", \"spin\": ";
  append_json_text(out, row.spin);
  const std::array<double, 8> v = numbers(row);
  for (std::size_t i = 0; i < v.size(); ++i) {
    out += ", \"";
    // Skips curve and spin: v[0] belongs to column 2.
    out += stats_columns[i + 2];
    out += "\": ";
    // JSON has no NaN or infinity, so both become null.
    if (std::isfinite(v[i])) {
      append_number(out, v[i]);
    } else {
      out += "null";
    }
  }
}

std::string stats_csv(const std::vector<stats_row>& rows) {
  std::string out;
  append_csv_header(out);
  out += '\n';
  for (const stats_row& r : rows) {
    append_csv_fields(out, r);
    out += '\n';
  }
  return out;
}

std::string stats_json(const std::vector<stats_row>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += i == 0 ? "\n  {" : ",\n  {";
    append_json_members(out, rows[i]);
    out += '}';
  }
  // No rows give [] on one line.
  out += rows.empty() ? "]\n" : "\n]\n";
  return out;
}

std::string stats_text(const std::vector<stats_row>& rows, const std::string& header) {
  std::vector<std::array<std::string, stats_columns.size()>> cells;
  std::array<std::string, stats_columns.size()> head;
  for (std::size_t k = 0; k < head.size(); ++k) head[k] = stats_columns[k];
  // The headings go in as the first line of cells, so they count towards the widths.
  cells.push_back(head);
  for (const stats_row& r : rows) {
    std::array<std::string, stats_columns.size()> line;
    line[0] = escaped(r.curve);
    line[1] = r.spin;
    const std::array<double, 8> v = numbers(r);
    for (std::size_t k = 0; k < v.size(); ++k) line[k + 2] = text_number(v[k]);
    cells.push_back(line);
  }
  std::array<std::size_t, stats_columns.size()> width{};
  for (const auto& line : cells) {
    for (std::size_t k = 0; k < line.size(); ++k) width[k] = std::max(width[k], line[k].size());
  }
  // Names to the left, numbers to the right.
  std::string out = header;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t k = 0; k < line.size(); ++k) {
      // width is the maximum over these same cells, so the subtraction cannot wrap below zero.
      const std::string pad(width[k] - line[k].size(), ' ');
      if (k > 0) text += "  ";
      text += k < 2 ? line[k] + pad : pad + line[k];
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  }
  return out;
}

}  // namespace pdos
