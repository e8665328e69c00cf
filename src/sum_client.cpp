/*
 * Filters the orbitals of a scan down to one selection and writes the scan's notices and faults to
 * the console. attribute_read builds up a verdict in the shared state, one attribute line at a
 * time, and choose_block spends it by adding the sums and result as targets. The order of lines
 * matters: a differing n, l or m only counts if it comes after the atom or species match, since a
 * later match would set the flag again.
 */
#include "sum_client.hpp"

#include "dialogue/console.hpp"

namespace pdos {

void sum_client::attribute_read(line_kind kind, const orbital_attributes& o) {
  sum_client_state& st = st_;
  const selection& sel = *st.sel;
  switch (kind) {
    case line_kind::atom_index:
      // A different atom leaves the flag as it is, so a match is kept from leaking into the next
      // orbital only by the reset in choose_block.
      if (sel.by == select_by::atom &&
          (o.atom_index == sel.atom_number || sel.atom_number == every_atom)) {
        st.add_orbital = true;
      }
      break;
    case line_kind::species:
      if (sel.by == select_by::species && trimmed(o.species) == trimmed(sel.label)) {
        st.add_orbital = true;
      }
      break;
    case line_kind::n:
      // With n_sel 3, a line n=2 clears the flag, and a matching l or m afterwards cannot bring it
      // back.
      if (sel.n_sel != every_n && o.n != sel.n_sel) st.add_orbital = false;
      break;
    case line_kind::l:
      if (sel.l_sel != every_l && o.l != sel.l_sel) st.add_orbital = false;
      break;
    case line_kind::m:
      if (sel.m_sel != every_m && o.m != sel.m_sel) st.add_orbital = false;
      break;
    default: break;
  }
}

void sum_client::choose_block(const orbital_attributes&, block_targets& out) {
  if (st_.add_orbital) out.add({st_.sums, st_.result});
  st_.add_orbital = false;
}

void sum_client::notice(scan_notice n) {
  if (n == scan_notice::nspin_8_to_4) message(*st_.console, {" nspin=8 changed to nspin=4"});
}

void sum_client::fault(const scan_ending& e) {
  // The messages go out first, whatever finish_source then finds; without a source they are all
  // that happens.
  render_scan_fault(*st_.console, e);
  // A compressed file that is damaged further on ends as such, not as the
  // stop that its text led to.
  if (st_.pdos != nullptr) finish_source(*st_.pdos);
}

// The meaning of e.a and e.b depends on the fault: a value and its limit for nt_above_nmax (500
// and 400 give nt=500 against nmax=400), but positions in the line for the field and quote faults.
// A fault without a case here writes nothing.
void render_scan_fault(std::ostream& out, const scan_ending& e) {
  switch (e.fault) {
    case scan_fault::read_error: message(out, {"Error reading PDOS file, line ", e.line_no}); break;
    case scan_fault::unexpected_end:
      message(out, {"Unexpected end of PDOS file, line ", e.line_no});
      break;
    case scan_fault::unknown_identifier:
      message(out, {" Unknown identifier in PDOS file, line ", e.line_no});
      message(out, {view(e.line)});
      break;
    case scan_fault::nt_above_nmax: message(out, {"  nt=", e.a, " > nmax=", e.b}); break;
    case scan_fault::nt_differs: message(out, {"  nt=", e.a, " differs from npoints=", e.b}); break;
    case scan_fault::field_not_located:
      message(out, {" Fail to locate integer field in the string :"});
      message(out, {view(e.line)});
      message(out, {" first, last =", e.a, e.b});
      break;
    case scan_fault::field_not_integer:
      message(out, {" Fail to read integer number from positions ", e.a, "  through ", e.b,
                    " of the string :"});
      message(out, {view(e.line)});
      break;
    case scan_fault::quotes_not_located:
      message(out, {" Error locating quotes in line ", e.line_no});
      message(out, {" lquote, rquote =", e.a, e.b});
      message(out, {view(e.line)});
      break;
    case scan_fault::missing_tag:
      message(out, {" Missing ", e.tag, " before line ", e.line_no});
      break;
    case scan_fault::nspin_above_max:
      message(out, {" nspin=", e.a, " > maximum nspin=", e.b});
      break;
  }
}

}  // namespace pdos
