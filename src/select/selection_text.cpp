// Selections printed back as text: a text that parses to the same
// selection, with shells, orbital names and unions where they apply.
#include <bit>
#include <string>

#include "select/orbital_names.hpp"
#include "select/selection_expr.hpp"

namespace pdos {

namespace {

// --- printing -----------------------------------------------------------

void append_values(std::string& out, const key_set& key) {
  bool first = true;
  for (std::int32_t v : key.values()) {
    if (!first) out += '|';
    out += std::to_string(v);
    first = false;
  }
}

// The names of the m values of a p or d shell, when they all have one.
bool append_names(std::string& out, std::int32_t l, const key_set& m) {
  if ((l != 1 && l != 2) || !m.far.empty() || m.near == 0) return false;
  std::uint32_t ms = 0;
  for (std::int32_t v : m.values()) {
    if (v < -l || v > l) return false;
    ms |= m_bit(v);
  }
  // A group when one is the whole set, else the single names.
  bool group = false;
  for (const orbital_name& o : orbital_names)
    group = group || (o.l == l && std::popcount(o.ms) > 1 && o.ms == ms);
  out += '(';
  bool first = true;
  for (const orbital_name& o : orbital_names) {
    bool one = std::popcount(o.ms) == 1;
    if (o.l != l || (group ? one || o.ms != ms : !one || (o.ms & ms) == 0)) continue;
    if (!first) out += '|';
    out += o.name;
    first = false;
  }
  out += ')';
  return true;
}

void append_key(std::string& items, char k, const key_set& key) {
  if (!key.given) return;
  if (!items.empty()) items += ',';
  items += k;
  items += '=';
  append_values(items, key);
}

}  // namespace

std::string to_text(const selection_term& t) {
  std::string out;
  switch (t.who) {
    case who_kind::all: out = "all"; break;
    // A species named "all" is written "all " to tell it from every atom:
    // the parser drops the blank from the label again.
    case who_kind::label: out = t.label == "all" ? "all " : t.label; break;
    case who_kind::atoms:
      for (std::size_t i = 0; i < t.atoms.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(t.atoms[i].first);
        if (t.atoms[i].last != t.atoms[i].first || !t.one_number) {
          out += '-';
          out += std::to_string(t.atoms[i].last);
        }
      }
      break;
  }
  std::string items;
  // A shell for one l that has a letter; n goes in front when it is one
  // number that reads as such, else it follows as a key.
  bool shell = t.l.given && t.l.count() == 1 && t.l.first() >= 0 && t.l.first() <= 3;
  bool n_in_shell = shell && t.n.given && t.n.count() == 1 && t.n.first() >= 0;
  bool named = false;
  if (shell) {
    if (n_in_shell) items += std::to_string(t.n.first());
    items += "spdf"[t.l.first()];
    if (t.m.given) named = append_names(items, t.l.first(), t.m);
  } else {
    append_key(items, 'l', t.l);
  }
  if (!n_in_shell) append_key(items, 'n', t.n);
  if (!named) append_key(items, 'm', t.m);
  append_key(items, 'z', t.z);
  if (!items.empty()) out += ':' + items;
  return out;
}

std::string to_text(const selection_expr& s) {
  std::string out;
  for (std::size_t i = 0; i < s.terms.size(); ++i) {
    if (i > 0) out += '+';
    out += to_text(s.terms[i]);
  }
  if (s.output) out += '=' + *s.output;
  return out;
}

}  // namespace pdos
