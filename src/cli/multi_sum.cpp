/*
 * Sums the orbitals of several selections in one pass over a file. Selections come from
 * parse_or_stop and are registered by add_selection; scan_sums then runs the scan, whose
 * choose_block callback names the tables that take each block and records what matched.
 * check_matched is for after the scan and stops the run when a selection or one of its terms found
 * nothing. They share multi_sum, where entry i of each per-selection vector belongs to the same
 * selection.
 */
#include "cli/multi_sum.hpp"

#include <algorithm>
#include <cctype>

namespace pdos::cli {

namespace {

[[noreturn]] void usage(const std::string& what) { throw run_stop{status_usage, what, {}, -1}; }

// Zeroes the rows of the grid in every sum, once.
void zero_sums(multi_sum& s) {
  if (s.sums_zeroed) return;
  // Only the rows the grid uses are cleared, with nt held between 0 and nmax.
  auto rows = static_cast<std::size_t>(std::clamp<std::int64_t>(s.st.g.nt, 0, nmax));
  for (auto& table : s.sums) std::fill_n(table->begin(), rows, spin_row{});
  s.sums_zeroed = true;
}

void choose_block(void* ctx, const orbital_attributes& o, block_targets& out) {
  multi_sum& s = *static_cast<multi_sum*>(ctx);
  zero_sums(s);  // the grid is complete before the first data block
  for (std::size_t i = 0; i < s.exprs.size(); ++i) {
    const selection_expr& e = s.exprs[i];
    bool in = false;
    if (e.terms.size() == 1) {
      in = matches(e.terms[0], o);
    } else {
      // Every term is tried, to know which ones matched; the orbital is
      // added once.
      for (std::size_t t = 0; t < e.terms.size(); ++t) {
        if (!matches(e.terms[t], o)) continue;
        in = true;
        s.term_matched[i][t] = true;
      }
    }
    if (!in) continue;
    // Each matching selection adds one target, so a Fe 3d block goes to both Fe:3d and all:d. The
    // table stays owned by s.sums, and out.at needs room for one entry per selection.
    out.at[static_cast<std::size_t>(out.count++)] = {s.sums[i].get(), s.notes[i]};
    ++s.matched[i];
    // Orbitals of one atom mostly come in a row: one comparison a block.
    std::vector<std::int32_t>& seen = s.atoms[i];
    // The list stays ascending and free of duplicates: with 1,2,5 held, atom 7 is appended and
    // atom 3 goes in before 5. In the search below the last entry is greater than the atom, so
    // lower_bound cannot return the end.
    if (seen.empty() || seen.back() < o.atom_index) {
      seen.push_back(o.atom_index);
    } else if (seen.back() != o.atom_index) {
      auto at = std::lower_bound(seen.begin(), seen.end(), o.atom_index);
      if (*at != o.atom_index) seen.insert(at, o.atom_index);
    }
  }
  std::string_view sp = trimmed(o.species);
  // The names serve the message of matched_nothing; after 64 different ones no more are kept,
  // which bounds its length.
  if (std::find(s.species.begin(), s.species.end(), sp) == s.species.end() &&
      s.species.size() < 64) {
    s.species.emplace_back(sp);
  }
  s.atom_min = s.any_orbital ? std::min(s.atom_min, o.atom_index) : o.atom_index;
  s.atom_max = s.any_orbital ? std::max(s.atom_max, o.atom_index) : o.atom_index;
  s.any_orbital = true;
  show_progress(s.prog);
}

void fault(void* ctx, const scan_ending& e) {
  multi_sum& s = *static_cast<multi_sum*>(ctx);
  end_progress(s.prog);
  fault_hook(&s.words, e);
}

void notice(void* ctx, scan_notice n) { notice_hook(&static_cast<multi_sum*>(ctx)->words, n); }

std::string lower(std::string_view v) {
  std::string out(v);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The selection, or the term of it, that matched nothing: expr.text is the
// whole selection, term the one that matched nothing.
[[noreturn]] void matched_nothing(const multi_sum& s, const selection_expr& expr,
                                  const selection_term& term, const std::string& file) {
  std::string what = "selection " + escaped(expr.text) + " matches no orbital of " + file;
  if (expr.terms.size() > 1) {
    what = "selection " + escaped(to_text(term)) + " of " + escaped(expr.text) +
           " matches no orbital of " + file;
  }
  if (s.any_orbital) {
    what += "\npdos: ";
    what += file;
    what += " holds the species";
    for (const std::string& sp : s.species) {
      what += ' ';
      what += escaped(sp);
    }
    what += " and the atoms ";
    what += std::to_string(s.atom_min);
    what += " to ";
    what += std::to_string(s.atom_max);
  } else {
    what += ", which holds no orbital with data";
  }
  if (term.who == who_kind::label) {
    // For the label fe in a file that holds Fe, the two agree in lower case but differ as typed,
    // so Fe is suggested.
    for (const std::string& sp : s.species) {
      if (lower(sp) == lower(term.label) && sp != term.label) {
        what += "\npdos: did you mean " + escaped(sp) + "? (labels are case-sensitive)";
        break;
      }
    }
  }
  usage(what);
}

}  // namespace

selection_expr parse_or_stop(const std::string& arg) {
  selection_expr expr;
  std::string why;
  if (!parse_selection(arg, expr, why)) {
    usage("bad selection \"" + escaped(arg) + "\": " + why + "\nselections:\n" + selection_grammar);
  }
  return expr;
}

void add_selection(multi_sum& s, selection_expr expr, sink* notes) {
  // Must come first: expr is moved from here, and term_matched below takes its length from the
  // stored copy.
  s.exprs.push_back(std::move(expr));
  // Allocated without clearing. zero_sums does that once the grid is known, so the table must not
  // be read before the scan.
  s.sums.push_back(std::make_unique_for_overwrite<sum_table>());
  s.sums_zeroed = false;
  s.notes.push_back(notes);
  s.matched.push_back(0);
  s.atoms.emplace_back();
  s.term_matched.emplace_back(s.exprs.back().terms.size(), false);
}

void scan_sums(multi_sum& s, input_file& in) {
  scan_client client;
  client.ctx = &s;
  client.choose_block = choose_block;
  client.notice = notice;
  client.fault = fault;
  scan({in.src, s.st, client});
  zero_sums(s);  // a file without data blocks still has sums of zeros
  end_progress(s.prog);
  finish_source(in.src);
}

void check_matched(const multi_sum& s, const std::string& file) {
  for (std::size_t i = 0; i < s.exprs.size(); ++i) {
    const selection_expr& e = s.exprs[i];
    if (s.matched[i] == 0) matched_nothing(s, e, e.terms[0], file);
    // choose_block records single terms only for selections that have several, so without the size
    // test every selection of one term would be reported as unmatched.
    for (std::size_t t = 0; e.terms.size() > 1 && t < e.terms.size(); ++t) {
      if (!s.term_matched[i][t]) matched_nothing(s, e, e.terms[t], file);
    }
  }
}

}  // namespace pdos::cli
