/*
 * Builds the statistics rows from summed curves and checks the names and window that the user
 * typed. stats_of shifts a copy of the grid energies so that the Fermi level lies at 0, gets the
 * window's index range from kept_points and passes both to stats_rows, which splits each curve
 * into one array per component before taking moments. The shift has to come first, because the
 * window and the polarization are both measured from that zero. Unusable input is reported through
 * usage().
 */
#include "select/stats_rows.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "select/words.hpp"

namespace pdos {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The length of the well-formed UTF-8 sequence at the start of v, 0 if
// there is none.
std::size_t utf8_length(std::string_view v) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(v[i]); };
  auto tail = [&](std::size_t i) { return i < v.size() && (b(i) & 0xC0) == 0x80; };
  // Reads the first byte unasked, so v must not be empty; the loop in utf8_text sees to that.
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // Starts at C2, since C0 and C1 could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string utf8_text(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    std::size_t n = utf8_length(bytes);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is given up, so good text right behind it survives: E9 followed by t becomes
      // U+FFFD and t, and a cut-off E2 82 becomes two U+FFFD.
      n = 1;
    } else {
      out += bytes.substr(0, n);
    }
    bytes.remove_prefix(n);
  }
  return out;
}

std::vector<std::string> spin_rows(int nspin) {
  switch (nspin) {
    case 1: return {"total"};
    // The one case with more names than components; stats_rows recognises the sum row by that.
    case 2: return {"up", "down", "up+down"};
    case 4: return {"total", "mx", "my", "mz"};
    default: {
      std::vector<std::string> out;
      for (int j = 1; j <= nspin; ++j) out.push_back(std::to_string(j));
      return out;
    }
  }
}

void name_curves(std::vector<selection_expr>& exprs, const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  // Labels pair with selections by position only, so a differing count cannot be matched up.
  if (labels.size() != exprs.size()) {
    auto count = [](std::size_t n, const char* what) {
      return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    usage(count(labels.size(), "label") + " for " + count(exprs.size(), "selection") +
          ": one --label per selection, in order");
  }
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    check_label(labels[i]);
    exprs[i].name = labels[i];
  }
}

void check_label(const std::string& label) {
  if (label.empty()) usage("--label takes a name, not an empty text");
  for (char c : label) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters without this cast.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      usage("--label \"" + escaped(label) + "\" holds a control character; a label is one line");
    }
  }
}

analysis::index_range kept_points(const double* energy, std::size_t nt,
                                  const analysis::energy_window& w, std::string_view typed) {
  analysis::index_range r = analysis::window_range(energy, nt, w);
  if (r.first == r.last) {
    std::string what = escaped(typed) + " keeps no point of the grid";
    // An empty grid has no first or last energy to quote.
    if (nt > 0) {
      char span[96];
      std::snprintf(span, sizeof span, " (%.8g to %.8g eV)", energy[0], energy[nt - 1]);
      what += span;
    }
    usage(what);
  }
  return r;
}

std::vector<stats_row> stats_rows(const multi_sum& s, const double* energy, std::size_t nt,
                                  analysis::index_range kept) {
  const auto nspin = static_cast<std::size_t>(s.st.g.nspin);
  const std::vector<std::string> names = spin_rows(s.st.g.nspin);
  std::vector<stats_row> rows;
  // Each curve's components as rows of their own, and their sum last.
  std::vector<std::vector<double>> parts(names.size(), std::vector<double>(nt));
  for (std::size_t c = 0; c < s.exprs.size(); ++c) {
    const sum_table& table = *s.sums[c];
    for (std::size_t i = 0; i < nt; ++i) {
      for (std::size_t j = 0; j < nspin; ++j) parts[j][i] = table[i][j];
      // True only for two components, where row 2 holds up plus down at each point.
      if (names.size() > nspin) parts[nspin][i] = table[i][0] + table[i][1];
    }
    const std::string curve = utf8_text(s.exprs[c].name);
    for (std::size_t j = 0; j < names.size(); ++j) {
      stats_row row;
      row.curve = curve;
      row.spin = names[j];
      row.m = analysis::moments(energy, parts[j].data(), 1, kept.first, kept.last);
      row.polarization = nan;
      // Reached only in the sum row. The value at 0 is looked up on all nt points, so a window
      // that leaves out the Fermi level does not matter; if either spin has no value there, the
      // NaN stays.
      if (j == nspin) {
        const auto up = analysis::value_at(energy, parts[0].data(), 1, nt, 0);
        const auto down = analysis::value_at(energy, parts[1].data(), 1, nt, 0);
        if (up && down) row.polarization = analysis::polarization(*up, *down);
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

stats_table stats_of(const multi_sum& s, double fermi, const analysis::energy_window& w,
                     std::string_view typed) {
  const grid& g = s.st.g;
  // A negative count becomes 0 and one above nmax becomes nmax before it serves as an iterator
  // offset.
  const auto nt = static_cast<std::size_t>(std::clamp<std::int64_t>(g.nt, 0, nmax));
  stats_table t;
  t.energy.assign(g.energy.begin(), g.energy.begin() + static_cast<std::ptrdiff_t>(nt));
  for (double& e : t.energy) e -= fermi;
  t.kept = kept_points(t.energy.data(), nt, w, typed);
  t.rows = stats_rows(s, t.energy.data(), nt, t.kept);
  return t;
}

}  // namespace pdos
