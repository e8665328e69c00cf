#include "pdos/orbital.hpp"

#include <string>

#include "dialogue/console.hpp"
#include "dialogue/freeformat.hpp"
#include "dialogue/termination.hpp"
#include "output/result_writer.hpp"
#include "pdos/scanner.hpp"

namespace pdos {

namespace {

// Opens the piece between the outer double quotes, or stops with the
// quote messages when the line holds fewer than two.
void quoted_piece(run_state& st, source& piece) {
  const text<line_width>& line = st.line;
  std::int64_t lquote = 0;
  std::int64_t rquote = 0;
  for (std::size_t i = 0; i < line_width; ++i) {
    if (line[i] == '"') {
      if (lquote == 0) lquote = static_cast<std::int64_t>(i) + 1;
      rquote = static_cast<std::int64_t>(i) + 1;
    }
  }
  if (lquote < rquote) {
    open_line_piece(st, piece, static_cast<std::size_t>(lquote) + 1,
                    static_cast<std::size_t>(rquote) - 1);
    return;
  }
  std::ostream& out = *st.console;
  message(out, {" Error locating quotes in line ", st.pdos.line_no});
  message(out, {" lquote, rquote =", lquote, rquote});
  message(out, {view(line)});
  stop();
}

}  // namespace

std::int32_t quoted_int(run_state& st) {
  source piece;
  quoted_piece(st, piece);
  std::int32_t v = 0;
  read_int(piece, v, false);
  return v;
}

text<label_width> quoted_label(run_state& st) {
  source piece;
  quoted_piece(st, piece);
  text<label_width> v{};
  read_text(piece, v, false);
  return v;
}

void orbital_index_line(run_state& st) { st.orb.index = quoted_int(st); }

void atom_index_line(run_state& st) {
  st.orb.atom_index = quoted_int(st);
  if (st.sel.select_mode == 1 &&
      (st.orb.atom_index == st.sel.atom_number || st.sel.atom_number == 0)) {
    st.orb.add_orbital = true;
  }
}

void species_line(run_state& st) {
  st.orb.species = quoted_label(st);
  if (st.sel.select_mode == 2 && trimmed(st.orb.species) == trimmed(st.sel.label)) {
    st.orb.add_orbital = true;
  }
}

void n_line(run_state& st) {
  st.orb.n = quoted_int(st);
  if (st.sel.n_sel != 0 && st.orb.n != st.sel.n_sel) st.orb.add_orbital = false;
}

void l_line(run_state& st) {
  st.orb.l = quoted_int(st);
  if (st.sel.l_sel != -1 && st.orb.l != st.sel.l_sel) st.orb.add_orbital = false;
}

void m_line(run_state& st) {
  st.orb.m = quoted_int(st);
  if (st.sel.m_sel != 9 && st.orb.m != st.sel.m_sel) st.orb.add_orbital = false;
}

void z_line(run_state& st) {
  st.orb.z = quoted_int(st);
  // The line after "z=" is passed over whatever it holds.
  if (!skip_line(st.pdos)) read_failed(st.pdos, "end of file, expected the line after z=");
}

void data_block(run_state& st) {
  orbital_attributes& o = st.orb;
  if (o.add_orbital) write_orbital_note(st.result, o.atom_index, o.n, o.l, o.m, o.z);
  const grid& g = st.g;
  spin_row row{};
  for (std::int64_t i = 0; i < g.nt; ++i) {
    read_reals(st.pdos, row.data(), g.nspin, o.add_orbital);
    if (o.add_orbital) {
      spin_row& sum = st.pdos_sum[static_cast<std::size_t>(i)];
      for (std::int32_t j = 0; j < g.nspin; ++j) {
        sum[static_cast<std::size_t>(j)] += row[static_cast<std::size_t>(j)];
      }
    }
  }
  o.add_orbital = false;
}

}  // namespace pdos
