#include <cstdio>
#include <ostream>
#include <string>

#include "dialogue/console.hpp"
#include "dialogue/dialogues.hpp"
#include "dialogue/freeformat.hpp"
#include "output/result_writer.hpp"

namespace pdos {

namespace {

// One round of the atom question; true when the answer was accepted.
bool ask_atom(run_state& st) {
  std::ostream& out = *st.console;
  message(out, {" Extract data for atom index", " (enter atom NUMBER, or 0 to select all),"});
  message(out, {" or for all atoms of given species", " (enter its chemical LABEL):"});

  text<answer_width> answer{};
  std::string typed;
  if (read_text(*st.input, answer, true, &typed) == read_result::conversion_error) {
    message(out, {" Error reading ", typed, " as string"});
    return false;
  }
  std::string shown(trimmed(answer));
  source piece;
  open_memory_source(piece, view(answer), "atom answer", st.input->line_no);

  auto c = static_cast<unsigned char>(answer[0]);
  if (c >= '0' && c <= '9') {
    st.sel.select_mode = 1;
    if (read_int(piece, st.sel.atom_number, true) == read_result::conversion_error) {
      message(out, {" Error reading ", shown, " as numeric"});
      return false;
    }
    write_atom_header(st.result, st.sel.atom_number);
    return true;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    st.sel.select_mode = 2;
    if (read_text(piece, st.sel.label, true) == read_result::conversion_error) {
      message(out, {" Error reading ", shown, " as string"});
      return false;
    }
    write_species_header(st.result, trimmed(st.sel.label));
    return true;
  }
  char code[8];
  std::snprintf(code, sizeof code, "%4d", static_cast<int>(c));
  out << " Illegal first character (ASCII =" << code << ").\n"
      << " Atom number must start from [0-9], atom label - from [A-Z,a-z]. Try again...\n";
  return false;
}

}  // namespace

void selection_dialogue(run_state& st) {
  while (!ask_atom(st)) {
  }
  std::ostream& out = *st.console;
  selection& sel = st.sel;
  message(out, {" Extract data for n= ... (0 for all n ):"});
  read_int(*st.input, sel.n_sel, false);
  if (sel.n_sel == 0) {
    sel.l_sel = -1;
    sel.m_sel = 9;
    return;
  }
  message(out, {" Extract data for l= ... (-1 for all l ):"});
  read_int(*st.input, sel.l_sel, false);
  if (sel.l_sel == -1) {
    sel.m_sel = 9;
    return;
  }
  message(out, {" Extract data for m= ... (9 for all m ):"});
  read_int(*st.input, sel.m_sel, false);
}

}  // namespace pdos
