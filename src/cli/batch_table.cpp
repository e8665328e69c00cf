#include "cli/batch_table.hpp"

#include <cstdint>
#include <optional>
#include <set>

#include "cli/common.hpp"

namespace pdos::cli {

namespace {

// One CSV record from text at pos: its fields, unquoted; pos moves past
// its line end. Nothing when the text ends inside the record (no line end
// after it, or an open quote); why is set for a malformed record.
std::optional<std::vector<std::string>> csv_record(std::string_view text, std::size_t& pos,
                                                   std::size_t& line, std::string& why) {
  std::vector<std::string> fields(1);
  std::size_t i = pos;
  bool quoted_field = false;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"' && fields.back().empty() && !quoted_field) {
      quoted_field = true;
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;  // cut inside the quotes
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            fields.back() += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        if (text[i] == '\n') ++line;
        fields.back() += text[i];
      }
      if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        why = "line " + std::to_string(line) + ": a character after a closing quote";
        return std::nullopt;
      }
      continue;
    }
    if (c == ',') {
      fields.emplace_back();
      quoted_field = false;
      ++i;
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      pos = i + (c == '\r' ? 2 : 1);
      ++line;
      return fields;
    } else if (c == '"' || quoted_field) {
      why = "line " + std::to_string(line) + ": a quote inside an unquoted field";
      return std::nullopt;
    } else {
      fields.back() += c;
      ++i;
    }
  }
  return std::nullopt;  // no line end: cut
}

void skip_blanks(std::string_view t, std::size_t& i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
}

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool hex4(std::string_view t, std::size_t i, std::uint32_t& v) {
  if (i + 4 > t.size()) return false;
  v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    char c = t[k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

// A JSON string at t[i] == '"', decoded; i moves past its closing quote.
bool json_string(std::string_view t, std::size_t& i, std::string& out) {
  ++i;
  while (i < t.size()) {
    char c = t[i++];
    if (c == '"') return true;
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= t.size()) return false;
    char e = t[i++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!hex4(t, i, cp)) return false;
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          std::uint32_t low = 0;
          if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u' || !hex4(t, i + 2, low) ||
              low < 0xDC00 || low >= 0xE000) {
            return false;
          }
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          return false;
        }
        put_utf8(out, cp);
        break;
      }
      default: return false;
    }
  }
  return false;
}

// A scalar JSON value that is not a string: a number, true, false, null.
bool json_scalar(std::string_view t, std::size_t& i) {
  std::size_t b = i;
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ' ' && t[i] != '\t') ++i;
  std::string_view v = t.substr(b, i - b);
  if (v == "true" || v == "false" || v == "null") return true;
  if (v.empty()) return false;
  for (char c : v) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) {
      return false;
    }
  }
  return true;
}

// The "file" and "status" members of a flat JSON object on one line.
bool json_row(std::string_view t, std::string& file, std::string& status) {
  std::size_t i = 0;
  bool have_file = false, have_status = false;
  skip_blanks(t, i);
  if (i >= t.size() || t[i++] != '{') return false;
  skip_blanks(t, i);
  if (i < t.size() && t[i] == '}') return false;
  for (;;) {
    skip_blanks(t, i);
    std::string key;
    if (i >= t.size() || t[i] != '"' || !json_string(t, i, key)) return false;
    skip_blanks(t, i);
    if (i >= t.size() || t[i++] != ':') return false;
    skip_blanks(t, i);
    if (i >= t.size()) return false;
    if (t[i] == '"') {
      std::string value;
      if (!json_string(t, i, value)) return false;
      if (key == "file") {
        file = std::move(value);
        have_file = true;
      } else if (key == "status") {
        status = std::move(value);
        have_status = true;
      }
    } else if (!json_scalar(t, i) || key == "file" || key == "status") {
      return false;
    }
    skip_blanks(t, i);
    if (i >= t.size()) return false;
    char c = t[i++];
    if (c == '}') break;
    if (c != ',') return false;
  }
  skip_blanks(t, i);
  return i == t.size() && have_file && have_status;
}

struct grouper {
  row_table& t;
  std::string& why;
  std::set<std::string> done;

  bool add(std::string file, std::string_view bytes, const std::string& status, std::size_t line) {
    if (status != "ok" && status != "error") {
      why = "line " + std::to_string(line) + ": status is ok or error, not \"" + escaped(status) +
            "\"";
      return false;
    }
    if (t.groups.empty() || t.groups.back().file != file) {
      if (!done.insert(file).second) {
        why = "line " + std::to_string(line) + ": the rows of " + escaped(file) +
              " stand in two places";
        return false;
      }
      t.groups.push_back({std::move(file), {}, true});
    }
    file_group& g = t.groups.back();
    g.bytes += bytes;
    if (status != "ok") g.all_ok = false;
    return true;
  }
};

bool parse_csv(std::string_view text, row_table& t, std::string& why) {
  std::size_t pos = 0, line = 1;
  auto head = csv_record(text, pos, line, why);
  if (!head) {
    if (why.empty() && !text.empty()) t.cut = true;
    return why.empty();
  }
  const std::vector<std::string>& h = *head;
  if (h.size() < 3 || h.front() != "file" || h[h.size() - 2] != "status" || h.back() != "message") {
    why = "line 1: expected a header of file, ..., status, message";
    return false;
  }
  t.header = std::string(text.substr(0, pos));
  grouper g{t, why, {}};
  while (pos < text.size()) {
    std::size_t start = pos, first_line = line;
    auto rec = csv_record(text, pos, line, why);
    if (!rec) {
      if (!why.empty()) return false;
      t.cut = true;
      return true;
    }
    if (rec->size() != h.size()) {
      why = "line " + std::to_string(first_line) + ": expected " + std::to_string(h.size()) +
            " fields, found " + std::to_string(rec->size());
      return false;
    }
    if (!g.add((*rec)[0], text.substr(start, pos - start), (*rec)[h.size() - 2], first_line)) {
      return false;
    }
  }
  return true;
}

bool parse_jsonl(std::string_view text, row_table& t, std::string& why) {
  grouper g{t, why, {}};
  std::size_t pos = 0, line = 0;
  while (pos < text.size()) {
    ++line;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      t.cut = true;
      return true;
    }
    std::string_view l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    std::string file, status;
    if (!json_row(l, file, status)) {
      why = "line " + std::to_string(line) + ": expected a JSON object with file and status";
      return false;
    }
    if (!g.add(std::move(file), text.substr(pos, end + 1 - pos), status, line)) return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

bool parse_row_table(std::string_view text, row_format format, row_table& t, std::string& why) {
  t = {};
  why.clear();
  return format == row_format::csv ? parse_csv(text, t, why) : parse_jsonl(text, t, why);
}

}  // namespace pdos::cli
