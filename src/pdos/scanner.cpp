/*
 * Walks a PDOS file line by line and ends the run itself: scan loops with no return, and control
 * leaves it only through stop(), after a fault or once end_of_pdos has written the result table.
 * Each pass reads one line into st.line, has classify turn its prefix into a row number, and
 * switches on that number. The header handlers fill st.g, whose nspin and nt must both be known
 * before a data block is taken. Numbers are read from the current line through a small memory
 * source opened over some of its columns.
 */
#include "pdos/scanner.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

#include "dialogue/console.hpp"
#include "dialogue/freeformat.hpp"
#include "dialogue/termination.hpp"
#include "output/result_writer.hpp"
#include "pdos/orbital.hpp"

namespace pdos {

namespace {

// Drops one carriage return before the line end, so lines ending in CR LF compare like those
// ending in LF. The test of n comes first because an empty line has no b[n - 1].
void copy_line(text<line_width>& line, const char* b, std::size_t n) {
  if (n > 0 && b[n - 1] == '\r') --n;
  assign(line, std::string_view(b, n));
}

struct table_row {
  std::size_t col;  // 1-based first column compared
  std::string_view literal;
};

// First match wins; rows 9 to 16 skip column 1.
constexpr std::array<table_row, 20> classification{{
    {1, "<pdos>"},
    {1, "<nspin>"},
    {1, "<norbitals>"},
    {1, "<npoints>"},
    {1, "<energy_"},
    {1, "        "},
    {1, "</energy_values>"},
    {1, "<orbital"},
    {2, "index="},
    {2, "atom_index="},
    {2, "species="},
    {2, "position="},
    {2, "n="},
    {2, "l="},
    {2, "m="},
    {2, "z="},
    {1, "<data>"},
    {1, "</data>"},
    {1, "</orbital>"},
    {1, "</pdos>"},
}};

[[noreturn]] void missing(run_state& st, const char* what) {
  message(*st.console, {" Missing ", what, " before line ", st.pdos.line_no});
  stop();
}

// The count goes up before the value is read, so the first value after "<energy_" has k = 1 and
// lands in energy[0].
void energy_line(run_state& st) {
  grid& g = st.g;
  ++g.k;
  source piece;
  open_line_piece(st, piece, 1, line_width);
  double v = 0;
  read_real(piece, v, false);
  // Values past the capacity are still checked; the grid end check stops
  // the run on them.
  if (g.k <= nmax) g.energy[static_cast<std::size_t>(g.k - 1)] = v;
}

// Fixes the grid length from the values counted, not from the header. A count equal to nmax still
// passes, and npoints is compared only if its line came earlier.
void grid_end(run_state& st) {
  grid& g = st.g;
  g.nt = g.k;
  g.nt_seen = true;
  if (g.nt > nmax) {
    message(*st.console, {"  nt=", g.nt, " > nmax=", nmax});
    stop();
  }
  if (g.npoints_seen && g.nt != g.npoints) {
    message(*st.console, {"  nt=", g.nt, " differs from npoints=", g.npoints});
    stop();
  }
}

void nspin_line(run_state& st) {
  grid& g = st.g;
  g.nspin = tagged_int(st, "<nspin>", "</nspin>");
  // Changed before the limit is tested, so max_spin is compared with 4, not 8.
  if (g.nspin == 8) {
    message(*st.console, {" nspin=8 changed to nspin=4"});
    g.nspin = 4;
  }
  if (g.nspin > max_spin) {
    message(*st.console, {" nspin=", g.nspin, " > maximum nspin=", max_spin});
    stop();
  }
  g.nspin_seen = true;
}

// Does not return, which is why its case in scan needs no break.
[[noreturn]] void end_of_pdos(run_state& st) {
  if (!st.g.nspin_seen) missing(st, "<nspin>");
  ::close(st.pdos_fd);
  st.pdos_fd = -1;
  write_table(st.result, st.g.energy, st.pdos_sum, st.g.nt, st.g.nspin);
  stop();
}

}  // namespace

// Takes the next line from the buffer and leaves pos just after its line end. When no line end is
// buffered, it refills and searches again.
line_status read_line80(source& s, text<line_width>& line) {
  std::size_t scanned = 0;  // bytes after pos known to hold no line end
  for (;;) {
    const char* from = s.buf + s.pos + scanned;
    std::size_t left = s.end - s.pos - scanned;
    const void* nl = left > 0 ? std::memchr(from, '\n', left) : nullptr;
    if (nl != nullptr) {
      auto stop_at = static_cast<std::size_t>(static_cast<const char*>(nl) - s.buf);
      copy_line(line, s.buf + s.pos, stop_at - s.pos);
      s.pos = stop_at + 1;
      return line_status::ok;
    }
    // Counted from pos, so after a refill only the new bytes are searched.
    scanned = s.end - s.pos;
    if (fill(s)) continue;
    if (s.error != 0) return line_status::read_error;
    if (s.eof) {
      if (s.pos == s.end) return line_status::end_of_file;
      copy_line(line, s.buf + s.pos, s.end - s.pos);  // last line, no line end
      // With the buffer used up, the next call reports end_of_file.
      s.pos = s.end;
      return line_status::ok;
    }
    // The buffer holds part of one very long line: keep its first columns
    // and pass over the rest.
    assign(line, std::string_view(s.buf + s.pos, line_width));
    for (;;) {
      s.pos = s.end;
      // A file that ends inside the long line still yields its first columns as a line.
      if (!fill(s)) return s.error != 0 ? line_status::read_error : line_status::ok;
      const void* end_nl = std::memchr(s.buf + s.pos, '\n', s.end - s.pos);
      if (end_nl != nullptr) {
        s.pos = static_cast<std::size_t>(static_cast<const char*>(end_nl) - s.buf) + 1;
        return line_status::ok;
      }
    }
  }
}

// Returns the 1-based row of the table, or 21 when none matches. The case labels in scan are these
// numbers, so adding or moving a row means renumbering them.
int classify(const text<line_width>& line) {
  for (std::size_t r = 0; r < classification.size(); ++r) {
    const table_row& row = classification[r];
    if (std::memcmp(line.data() + row.col - 1, row.literal.data(), row.literal.size()) == 0) {
      return static_cast<int>(r) + 1;
    }
  }
  return 21;
}

// Both columns are 1-based and included: 8 to 8 is one character, and last below first gives an
// empty piece. The file name and line number go along with the piece.
void open_line_piece(run_state& st, source& piece, std::size_t first, std::size_t last) {
  std::string_view cols(st.line.data() + first - 1, last >= first ? last - first + 1 : 0);
  open_memory_source(piece, cols, st.pdos.name, st.pdos.line_no);
}

// Looks for the first character belonging to the opening tag's set and the last belonging to the
// closing tag's, then steps inward by the tag lengths. For "<nspin>4</nspin>" these are columns 1
// and 16, so first = 1 + 7 = 8 and last = 16 - 8 = 8, the digit.
std::int32_t tagged_int(run_state& st, std::string_view open_tag, std::string_view close_tag) {
  const text<line_width>& line = st.line;
  auto in = [](std::string_view set, char c) { return set.find(c) != std::string_view::npos; };
  std::int64_t first_col = 0;
  for (std::size_t i = 0; i < line_width; ++i) {
    if (in(open_tag, line[i])) {
      first_col = static_cast<std::int64_t>(i) + 1;
      break;
    }
  }
  std::int64_t last_col = 0;
  for (std::size_t i = line_width; i > 0; --i) {
    if (in(close_tag, line[i - 1])) {
      last_col = static_cast<std::int64_t>(i);
      break;
    }
  }
  std::int64_t first = first_col + static_cast<std::int64_t>(open_tag.size());
  std::int64_t last = last_col - static_cast<std::int64_t>(close_tag.size());
  std::ostream& out = *st.console;
  // An empty field ends here: "<nspin></nspin>" gives first = 8 and last = 7.
  if (first > last) {
    message(out, {" Fail to locate integer field in the string :"});
    message(out, {view(line)});
    message(out, {" first, last =", first, last});
    stop();
  }
  source piece;
  open_line_piece(st, piece, static_cast<std::size_t>(first), static_cast<std::size_t>(last));
  std::int32_t v = 0;
  if (read_int(piece, v, true) == read_result::conversion_error) {
    message(out, {" Fail to read integer number from positions ", first, "  through ", last,
                  " of the string :"});
    message(out, {view(line)});
    stop();
  }
  return v;
}

void scan(run_state& st) {
  source& s = st.pdos;
  for (;;) {
    // Raised before the read, so messages about a failed read or an early end name the line being
    // sought.
    ++s.line_no;
    line_status r = read_line80(s, st.line);
    if (r == line_status::read_error) {
      message(*st.console, {"Error reading PDOS file, line ", s.line_no});
      stop();
    }
    if (r == line_status::end_of_file) {
      message(*st.console, {"Unexpected end of PDOS file, line ", s.line_no});
      stop();
    }
    switch (classify(st.line)) {
      case 1: break;
      case 2: nspin_line(st); break;
      case 3: st.g.norbitals = tagged_int(st, "<norbitals>", "</norbitals>"); break;
      case 4:
        st.g.npoints_seen = true;
        st.g.npoints = tagged_int(st, "<npoints>", "</npoints>");
        break;
      // Only the count restarts; nt keeps its value until the next "</energy_values>".
      case 5: st.g.k = 0; break;
      case 6: energy_line(st); break;
      case 7: grid_end(st); break;
      case 8: break;
      case 9: orbital_index_line(st); break;
      case 10: atom_index_line(st); break;
      case 11: species_line(st); break;
      case 12: break;
      case 13: n_line(st); break;
      case 14: l_line(st); break;
      case 15: m_line(st); break;
      case 16: z_line(st); break;
      case 17:
        if (!st.g.nspin_seen) missing(st, "<nspin>");
        if (!st.g.nt_seen) missing(st, "</energy_values>");
        data_block(st);
        break;
      case 18: break;
      case 19: break;
      case 20: end_of_pdos(st);
      default:
        message(*st.console, {" Unknown identifier in PDOS file, line ", s.line_no});
        message(*st.console, {view(st.line)});
        stop();
    }
  }
}

}  // namespace pdos
