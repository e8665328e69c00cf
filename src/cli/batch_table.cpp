/*
 * Splits an earlier output into runs of rows of the same file, for both row formats.
 * parse_row_table clears the results and picks a parser; the parser takes the file and the status
 * from one record at a time and hands them with the record's raw bytes to a grouper, which extends
 * the last group or opens a new one. Malformed text gives false and a reason, while text that ends
 * inside a row gives true with cut set and the rows before it kept.
 */
#include "cli/batch_table.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "select/words.hpp"

namespace pdos::cli {

namespace {

// One CSV record from text at pos: its fields, unquoted; pos moves past
// its line end. Nothing when the text ends inside the record (no line end
// after it, or an open quote); why is set for a malformed record.
std::optional<std::vector<std::string>> csv_record(std::string_view text, std::size_t& pos,
                                                   std::size_t& line, std::string& why) {
  // pos moves only when a whole record has been read, while line also counts the line ends inside
  // quotes, even those of a record that turns out cut.
  std::vector<std::string> fields(1);
  std::size_t i = pos;
  bool quoted_field = false;
  while (i < text.size()) {
    char c = text[i];
    // A quote opens a quoted field only as its first character; inside, two quotes stand for one,
    // so "a ""b""" reads as a "b".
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

// The "file" and "status" members of a JSON object on one line, both
// strings; false for any other line.
bool json_row(std::string_view line, std::string& file, std::string& status) {
  // With exceptions off, bad JSON comes back as a discarded value, so an empty line is refused as
  // well.
  nlohmann::json row = nlohmann::json::parse(line, nullptr, false);
  if (row.is_discarded() || !row.is_object()) return false;
  auto f = row.find("file");
  auto st = row.find("status");
  if (f == row.end() || st == row.end() || !f->is_string() || !st->is_string()) return false;
  file = f->get<std::string>();
  status = st->get<std::string>();
  return true;
}

// Keeps the files met so far in done, so that for rows of A, A, B, A the second A joins the first
// group and the last one is refused.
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
    // A header without its line end counts as a cut, and empty text as a table without rows; both
    // succeed with an empty header.
    if (why.empty() && !text.empty()) t.cut = true;
    return why.empty();
  }
  const std::vector<std::string>& h = *head;
  // The size is tested first, as h.size() - 2 would wrap round for a header of one field.
  if (h.size() < 3 || h.front() != "file" || h[h.size() - 2] != "status" || h.back() != "message") {
    why = "line 1: expected a header of file, ..., status, message";
    return false;
  }
  t.header = std::string(text.substr(0, pos));
  grouper g{t, why, {}};
  while (pos < text.size()) {
    // A quoted message may span lines, so errors about a whole record name the line where it
    // starts, not the one reached after it.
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
  // csv_record leaves why empty for a cut and fills it for a malformed record, so a reason left
  // from before would turn a cut into an error.
  why.clear();
  return format == row_format::csv ? parse_csv(text, t, why) : parse_jsonl(text, t, why);
}

}  // namespace pdos::cli
