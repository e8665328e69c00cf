#include "pdos/scan.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/stop.hpp"
#include "pdos/orbital.hpp"
#include "read/freeformat.hpp"
#include "read/line80.hpp"
#include "source/read_ahead.hpp"

namespace pdos {

namespace {

scan_ending at_line(const scan_run& r, scan_fault f) {
  scan_ending e;
  e.fault = f;
  e.line_no = r.pdos.line_no;
  e.line = r.st.line;
  return e;
}

[[noreturn]] void missing(const scan_run& r, std::string_view tag) {
  scan_ending e = at_line(r, scan_fault::missing_tag);
  e.tag = tag;
  scan_fails(r, e);
}

void energy_line(const scan_run& r) {
  grid& g = r.st.g;
  ++g.k;
  source piece;
  open_line_piece(r, piece, 1, line_width);
  double v = 0;
  read_real(piece, v, on_error::fatal);
  // Values past the capacity are still checked; the grid end check stops
  // the run on them.
  if (g.k <= nmax) g.energy[static_cast<std::size_t>(g.k - 1)] = v;
}

// The lines from s.pos on that begin as an energy value line does, lie
// whole in the buffer and end within the columns the line loop reads, up
// to most of them. A longer line goes to the line loop, which reads only
// its first line_width columns: a number past them is no energy value.
int value_lines_ahead(const source& s, int most) {
  const char* p = s.buf + s.pos;
  const char* const end = s.buf + s.end;
  constexpr std::size_t lead = energy_value_start.size();
  int n = 0;
  for (; n < most; ++n) {
    const auto left = static_cast<std::size_t>(end - p);
    if (left <= lead || std::memcmp(p, energy_value_start.data(), lead) != 0) break;
    const void* nl = std::memchr(p + lead, '\n', left - lead);
    if (nl == nullptr) break;
    if (static_cast<const char*>(nl) - p > static_cast<std::ptrdiff_t>(line_width)) break;
    p = static_cast<const char*>(nl) + 1;
  }
  return n;
}

// The energy value lines that follow, as many as the data-line reader takes
// whole from the buffer (each value as energy_line reads it), within the
// capacity of the grid; the line loop reads the first line it leaves, and
// the values past the capacity.
void energy_values(const scan_run& r) {
  grid& g = r.st.g;
  if (g.k >= nmax) return;
  int ahead = value_lines_ahead(r.pdos, static_cast<int>(nmax - g.k));
  g.k += read_whole_lines(r.pdos, r.st.shape, g.energy.data() + g.k, ahead, 1, values::store);
}

void grid_end(const scan_run& r) {
  grid& g = r.st.g;
  g.nt = g.k;
  g.nt_seen = true;
  if (g.nt > nmax) {
    scan_ending e = at_line(r, scan_fault::nt_above_nmax);
    e.a = g.nt;
    e.b = nmax;
    scan_fails(r, e);
  }
  if (g.npoints_seen && g.nt != g.npoints) {
    scan_ending e = at_line(r, scan_fault::nt_differs);
    e.a = g.nt;
    e.b = g.npoints;
    scan_fails(r, e);
  }
}

void nspin_line(const scan_run& r) {
  grid& g = r.st.g;
  g.nspin = tagged_int(r, "<nspin>", "</nspin>");
  if (g.nspin == 8) {
    r.client.notice(scan_notice::nspin_8_to_4);
    g.nspin = 4;
  }
  if (g.nspin > max_spin) {
    scan_ending e = at_line(r, scan_fault::nspin_above_max);
    e.a = g.nspin;
    e.b = max_spin;
    scan_fails(r, e);
  }
  g.nspin_seen = true;
}

}  // namespace

void block_targets::too_many() {
  fatal("a data block goes into at most " + std::to_string(max_selections) + " sums");
}

void scan_client::attribute_read(line_kind, const orbital_attributes&) {}
void scan_client::choose_block(const orbital_attributes&, block_targets&) {}
void scan_client::notice(scan_notice) {}
void scan_client::energy_start(const text<line_width>&) {}
void scan_client::fault(const scan_ending&) {}

void scan_fails(const scan_run& r, scan_ending e) {
  r.client.fault(e);
  stop();
}

void open_line_piece(const scan_run& r, source& piece, std::size_t first, std::size_t last) {
  std::string_view cols(r.st.line.data() + first - 1, last >= first ? last - first + 1 : 0);
  open_piece_source(piece, cols, r.pdos);
}

std::int32_t tagged_int(const scan_run& r, std::string_view open_tag, std::string_view close_tag) {
  const text<line_width>& line = r.st.line;
  // The characters of each tag as a table: the search from the end passes
  // over the blanks of a short line, a lookup each.
  auto table = [](std::string_view set) {
    std::array<bool, 256> t{};
    for (char c : set) t[static_cast<unsigned char>(c)] = true;
    return t;
  };
  const std::array<bool, 256> in_open = table(open_tag);
  const std::array<bool, 256> in_close = table(close_tag);
  auto in = [](const std::array<bool, 256>& t, char c) { return t[static_cast<unsigned char>(c)]; };
  std::int64_t first_col = 0;
  for (std::size_t i = 0; i < line_width; ++i) {
    if (in(in_open, line[i])) {
      first_col = static_cast<std::int64_t>(i) + 1;
      break;
    }
  }
  std::int64_t last_col = 0;
  for (std::size_t i = line_width; i > 0; --i) {
    if (in(in_close, line[i - 1])) {
      last_col = static_cast<std::int64_t>(i);
      break;
    }
  }
  std::int64_t first = first_col + static_cast<std::int64_t>(open_tag.size());
  std::int64_t last = last_col - static_cast<std::int64_t>(close_tag.size());
  if (first > last) {
    scan_ending e = at_line(r, scan_fault::field_not_located);
    e.a = first;
    e.b = last;
    scan_fails(r, e);
  }
  source piece;
  open_line_piece(r, piece, static_cast<std::size_t>(first), static_cast<std::size_t>(last));
  std::int32_t v = 0;
  if (read_int(piece, v, on_error::recover) == read_result::conversion_error) {
    scan_ending e = at_line(r, scan_fault::field_not_integer);
    e.a = first;
    e.b = last;
    scan_fails(r, e);
  }
  return v;
}

namespace {

void scan_lines(const scan_run& r) {
  source& s = r.pdos;
  grid& g = r.st.g;
  for (;;) {
    line_status status = read_line80(s, r.st.line);
    if (status == line_status::read_error) {
      scan_ending e = at_line(r, scan_fault::read_error);
      e.error = s.error;
      scan_fails(r, e);
    }
    if (status == line_status::end_of_file) scan_fails(r, at_line(r, scan_fault::unexpected_end));
    line_kind kind = classify(r.st.line);
    switch (kind) {
      case line_kind::pdos_start: break;
      case line_kind::nspin: nspin_line(r); break;
      case line_kind::norbitals:
        g.norbitals = tagged_int(r, "<norbitals>", "</norbitals>");
        g.norbitals_seen = true;
        break;
      case line_kind::npoints:
        g.npoints_seen = true;
        g.npoints = tagged_int(r, "<npoints>", "</npoints>");
        break;
      case line_kind::energy_start:
        g.k = 0;
        r.client.energy_start(r.st.line);
        energy_values(r);
        break;
      case line_kind::energy_value:
        energy_line(r);
        energy_values(r);
        break;
      case line_kind::energy_end: grid_end(r); break;
      case line_kind::orbital_start: break;
      case line_kind::index:
      case line_kind::atom_index:
      case line_kind::species:
      case line_kind::n:
      case line_kind::l:
      case line_kind::m:
      case line_kind::z: attribute_line(r, kind); break;
      case line_kind::position: break;
      case line_kind::data:
        if (!g.nspin_seen) missing(r, "<nspin>");
        if (!g.nt_seen) missing(r, "</energy_values>");
        data_block(r);
        break;
      case line_kind::data_end: break;
      case line_kind::orbital_end: break;
      case line_kind::pdos_end:
        if (!g.nspin_seen) missing(r, "<nspin>");
        return;
      case line_kind::unknown: scan_fails(r, at_line(r, scan_fault::unknown_identifier));
    }
  }
}

}  // namespace

void scan(const scan_run& r) {
  // The sums may be added on a thread of their own: whatever the ending,
  // they are complete, and no longer written, once the scan returns (the
  // adder finishes as it goes).
  row_adder_ptr adder = start_adder(r.pdos);
  scan_lines(scan_run{r.pdos, r.st, r.client, adder.get()});
  finish_adds(adder.get());
}

}  // namespace pdos
