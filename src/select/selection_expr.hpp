// The selections of the pdos command line:
//
//   curve     := selection { "+" selection }
//   selection := who [ ":" orbitals ]
//   who       := "all" | LABEL | atoms     atoms := range { "," range }
//   range     := N | N "-" M               orbitals := item { "," item }
//   item      := shell [ "(" names ")" ] | key "=" values
//   shell     := [N] ("s" | "p" | "d" | "f")
//   names     := name { "|" name }         values := INTEGER { "|" INTEGER }
//   key       := "n" | "l" | "m" | "z"
//
// followed by "=OUTPUT" for an argument that names its result file. A
// curve is the sum of every orbital that one of its selections takes, each
// orbital once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdos/scan_state.hpp"

namespace pdos {

enum class who_kind { all, label, atoms };

struct atom_range {
  std::int32_t first = 0;
  std::int32_t last = 0;
  bool operator==(const atom_range&) const = default;
};

// The values of one key: not given (every value), or the union of the
// values given. Values from -32 to 31 are bits of one word, so that the
// common ones cost no allocation and one test; others are kept aside.
struct key_set {
  static constexpr std::int32_t near_low = -32;
  static constexpr std::int32_t near_high = 31;
  bool given = false;
  std::uint64_t near = 0;         // bit v - near_low for each value v in the window
  std::vector<std::int32_t> far;  // the values outside it, ascending, once each

  void add(std::int32_t v);
  // True for every value when the key is not given.
  bool has(std::int32_t v) const {
    if (!given) return true;
    if (v >= near_low && v <= near_high) return (near >> (v - near_low)) & 1u;
    for (std::int32_t f : far)
      if (f == v) return true;
    return false;
  }
  int count() const;                         // values given
  std::vector<std::int32_t> values() const;  // ascending
  std::int32_t first() const;                // the smallest value; given and count() > 0
  bool operator==(const key_set&) const = default;
};

// One selection of a curve.
struct selection_term {
  who_kind who = who_kind::all;
  std::string label;  // cut to a species label, trailing blanks removed
  std::vector<atom_range> atoms;
  bool one_number = false;  // atoms is one number, written as such
  key_set n, l, m, z;
  bool operator==(const selection_term&) const = default;
};

struct selection_expr {
  std::string text;  // the selection as typed, without its output
  std::string name;  // the curve's name: its --label, or else the selection as typed
  std::vector<selection_term> terms;  // one or more, as typed
  std::optional<std::string> output;  // after the first "=" that follows the selection
};

// The same selection and output, however each was typed or named.
bool operator==(const selection_expr& a, const selection_expr& b);

// Parses one SELECTION[=OUTPUT] argument; false with the reason when the
// selection does not follow the grammar.
bool parse_selection(std::string_view arg, selection_expr& out, std::string& why);

// The orbital with these attributes (as they stand at its "<data>" line)
// belongs to the selection, or to one selection of the curve.
bool matches(const selection_term& t, const orbital_attributes& o);
bool matches(const selection_expr& s, const orbital_attributes& o);

// A text that parses to the same selection and output: shells, orbital
// names and unions where they apply.
std::string to_text(const selection_term& t);
std::string to_text(const selection_expr& s);

// How the result file states the selection: as pdos-sum's dialogue would
// (an atom number, all atoms as atom 0, a species label; with nothing, n,
// n and l, or n, l and m, each one value), or else by its own text.
enum class header_form { atom, species, as_typed };
header_form header_of(const selection_expr& s);

// The grammar, for usage messages.
extern const char* const selection_grammar;

}  // namespace pdos
