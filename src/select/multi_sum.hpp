// The one-pass sum of several selections: each data block goes into the sum
// of every selection it matches, and the scan keeps what the file holds for
// the message of a selection that matched nothing. pdos sum and the Python
// module both sum this way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/sink.hpp"
#include "core/tables.hpp"
#include "pdos/scan.hpp"
#include "pdos/scan_state.hpp"
#include "select/input.hpp"
#include "select/selection_expr.hpp"

namespace pdos {

// The shells of one species the file holds, with their orbitals, for the
// message of a selection that matched nothing.
struct shell_count {
  std::int32_t n = 0, l = 0;
  std::int64_t orbitals = 0;
};
struct species_shells {
  std::string name;
  std::vector<shell_count> shells;  // in the order they first come
};

struct multi_sum {
  std::vector<selection_expr> exprs;
  // Per selection; rows [0, nt) of the grid are zeroed once the grid is
  // known (the rows after it are never read), so that a small file does not
  // pay for clearing the whole table.
  std::vector<std::unique_ptr<sum_table>> sums;
  bool sums_zeroed = false;
  std::vector<sink*> notes;                      // per selection; nullptr: no note lines
  std::vector<std::int64_t> matched;             // orbitals added, per selection
  std::vector<std::vector<std::int32_t>> atoms;  // per selection: the atoms added, ascending
  // Per selection, whether each of its terms (A+B+...) took an orbital.
  std::vector<std::vector<bool>> term_matched;
  scan_state st;
  fault_words words;
  progress prog;
  // What the file holds, for a selection that matched nothing.
  // Kept as the blocks come: a new entry only for a new species or shell.
  std::vector<species_shells> species;
  std::int32_t atom_min = 0;
  std::int32_t atom_max = 0;
  bool any_orbital = false;
};

// Parses one SELECTION[=OUTPUT] argument; a selection that does not follow
// the grammar stops the run (usage status) with the reason and the grammar.
selection_expr parse_or_stop(const std::string& arg);

// Stops the run (usage status) when count selections are more than one
// scan sums (max_selections), before any of them is parsed.
void check_selection_count(std::size_t count);

// Adds a selection with a sum that the scan zeroes; notes, when given, gets the note line
// of every orbital added into it.
void add_selection(multi_sum& s, selection_expr expr, sink* notes);

// Makes s ready for another file with the same selections, as if they had
// been added to a new multi_sum: what the last file left (the orbitals
// added, the atoms and shells seen, the scan's state) is cleared, the
// tables of the sums are kept for the scan to zero.
void next_file(multi_sum& s);

// Scans the PDOS file from its next line to "</pdos>", adding each data
// block into every selection it matches. A fault of the file stops the run
// with its line, in the words of describe().
void scan_sums(multi_sum& s, input_file& in);

// Keeps what the file holds (species, shells, atoms) for the message of a
// selection that matched nothing; the scan does this for every orbital.
void note_orbital(multi_sum& s, const orbital_attributes& o);

// Stops the run (usage status) naming the first selection, or term of a
// selection A+B, that matched no orbital of file (its name as shown,
// escaped), with the species and atoms the file holds (and, for one
// narrowed to orbitals, the shells).
void check_matched(const multi_sum& s, const std::string& file);

}  // namespace pdos
