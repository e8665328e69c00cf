// The selections of the pdos command line:
//
//   selection := who [ ":" orbitals ]
//   who       := "all" | LABEL | atoms     atoms := range { "," range }
//   range     := N | N "-" M               orbitals := item { "," item }
//   item      := shell | key "=" INTEGER   shell := [N] ("s" | "p" | "d" | "f")
//   key       := "n" | "l" | "m" | "z"
//
// followed by "=OUTPUT" for an argument that names its result file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdos/scan_state.hpp"

namespace pdos::cli {

enum class who_kind { all, label, atoms };

struct atom_range {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

struct selection_expr {
  std::string text;  // the selection as typed, without its output
  std::string name;  // the curve's name: its --label, or else the selection as typed
  who_kind who = who_kind::all;
  std::string label;  // cut to a species label, trailing blanks removed
  std::vector<atom_range> atoms;
  bool one_number = false;  // atoms is one number, written as such
  std::optional<std::int32_t> n, l, m, z;
  std::optional<std::string> output;  // after the first "=" that follows the selection
};

// Parses one SELECTION[=OUTPUT] argument; false with the reason when the
// selection does not follow the grammar.
bool parse_selection(std::string_view arg, selection_expr& out, std::string& why);

// The orbital with these attributes (as they stand at its "<data>" line)
// belongs to the selection.
bool matches(const selection_expr& s, const orbital_attributes& o);

// How the result file states the selection: as pdos-sum's dialogue would
// (an atom number, all atoms as atom 0, a species label; with nothing, n,
// n and l, or n, l and m), or else by its own text.
enum class header_form { atom, species, as_typed };
header_form header_of(const selection_expr& s);

// The grammar, for usage messages.
extern const char* const selection_grammar;

}  // namespace pdos::cli
