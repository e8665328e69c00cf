/*
 * Parses one command-line argument by recursive descent into a selection_expr, tests orbitals
 * against the result and decides how a result file can state it. parse_selection moves a single
 * cursor through term, which hands atom numbers to atom_list and whatever follows a colon to
 * orbital_item; that one fills the term's key sets itself or through key_values and names. Each
 * reader starts where the one before it stopped, and the first failure ends the parse with its
 * reason in why. matches and header_of only read the finished terms.
 */
#include "select/selection_expr.hpp"

#include <algorithm>
#include <bit>
#include <charconv>

#include "core/limits.hpp"
#include "dialogue/selection.hpp"
#include "select/orbital_names.hpp"
#include "select/words.hpp"

namespace pdos {

// Text only: the parser never reads it, so a change of syntax has to be made here as well.
const char* const selection_grammar =
    "  curve     := selection { \"+\" selection }\n"
    "  selection := who [ \":\" orbitals ]\n"
    "  who       := \"all\" | LABEL | atoms     atoms := range { \",\" range }\n"
    "  range     := N | N \"-\" M               orbitals := item { \",\" item }\n"
    "  item      := shell [ \"(\" names \")\" ] | key \"=\" values\n"
    "  shell     := [N] (\"s\" | \"p\" | \"d\" | \"f\")\n"
    "  names     := name { \"|\" name }         values := INTEGER { \"|\" INTEGER }\n"
    "  name      := x | y | z (p);  xy | yz | z2 | xz | x2-y2 | t2g | eg (d)\n"
    "  key       := \"n\" | \"l\" | \"m\" | \"z\"\n";

// --- key sets --------------------------------------------------------------

void key_set::add(std::int32_t v) {
  // has() passes every value while this is false, and not_given refuses a second mention of the
  // key once it is true.
  given = true;
  if (v >= near_low && v <= near_high) {
    // The shift maps -32 to bit 0, 2 to bit 34 and 31 to bit 63; adding a value twice sets the
    // same bit.
    near |= std::uint64_t{1} << (v - near_low);
    return;
  }
  // Inserting at the lower bound keeps far ascending and free of duplicates, which first() and
  // equality rely on: adding 50, -40, 50 leaves {-40, 50}.
  auto at = std::lower_bound(far.begin(), far.end(), v);
  if (at == far.end() || *at != v) far.insert(at, v);
}

// No value is in both near and far, so the sum counts distinct values: 1|1|40 gives 2.
int key_set::count() const { return std::popcount(near) + static_cast<int>(far.size()); }

std::vector<std::int32_t> key_set::values() const {
  std::vector<std::int32_t> out;
  // far holds values on both sides of the window, so it is walked twice with the bits in between:
  // {-40, 50} and bit 33 give -40, 1, 50.
  for (std::int32_t f : far)
    if (f < near_low) out.push_back(f);
  for (int b = 0; b < 64; ++b) {
    if ((near >> b) & 1u) out.push_back(near_low + b);
  }
  for (std::int32_t f : far)
    if (f > near_high) out.push_back(f);
  return out;
}

// Needs at least one value: with both stores empty the last line would read the front of an empty
// vector.
std::int32_t key_set::first() const {
  if (!far.empty() && far.front() < near_low) return far.front();
  if (near != 0) return near_low + std::countr_zero(near);
  return far.front();
}

namespace {

const char* shell_word(std::int32_t l) {
  switch (l) {
    case 0: return "an s shell (l=0)";
    case 1: return "a p shell (l=1)";
    case 2: return "a d shell (l=2)";
    default: return "an f shell (l=3)";
  }
}

// --- parsing ------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A cursor over the argument; every reader leaves it after what it took.
struct cursor {
  std::string_view s;
  std::size_t at = 0;
  bool done() const { return at >= s.size(); }
  // The '\0' at the end lets readers compare without a bounds check. Scanning loops still test
  // done(), since '\0' is none of their stop characters.
  char peek() const { return done() ? '\0' : s[at]; }
};

// Digits with an optional sign (signed) into a 32-bit integer.
bool integer(cursor& c, bool signed_value, std::int32_t& v) {
  std::size_t start = c.at;
  if (signed_value && (c.peek() == '-' || c.peek() == '+')) ++c.at;
  std::size_t digits = c.at;
  while (!c.done() && is_digit(c.peek())) ++c.at;
  if (c.at == digits) return false;
  const char* b = c.s.data() + start;
  // std::from_chars takes a minus sign but not a plus, so the plus is stepped over.
  if (*b == '+') ++b;
  auto r = std::from_chars(b, c.s.data() + c.at, v);
  // Digits alone are not enough: 2147483648 fails here as out of range, while -2147483648 passes
  // when signs are allowed.
  return r.ec == std::errc() && r.ptr == c.s.data() + c.at;
}

// Asked once before a key's first value, so n=1|2 passes but n=1,n=2 does not; 3d,l=1 fails too,
// because the shell has already given l.
bool not_given(const key_set& key, char name, std::string& why) {
  if (!key.given) return true;
  why = std::string(1, name) + " is given twice (write a union as " + name + "=1|2)";
  return false;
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

// "=" values: INTEGER { "|" INTEGER }.
bool key_values(cursor& c, char k, key_set& key, std::string& why) {
  if (!not_given(key, k, why)) return false;
  for (;;) {
    std::int32_t v = 0;
    if (!integer(c, true, v)) {
      // key.given is still false before the first value, so the message shows whether the integer
      // is missing after = or after a bar.
      why = std::string("expected an integer after ") + k + (key.given ? "=...|" : "=");
      return false;
    }
    key.add(v);
    if (c.peek() != '|') return true;
    ++c.at;
  }
}

// "(" names ")" after the shell, as typed in shell.
bool names(cursor& c, std::int32_t l, std::string_view shell, key_set& m, std::string& why) {
  if (!not_given(m, 'm', why)) return false;
  ++c.at;  // "("
  for (;;) {
    std::size_t start = c.at;
    // Stopping at , + and = as well makes a forgotten ) show up as such instead of becoming part
    // of the name. The minus is no stop, because x2-y2 contains one.
    while (!c.done() && c.peek() != '|' && c.peek() != ')' && c.peek() != ',' && c.peek() != '+' &&
           c.peek() != '=')
      ++c.at;
    std::string_view name = c.s.substr(start, c.at - start);
    if (name.empty()) {
      why = "expected an orbital name after " + std::string(1, c.s[start - 1]) + " in " +
            escaped(shell) + "(...)";
      return false;
    }
    const orbital_name* o = find_orbital_name(name);
    if (o == nullptr) {
      why = "unknown orbital name " + escaped(name) +
            " (p: x, y, z; d: xy, yz, z2, xz, x2-y2, t2g, eg)";
      return false;
    }
    // The table has names for l = 1 and 2 only, so 3f(x) ends here, as does any name on an s
    // shell.
    if (o->l != l) {
      why = escaped(name) + " names " + (o->l == 1 ? "p orbitals" : "d orbitals") + " and needs " +
            shell_word(o->l) + ", but " + escaped(shell) + " is " + shell_word(l);
      return false;
    }
    // Bit b stands for m = b - 2: t2g has bits 0, 1 and 3 and adds -2, -1 and 1. Overlapping names
    // such as xy|t2g do no harm in a set.
    for (int b = 0; b < 5; ++b) {
      if ((o->ms >> b) & 1u) m.add(b - 2);
    }
    if (c.peek() == ')') {
      ++c.at;
      return true;
    }
    if (c.peek() != '|') {
      why = "expected ) after the orbital names of " + escaped(shell);
      return false;
    }
    ++c.at;
  }
}

bool orbital_item(cursor& c, selection_term& out, std::string& why) {
  char k = c.peek();
  // The letter is a key only with = right behind it; the size test keeps that look ahead inside
  // the text.
  if ((k == 'n' || k == 'l' || k == 'm' || k == 'z') && c.at + 1 < c.s.size() &&
      c.s[c.at + 1] == '=') {
    c.at += 2;
    switch (k) {
      case 'n': return key_values(c, 'n', out.n, why);
      case 'l': return key_values(c, 'l', out.l, why);
      case 'm': return key_values(c, 'm', out.m, why);
      default: return key_values(c, 'z', out.z, why);
    }
  }
  std::size_t start = c.at;
  std::optional<std::int32_t> n;
  if (is_digit(k)) {
    std::int32_t v = 0;
    // k is a digit, so the only way to fail here is a number too large for 32 bits.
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
  // 3d gives n = 3 and l = 2; a bare d leaves n not given, so every n matches.
  if (n) {
    if (!not_given(out.n, 'n', why)) return false;
    out.n.add(*n);
  }
  if (!not_given(out.l, 'l', why)) return false;
  out.l.add(l);
  if (c.peek() == '(') return names(c, l, c.s.substr(start, c.at - start), out.m, why);
  return true;
}

bool atom_list(cursor& c, selection_term& out, std::string& why) {
  bool dash = false;
  for (;;) {
    atom_range r;
    if (!integer(c, false, r.first)) {
      why = "expected an atom number";
      return false;
    }
    // A lone number N becomes the range N to N, so matches needs no separate case.
    r.last = r.first;
    if (c.peek() == '-') {
      ++c.at;
      dash = true;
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
      // True for 5 but not for 5-5 or 5,6; header_of and to_text tell these spellings apart by it.
      out.one_number = out.atoms.size() == 1 && !dash;
      return true;
    }
    ++c.at;
  }
}

bool term(cursor& c, selection_term& out, std::string& why) {
  char first = c.peek();
  if (is_digit(first)) {
    out.who = who_kind::atoms;
    if (!atom_list(c, out, why)) return false;
  } else if (is_letter(first)) {
    std::size_t start = c.at;
    while (!c.done() && c.peek() != ':' && c.peek() != '=' && c.peek() != ',' && c.peek() != '+' &&
           c.peek() != '|')
      ++c.at;
    std::string_view word = c.s.substr(start, c.at - start);
    // Compared before blanks are cut, so "all " with a trailing blank becomes the label all, a
    // species, and not every atom.
    if (word == "all") {
      out.who = who_kind::all;
    } else {
      out.who = who_kind::label;
      std::string_view cut = word.substr(0, label_width);
      while (!cut.empty() && cut.back() == ' ') cut.remove_suffix(1);
      out.label = std::string(cut);
    }
    if (c.peek() == ',' || c.peek() == '|') {
      why = "a label or all is one name; add selections with + (such as Fe+Co)";
      return false;
    }
  } else {
    // The first term starts at position 0, so a later position means that a + came before.
    if (c.at > 0) {
      why = "expected a selection (all, a species label or an atom number) after +";
    } else {
      why = first == '\0' ? "the selection is empty"
                          : "a selection starts with all, a species label or an atom number";
    }
    return false;
  }
  if (c.peek() == ':') {
    ++c.at;
    for (;;) {
      // All items fill the key sets of the same term, and matches requires every one of them to
      // hold.
      if (!orbital_item(c, out, why)) return false;
      if (c.peek() != ',') break;
      ++c.at;
    }
  }
  return true;
}

}  // namespace

// --- the public side --------------------------------------------------------

bool operator==(const selection_expr& a, const selection_expr& b) {
  // text and name are left out, so Fe:3d and Fe:n=3,l=2 compare equal.
  return a.terms == b.terms && a.output == b.output;
}

bool parse_selection(std::string_view arg, selection_expr& out, std::string& why) {
  // Drops any earlier result. After a failure out may hold the terms read so far, so it is usable
  // only when true is returned.
  out = selection_expr{};
  cursor c{arg};
  for (;;) {
    selection_term t;
    if (!term(c, t, why)) return false;
    out.terms.push_back(std::move(t));
    if (c.peek() != '+') break;
    ++c.at;
  }
  out.text = std::string(arg.substr(0, c.at));
  out.name = out.text;
  if (c.done()) return true;
  if (c.peek() == '=') {
    // Everything behind this = is the output, further = and + included. In Fe:l=2=d.dat the first
    // = was already taken by the key, so the output is d.dat.
    out.output = std::string(arg.substr(c.at + 1));
    if (out.output->empty()) {
      why = "the output name after = is empty";
      return false;
    }
    return true;
  }
  why = "unexpected \"" + escaped(arg.substr(c.at, 1)) + "\" after \"" + escaped(out.text) + "\"";
  return false;
}

bool matches(const selection_term& s, const orbital_attributes& o) {
  switch (s.who) {
    case who_kind::all: break;
    case who_kind::label:
      if (trimmed(o.species) != s.label) return false;
      break;
    case who_kind::atoms: {
      bool in = false;
      // Both ends of a range count, and ranges may overlap or come in any order.
      for (const atom_range& r : s.atoms)
        in = in || (o.atom_index >= r.first && o.atom_index <= r.last);
      if (!in) return false;
      break;
    }
  }
  return s.n.has(o.n) && s.l.has(o.l) && s.m.has(o.m) && s.z.has(o.z);
}

// Stops at the first term that takes the orbital, so with 1-3+2-4 atom 2 still counts once.
bool matches(const selection_expr& s, const orbital_attributes& o) {
  for (const selection_term& t : s.terms)
    if (matches(t, o)) return true;
  return false;
}

header_form header_of(const selection_expr& e) {
  if (e.terms.size() != 1) return header_form::as_typed;
  const selection_term& s = e.terms[0];
  auto one = [](const key_set& k) { return k.given && k.count() == 1; };
  auto single = [&](const key_set& k) { return !k.given || one(k); };
  // Past this line a given key holds exactly one value, as first() needs below.
  if (!single(s.n) || !single(s.l) || !single(s.m)) return header_form::as_typed;
  // one_number implies a single range, so atoms[0] exists.
  bool one_atom = s.who == who_kind::atoms && s.one_number && s.atoms[0].first != every_atom;
  // The dialogue reads a label as one unquoted item.
  bool plain_label = s.label.find_first_of(" /'\"\t") == std::string::npos;
  // The dialogue's form is nested: l needs n, m needs l, and z has no place. Fe:d gives l without
  // n and so stays as typed. A value equal to its every_ constant would be read as no restriction.
  bool keys = !s.z.given && (!s.l.given || (s.n.given && s.l.first() != every_l)) &&
              (!s.m.given || (s.l.given && s.m.first() != every_m)) &&
              (!s.n.given || s.n.first() != every_n);
  if (!keys) return header_form::as_typed;
  if (s.who == who_kind::all || one_atom) return header_form::atom;
  if (s.who == who_kind::label && plain_label) return header_form::species;
  return header_form::as_typed;
}

}  // namespace pdos
