#include "cli/selection_print.hpp"

#include "core/limits.hpp"

namespace pdos::cli {

namespace {

void key(std::string& out, char name, const std::optional<std::int32_t>& v, bool& first) {
  if (!v) return;
  out += first ? ':' : ',';
  first = false;
  out += name;
  out += '=';
  out += std::to_string(*v);
}

}  // namespace

std::string printed(const selection_expr& s) {
  std::string out;
  switch (s.who) {
    case who_kind::all: out = "all"; break;
    case who_kind::label:
      out = s.label;
      // A label is cut to its width: one that reads "all" is written with
      // the blanks and a character past the cut, which keep it a label.
      if (out == "all") out.append(label_width - out.size(), ' ').append("_");
      break;
    case who_kind::atoms:
      for (std::size_t i = 0; i < s.atoms.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(s.atoms[i].first);
        // "N-N" alone is a range, not the one atom N (see one_number).
        bool lone_range = s.atoms.size() == 1 && !s.one_number;
        if (s.atoms[i].last != s.atoms[i].first || lone_range) {
          out += '-';
          out += std::to_string(s.atoms[i].last);
        }
      }
      break;
  }
  bool first = true;
  key(out, 'n', s.n, first);
  key(out, 'l', s.l, first);
  key(out, 'm', s.m, first);
  key(out, 'z', s.z, first);
  if (s.output) out += '=' + *s.output;
  return out;
}

bool same_selection(const selection_expr& a, const selection_expr& b) {
  if (a.who != b.who || a.label != b.label || a.one_number != b.one_number) return false;
  if (a.atoms.size() != b.atoms.size()) return false;
  for (std::size_t i = 0; i < a.atoms.size(); ++i) {
    if (a.atoms[i].first != b.atoms[i].first || a.atoms[i].last != b.atoms[i].last) return false;
  }
  return a.n == b.n && a.l == b.l && a.m == b.m && a.z == b.z && a.output == b.output;
}

}  // namespace pdos::cli
