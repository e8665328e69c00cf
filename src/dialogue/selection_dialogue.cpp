/*
 * Asks on the console for an atom or species and then for n, l and m, filling the selection from
 * the input. The atom question repeats until ask_atom accepts an answer and writes the matching
 * result header; the number questions after it are asked once each, with on_error::fatal.
 */
#include <cstdio>
#include <ostream>
#include <string>

#include "dialogue/console.hpp"
#include "dialogue/dialogues.hpp"
#include "output/result_writer.hpp"
#include "read/freeformat.hpp"

namespace pdos {

namespace {

// One round of the atom question; true when the answer was accepted.
bool ask_atom(run_io& io, selection& sel) {
  std::ostream& out = *io.console;
  message(out, {" Extract data for atom index", " (enter atom NUMBER, or 0 to select all),"});
  message(out, {" or for all atoms of given species", " (enter its chemical LABEL):"});

  text<answer_width> answer{};
  std::string typed;
  if (read_text(*io.input, answer, on_error::recover, &typed) == read_result::conversion_error) {
    message(out, {" Error reading ", typed, " as string"});
    return false;
  }
  std::string shown(trimmed(answer));
  source piece;
  // The answer is taken as text first, then parsed again from memory once its first character
  // shows which kind it is.
  open_memory_source(piece, view(answer), "atom answer", io.input->line_no);

  // Unsigned, so that a byte above 127 is reported as a positive code: 0xC3 shows as 195, not -61.
  auto c = static_cast<unsigned char>(answer[0]);
  if (c >= '0' && c <= '9') {
    sel.by = select_by::atom;
    if (read_int(piece, sel.atom_number, on_error::recover) == read_result::conversion_error) {
      message(out, {" Error reading ", shown, " as numeric"});
      return false;
    }
    // Comes after the parse check, so a round rejected there leaves no header in the result file.
    write_atom_header(io.result, sel.atom_number);
    return true;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    sel.by = select_by::species;
    if (read_text(piece, sel.label, on_error::recover) == read_result::conversion_error) {
      message(out, {" Error reading ", shown, " as string"});
      return false;
    }
    write_species_header(io.result, trimmed(sel.label));
    return true;
  }
  char code[8];
  std::snprintf(code, sizeof code, "%4d", static_cast<int>(c));
  out << " Illegal first character (ASCII =" << code << ").\n"
      << " Atom number must start from [0-9], atom label - from [A-Z,a-z]. Try again...\n";
  return false;
}

}  // namespace

void selection_dialogue(run_io& io, selection& sel) {
  while (!ask_atom(io, sel)) {
  }
  std::ostream& out = *io.console;
  message(out, {" Extract data for n= ... (0 for all n ):"});
  read_int(*io.input, sel.n_sel, on_error::fatal);
  // All n implies all l and all m: an answer of 0 skips both questions and overwrites whatever sel
  // held before.
  if (sel.n_sel == every_n) {
    sel.l_sel = every_l;
    sel.m_sel = every_m;
    return;
  }
  message(out, {" Extract data for l= ... (-1 for all l ):"});
  read_int(*io.input, sel.l_sel, on_error::fatal);
  if (sel.l_sel == every_l) {
    sel.m_sel = every_m;
    return;
  }
  message(out, {" Extract data for m= ... (9 for all m ):"});
  read_int(*io.input, sel.m_sel, on_error::fatal);
}

}  // namespace pdos
