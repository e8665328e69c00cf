#include "select/multi_sum.hpp"

#include <algorithm>
#include <cctype>

namespace pdos {

namespace {

// At most this many species, and shells of each, are kept for the message.
constexpr std::size_t kept_species = 64;
constexpr std::size_t kept_shells = 32;

void note_shell(multi_sum& s, const orbital_attributes& o) {
  std::string_view name = trimmed(o.species);
  auto sp = std::find_if(s.species.begin(), s.species.end(),
                         [&](const species_shells& x) { return x.name == name; });
  if (sp == s.species.end()) {
    if (s.species.size() >= kept_species) return;
    sp = s.species.insert(sp, species_shells{std::string(name), {}});
  }
  auto sh = std::find_if(sp->shells.begin(), sp->shells.end(),
                         [&](const shell_count& x) { return x.n == o.n && x.l == o.l; });
  if (sh != sp->shells.end()) {
    ++sh->orbitals;
  } else if (sp->shells.size() < kept_shells) {
    sp->shells.push_back({o.n, o.l, 1});
  }
}

// "3d 10 4s 2 4p 3": the shells of a species and their orbitals, by n and
// l, as pdos info lists them.
std::string shells_of(const species_shells& sp) {
  std::vector<shell_count> shells = sp.shells;
  std::sort(shells.begin(), shells.end(), [](const shell_count& a, const shell_count& b) {
    return a.n != b.n ? a.n < b.n : a.l < b.l;
  });
  std::string out;
  for (const shell_count& sh : shells) {
    if (!out.empty()) out += ' ';
    out += shell_name(sh.n, sh.l) + ' ' + std::to_string(sh.orbitals);
  }
  return out;
}

// Zeroes the rows of the grid in every sum, once.
void zero_sums(multi_sum& s) {
  if (s.sums_zeroed) return;
  auto rows = static_cast<std::size_t>(std::clamp<std::int64_t>(s.st.g.nt, 0, nmax));
  for (auto& table : s.sums) std::fill_n(table->begin(), rows, spin_row{});
  s.sums_zeroed = true;
}

// Adds each block into the sums of the selections it matches.
struct multi_sum_client final : scan_client {
  multi_sum& s;
  explicit multi_sum_client(multi_sum& sums) : s(sums) {}
  void choose_block(const orbital_attributes& o, block_targets& out) override;
  void notice(scan_notice n) override { write_notice(s.words, n); }
  void fault(const scan_ending& e) override {
    end_progress(s.prog);
    stop_at_fault(s.words, e);
  }
};

void multi_sum_client::choose_block(const orbital_attributes& o, block_targets& out) {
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
    out.add({s.sums[i].get(), s.notes[i]});
    ++s.matched[i];
    // Orbitals of one atom mostly come in a row: one comparison a block.
    std::vector<std::int32_t>& seen = s.atoms[i];
    if (seen.empty() || seen.back() < o.atom_index) {
      seen.push_back(o.atom_index);
    } else if (seen.back() != o.atom_index) {
      auto at = std::lower_bound(seen.begin(), seen.end(), o.atom_index);
      if (*at != o.atom_index) seen.insert(at, o.atom_index);
    }
  }
  note_orbital(s, o);
  show_progress(s.prog);
}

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
    for (const species_shells& sp : s.species) {
      what += ' ';
      what += escaped(sp.name);
    }
    what += " and the atoms ";
    what += std::to_string(s.atom_min);
    what += " to ";
    what += std::to_string(s.atom_max);
    // A species or every atom narrowed to orbitals: the shells there are.
    bool narrowed = term.n.given || term.l.given || term.m.given || term.z.given;
    for (const species_shells& sp : s.species) {
      if (!narrowed || (term.who == who_kind::atoms) ||
          (term.who == who_kind::label && sp.name != term.label)) {
        continue;
      }
      what += "\npdos: the shells (orbitals) of " + escaped(sp.name) + ": " + shells_of(sp);
    }
  } else {
    what += ", which holds no orbital with data";
  }
  if (term.who == who_kind::label) {
    for (const species_shells& sp : s.species) {
      if (lower(sp.name) == lower(term.label) && sp.name != term.label) {
        what += "\npdos: did you mean " + escaped(sp.name) + "? (labels are case-sensitive)";
        break;
      }
    }
  }
  usage(what);
}

// The files number their atoms from 1; the dialogue's 0 for every atom
// is all here.
[[noreturn]] void no_atom_0(const selection_expr& expr, const selection_term& t) {
  std::string what = "bad selection \"" + escaped(expr.text) +
                     "\": there is no atom 0 (atoms are numbered from 1)";
  if (expr.terms.size() == 1 && t.one_number) {
    std::string::size_type colon = expr.text.find(':');
    what += "; every atom is all, as in " +
            escaped("all" + (colon == std::string::npos ? "" : expr.text.substr(colon)));
  }
  usage(what);
}

}  // namespace

void note_orbital(multi_sum& s, const orbital_attributes& o) {
  note_shell(s, o);
  s.atom_min = s.any_orbital ? std::min(s.atom_min, o.atom_index) : o.atom_index;
  s.atom_max = s.any_orbital ? std::max(s.atom_max, o.atom_index) : o.atom_index;
  s.any_orbital = true;
}

selection_expr parse_or_stop(const std::string& arg) {
  selection_expr expr;
  std::string why;
  if (!parse_selection(arg, expr, why)) {
    usage("bad selection \"" + escaped(arg) + "\": " + why + "\nselections:\n" + selection_grammar);
  }
  for (const selection_term& t : expr.terms) {
    for (const atom_range& r : t.atoms) {
      if (r.first == 0) no_atom_0(expr, t);
    }
  }
  return expr;
}

void check_selection_count(std::size_t count) {
  if (count > static_cast<std::size_t>(max_selections)) {
    usage("at most " + std::to_string(max_selections) + " selections in one run");
  }
}

void add_selection(multi_sum& s, selection_expr expr, sink* notes) {
  s.exprs.push_back(std::move(expr));
  s.sums.push_back(std::make_unique_for_overwrite<sum_table>());
  s.sums_zeroed = false;
  s.notes.push_back(notes);
  s.matched.push_back(0);
  s.atoms.emplace_back();
  s.term_matched.emplace_back(s.exprs.back().terms.size(), false);
}

void next_file(multi_sum& s) {
  s.sums_zeroed = false;
  std::fill(s.matched.begin(), s.matched.end(), 0);
  for (auto& atoms : s.atoms) atoms.clear();
  for (auto& terms : s.term_matched) std::fill(terms.begin(), terms.end(), false);
  restart_scan(s.st);
  s.words = {};
  s.prog = {};
  s.species.clear();
  s.atom_min = 0;
  s.atom_max = 0;
  s.any_orbital = false;
}

void scan_sums(multi_sum& s, input_file& in) {
  multi_sum_client client(s);
  scan({in.src, s.st, client});
  zero_sums(s);  // a file without data blocks still has sums of zeros
  end_progress(s.prog);
  finish_source(in.src);
}

void check_matched(const multi_sum& s, const std::string& file) {
  for (std::size_t i = 0; i < s.exprs.size(); ++i) {
    const selection_expr& e = s.exprs[i];
    if (s.matched[i] == 0) matched_nothing(s, e, e.terms[0], file);
    for (std::size_t t = 0; e.terms.size() > 1 && t < e.terms.size(); ++t) {
      if (!s.term_matched[i][t]) matched_nothing(s, e, e.terms[t], file);
    }
  }
}

}  // namespace pdos
