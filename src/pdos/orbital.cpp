#include "pdos/orbital.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "output/result_writer.hpp"
#include "pdos/adder.hpp"
#include "read/freeformat.hpp"
#include "read/parsed_runs.hpp"

namespace pdos {

namespace {

// Opens the piece between the outer double quotes, or stops with the
// quote fault when the line holds fewer than two.
void quoted_piece(const scan_run& r, source& piece) {
  const text<line_width>& line = r.st.line;
  // Columns of the first and the last double quote, 0 when there is none.
  std::int64_t lquote = 0;
  std::int64_t rquote = 0;
  if (const void* q = std::memchr(line.data(), '"', line_width)) {
    lquote = static_cast<const char*>(q) - line.data() + 1;
    rquote = static_cast<const char*>(::memrchr(line.data(), '"', line_width)) - line.data() + 1;
  }
  if (lquote < rquote) {
    open_line_piece(r, piece, static_cast<std::size_t>(lquote) + 1,
                    static_cast<std::size_t>(rquote) - 1);
    return;
  }
  scan_ending e;
  e.fault = scan_fault::quotes_not_located;
  e.line_no = r.pdos.line_no;
  e.line = line;
  e.a = lquote;
  e.b = rquote;
  scan_fails(r, e);
}

// Adds got rows (nspin values each, row k at rows[k * stride]) from row i
// of the block into every target, target after target. Each sum still
// takes its rows in file order, with one addition for each value, so it
// ends with the same bits as when the rows are added one at a time.
void add_rows(const scan_run& r, const block_targets& targets, std::int64_t i, const double* rows,
              int got, int nspin, int stride) {
  for (const block_target& t : targets) {
    spin_row* sums = t.sums->data() + i;
    add_rows_in_order(r.adder, r.pdos, sums, rows, got, nspin, stride);
  }
}

}  // namespace

std::int32_t quoted_int(const scan_run& r) {
  source piece;
  quoted_piece(r, piece);
  std::int32_t v = 0;
  read_int(piece, v, on_error::fatal);
  return v;
}

text<label_width> quoted_label(const scan_run& r) {
  source piece;
  quoted_piece(r, piece);
  text<label_width> v{};
  read_text(piece, v, on_error::fatal);
  return v;
}

void attribute_line(const scan_run& r, line_kind kind) {
  orbital_attributes& o = r.st.orb;
  switch (kind) {
    case line_kind::index: o.index = quoted_int(r); break;
    case line_kind::atom_index: o.atom_index = quoted_int(r); break;
    case line_kind::species: o.species = quoted_label(r); break;
    case line_kind::n: o.n = quoted_int(r); break;
    case line_kind::l: o.l = quoted_int(r); break;
    case line_kind::m: o.m = quoted_int(r); break;
    case line_kind::z:
      o.z = quoted_int(r);
      // The line after "z=" is passed over whatever it holds.
      if (!skip_line(r.pdos)) read_failed(r.pdos, "end of file, expected the line after z=");
      break;
    default: return;
  }
  r.client.attribute_read(kind, o);
}

void data_block(const scan_run& r) {
  const orbital_attributes& o = r.st.orb;
  block_targets targets;
  r.client.choose_block(o, targets);
  for (const block_target& t : targets) {
    if (t.notes != nullptr) write_orbital_note(*t.notes, o.atom_index, o.n, o.l, o.m, o.z);
  }
  const grid& g = r.st.g;
  // Values are stored when they are added or kept; a block nobody wants is
  // only checked.
  bool keep = targets.raw != nullptr;
  values v = targets.size() > 0 || keep ? values::store : values::check;
  const int spins = g.nspin > 0 ? g.nspin : 0;
  auto nspin = static_cast<std::size_t>(spins);
  // The rows come a buffer at a time when they are added: up to
  // rows_at_once of them, into rows or, when they are kept, straight into
  // the caller's array; all of the rest at once when they are only kept or
  // only checked.
  constexpr std::int64_t rows_at_once = 256;
  std::array<double, rows_at_once * max_spin> rows;  // written before it is read
  static_assert(rows.size() <= most_copied_values);
  for (std::int64_t i = 0; i < g.nt;) {
    // Rows whose values a worker reading ahead has found already.
    run_rows known = take_run_rows(r.pdos, static_cast<int>(g.nt - i), g.nspin);
    if (known.rows > 0) {
      auto stride = static_cast<std::size_t>(known.stride);
      if (keep) {
        for (int k = 0; k < known.rows; ++k) {
          std::copy_n(known.values + static_cast<std::size_t>(k) * stride, nspin,
                      targets.raw + static_cast<std::size_t>(i + k) * nspin);
        }
      }
      add_rows(r, targets, i, known.values, known.rows, spins, known.stride);
      i += known.rows;
      continue;
    }
    double* dst = keep ? targets.raw + static_cast<std::size_t>(i) * nspin : rows.data();
    std::int64_t most = targets.size() > 0 ? rows_at_once : std::int64_t{1} << 30;
    auto want = static_cast<int>(std::min(g.nt - i, most));
    int got = read_block(r.pdos, r.st.shape, dst, want, g.nspin, v);
    add_rows(r, targets, i, dst, got, spins, spins);
    i += got;
  }
}

}  // namespace pdos
