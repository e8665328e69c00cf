/*
 * Turns one command-line argument into a selection_expr by recursive descent, tests orbitals
 * against it, and picks the form in which a result header states it. parse_selection passes one
 * cursor down to atom_list and orbital_item; each takes characters from the front and leaves the
 * cursor where the next reader must go on. The readers return false to stop the parse, with the
 * reason in why, except integer, whose callers word the failure themselves. After a failure the
 * selection_expr may be partly filled.
 */
#include "cli/selection_expr.hpp"

#include <charconv>

#include "core/limits.hpp"
#include "dialogue/selection.hpp"

namespace pdos::cli {

const char* const selection_grammar =
    "  selection := who [ \":\" orbitals ]\n"
    "  who       := \"all\" | LABEL | atoms     atoms := range { \",\" range }\n"
    "  range     := N | N \"-\" M               orbitals := item { \",\" item }\n"
    "  item      := shell | key \"=\" INTEGER   shell := [N] (\"s\" | \"p\" | \"d\" | \"f\")\n"
    "  key       := \"n\" | \"l\" | \"m\" | \"z\"\n";

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A cursor over the argument; every reader leaves it after what it took.
struct cursor {
  std::string_view s;
  std::size_t at = 0;
  bool done() const { return at >= s.size(); }
  char peek() const { return done() ? '\0' : s[at]; }
};

// Digits with an optional minus sign (signed) into a 32-bit integer.
bool integer(cursor& c, bool signed_value, std::int32_t& v) {
  std::size_t start = c.at;
  if (signed_value && (c.peek() == '-' || c.peek() == '+')) ++c.at;
  std::size_t digits = c.at;
  while (!c.done() && is_digit(c.peek())) ++c.at;
  if (c.at == digits) return false;
  const char* b = c.s.data() + start;
  // std::from_chars takes a minus sign but no plus, so for "+2" it must start at the 2.
  if (*b == '+') ++b;
  auto r = std::from_chars(b, c.s.data() + c.at, v);
  // Digits that overflow, such as 2147483648, fail here with the cursor already past them.
  return r.ec == std::errc() && r.ptr == c.s.data() + c.at;
}

// A key may be set once whatever its value, so "3d,n=3" is refused: the shell has already set n.
bool set_key(std::optional<std::int32_t>& key, std::int32_t v, char name, std::string& why) {
  if (key) {
    why = std::string(1, name) + " is given twice (write a union as two selections)";
    return false;
  }
  key = v;
  return true;
}

int shell_l(char c) {
  switch (c) {
    case 's': return 0;
    case 'p': return 1;
    case 'd': return 2;
    case 'f': return 3;
    default: return -1;
  }
}

bool orbital_item(cursor& c, selection_expr& out, std::string& why) {
  char k = c.peek();
  // One character of lookahead tells a key from a shell: without the = a letter such as n falls
  // through and is refused as no shell.
  if ((k == 'n' || k == 'l' || k == 'm' || k == 'z') && c.at + 1 < c.s.size() &&
      c.s[c.at + 1] == '=') {
    c.at += 2;
    std::int32_t v = 0;
    if (!integer(c, true, v)) {
      why = std::string("expected an integer after ") + k + "=";
      return false;
    }
    switch (k) {
      case 'n': return set_key(out.n, v, 'n', why);
      case 'l': return set_key(out.l, v, 'l', why);
      case 'm': return set_key(out.m, v, 'm', why);
      default: return set_key(out.z, v, 'z', why);
    }
  }
  std::optional<std::int32_t> n;
  if (is_digit(k)) {
    std::int32_t v = 0;
    if (!integer(c, false, v)) {
      why = "the n of a shell is out of range";
      return false;
    }
    n = v;
  }
  int l = shell_l(c.peek());
  if (l < 0) {
    why = "expected a shell (such as 3d or p) or n=, l=, m=, z= in the orbitals";
    return false;
  }
  ++c.at;
  // The shell fills the same keys as n= and l=: "3d" sets n to 3 and l to 2, and "3s,3p" fails on
  // the second n.
  if (n && !set_key(out.n, *n, 'n', why)) return false;
  return set_key(out.l, l, 'l', why);
}

bool atom_list(cursor& c, selection_expr& out, std::string& why) {
  for (;;) {
    atom_range r;
    if (!integer(c, false, r.first)) {
      why = "expected an atom number";
      return false;
    }
    r.last = r.first;
    if (c.peek() == '-') {
      ++c.at;
      if (!integer(c, false, r.last)) {
        why = "expected an atom number after -";
        return false;
      }
      if (r.last < r.first) {
        why = "an atom range N-M needs N <= M";
        return false;
      }
    }
    out.atoms.push_back(r);
    if (c.peek() != ',') {
      // The list starts the argument, so the text up to the cursor is the list itself; a minus in
      // it tells "7-7" from "7", which both give first = last = 7.
      out.one_number = out.atoms.size() == 1 && r.first == r.last && c.s[c.at - 1] != '-' &&
                       c.s.substr(0, c.at).find('-') == std::string_view::npos;
      return true;
    }
    ++c.at;
  }
}

}  // namespace

bool parse_selection(std::string_view arg, selection_expr& out, std::string& why) {
  out = selection_expr{};
  cursor c{arg};
  char first = c.peek();
  if (is_digit(first)) {
    out.who = who_kind::atoms;
    if (!atom_list(c, out, why)) return false;
  } else if (is_letter(first)) {
    std::size_t start = c.at;
    while (!c.done() && c.peek() != ':' && c.peek() != '=' && c.peek() != ',') ++c.at;
    std::string_view word = arg.substr(start, c.at - start);
    // The whole word is compared before it is cut, so a longer word that only begins with all
    // stays a label.
    if (word == "all") {
      out.who = who_kind::all;
    } else {
      out.who = who_kind::label;
      std::string_view cut = word.substr(0, label_width);
      while (!cut.empty() && cut.back() == ' ') cut.remove_suffix(1);
      out.label = std::string(cut);
    }
    if (c.peek() == ',') {
      why = "a label or all is one name; write a union as two selections";
      return false;
    }
  } else {
    why = first == '\0' ? "the selection is empty"
                        : "a selection starts with all, a species label or an atom number";
    return false;
  }
  if (c.peek() == ':') {
    ++c.at;
    for (;;) {
      if (!orbital_item(c, out, why)) return false;
      if (c.peek() != ',') break;
      ++c.at;
    }
  }
  out.text = std::string(arg.substr(0, c.at));
  out.name = out.text;
  if (c.done()) return true;
  if (c.peek() == '=') {
    // Everything past this = is the name, further = signs included: "Fe:3d=a=b" gives the output
    // a=b.
    out.output = std::string(arg.substr(c.at + 1));
    if (out.output->empty()) {
      why = "the output name after = is empty";
      return false;
    }
    return true;
  }
  why = std::string("unexpected \"") + c.peek() + "\" after \"" + out.text + "\"";
  return false;
}

bool matches(const selection_expr& s, const orbital_attributes& o) {
  switch (s.who) {
    case who_kind::all: break;
    case who_kind::label:
      if (trimmed(o.species) != s.label) return false;
      break;
    case who_kind::atoms: {
      bool in = false;
      for (const atom_range& r : s.atoms)
        in = in || (o.atom_index >= r.first && o.atom_index <= r.last);
      if (!in) return false;
      break;
    }
  }
  // A key that was not given accepts every value; those given must all agree, so "all:d,m=0" takes
  // m = 0 of l = 2 for every n and z.
  return (!s.n || *s.n == o.n) && (!s.l || *s.l == o.l) && (!s.m || *s.m == o.m) &&
         (!s.z || *s.z == o.z);
}

header_form header_of(const selection_expr& s) {
  bool one_atom = s.who == who_kind::atoms && s.one_number && s.atoms[0].first != every_atom;
  // The dialogue reads a label as one unquoted item.
  bool plain_label = s.label.find_first_of(" /'\"\t") == std::string::npos;
  // The keys must form an unbroken chain n, l, m with no z: "Fe:3d" qualifies, but "Fe:d" has l
  // without n and is stated as typed.
  bool keys = !s.z && (!s.l || (s.n && *s.l != every_l)) && (!s.m || (s.l && *s.m != every_m)) &&
              (!s.n || *s.n != every_n);
  if (!keys) return header_form::as_typed;
  if (s.who == who_kind::all || one_atom) return header_form::atom;
  if (s.who == who_kind::label && plain_label) return header_form::species;
  return header_form::as_typed;
}

}  // namespace pdos::cli
