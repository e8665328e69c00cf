/*
 * Reads a PDOS file in one pass and prints what it holds: spin components, grid, orbitals, atoms
 * and the shells of each species. The scan calls info_client back, and the client only gathers
 * counts and names in the shared info_state; it names no target for a block, so no values are
 * summed. The summary is written once the scan has ended and the source is finished, so a stop
 * before that leaves no partial table on the output.
 */
#include "cli/info_command.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "core/process.hpp"
#include "run.hpp"
#include "select/input.hpp"

namespace pdos::cli {

namespace {

struct species_info {
  std::set<std::int32_t> atoms;
  std::map<std::pair<std::int32_t, std::int32_t>, std::int64_t> shells;  // (n, l) -> orbitals
};

struct info_state {
  scan_state st;
  fault_words words;
  progress prog;
  std::int64_t records = 0;  // orbital records with data
  std::set<std::int32_t> atoms;
  std::vector<std::string> order;  // species in the order they first come
  std::map<std::string, species_info> species;
  std::string units;
};

// Counts the records, atoms, species and shells; adds nothing.
struct info_client final : scan_client {
  info_state& s;
  explicit info_client(info_state& state) : s(state) {}
  void choose_block(const orbital_attributes& o, block_targets& out) override;
  void energy_start(const text<line_width>& line) override;
  void notice(scan_notice n) override { write_notice(s.words, n); }
  void fault(const scan_ending& e) override {
    end_progress(s.prog);
    stop_at_fault(s.words, e);
  }
};

void info_client::choose_block(const orbital_attributes& o, block_targets&) {
  ++s.records;
  s.atoms.insert(o.atom_index);
  std::string name(trimmed(o.species));
  auto it = s.species.find(name);
  // A new name goes into the map and into order together, so both hold the same names and
  // write_summary can call at() for each one without a miss.
  if (it == s.species.end()) {
    it = s.species.emplace(name, species_info{}).first;
    s.order.push_back(name);
  }
  it->second.atoms.insert(o.atom_index);
  ++it->second.shells[{o.n, o.l}];
  show_progress(s.prog);
}

// For units="eV" the seven characters up to and including the opening quote are skipped, which
// leaves eV. Without the attribute or its closing quote the units stay empty, and the summary then
// prints none.
void info_client::energy_start(const text<line_width>& line) {
  std::string_view v = view(line);
  std::size_t at = v.find("units=\"");
  s.units.clear();
  if (at == std::string_view::npos) return;
  std::size_t from = at + 7;
  std::size_t to = v.find('"', from);
  if (to != std::string_view::npos) s.units = escaped(v.substr(from, to - from));
}

// The numbers of v as ranges, such as 1-3,5,7-8.
std::string ranges(const std::set<std::int32_t>& v) {
  // Relies on the set being ascending and free of duplicates: 1,2,3,5 starts with first = 1, runs
  // last up to 3 and gives 1-3, then 5 alone. An empty set gives an empty string.
  std::string out;
  auto it = v.begin();
  while (it != v.end()) {
    std::int32_t first = *it;
    std::int32_t last = first;
    ++it;
    while (it != v.end() && *it == last + 1) last = *it++;
    if (!out.empty()) out += ',';
    out += std::to_string(first);
    if (last != first) {
      out += '-';
      out += std::to_string(last);
    }
  }
  return out;
}

std::string number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

void write_summary(const info_state& s, const std::string& file, std::ostream& out) {
  const grid& g = s.st.g;
  std::ostringstream o;
  o << "file             " << file << '\n';  // as shown: escaped
  o << "spin components  " << g.nspin << '\n';
  o << "grid points      " << g.nt;
  if (g.nt > 0) {
    o << ", from " << number(g.energy[0]) << " to "
      << number(g.energy[static_cast<std::size_t>(std::min<std::int64_t>(g.nt, nmax) - 1)]);
    if (!s.units.empty()) o << ' ' << s.units;
  }
  o << '\n';
  o << "orbitals         " << s.records;
  if (g.norbitals_seen && g.norbitals != s.records)
    o << " (<norbitals> says " << g.norbitals << ")";
  o << '\n';
  o << "atoms            " << s.atoms.size() << '\n';
  // The starting widths are the lengths of the headings species and atoms. Names are measured
  // escaped, as they are printed, or the columns would not line up.
  std::size_t name_w = 7;
  std::size_t atoms_w = 5;
  for (const std::string& name : s.order) {
    name_w = std::max(name_w, escaped(name).size());
    atoms_w = std::max(atoms_w, ranges(s.species.at(name).atoms).size());
  }
  auto pad = [](std::string v, std::size_t w) {
    v.resize(std::max(v.size(), w), ' ');
    return v;
  };
  o << '\n' << pad("species", name_w) << "  " << pad("atoms", atoms_w) << "  shells (orbitals)\n";
  for (const std::string& name : s.order) {
    const species_info& sp = s.species.at(name);
    o << pad(escaped(name), name_w) << "  " << pad(ranges(sp.atoms), atoms_w) << " ";
    for (const auto& [nl, count] : sp.shells)
      o << ' ' << shell_name(nl.first, nl.second) << ' ' << count;
    o << '\n';
  }
  // The flush comes before the test, since a failed write may show only when the buffer goes out.
  out << o.str() << std::flush;
  if (!out) {
    fatal(std::string("cannot write to standard output: ") + std::strerror(console_error(out)));
  }
}

}  // namespace

int info_command(const std::string& file, bool quiet, const read_ahead_plan& plan,
                 std::ostream& out, std::ostream& err) {
  run_stop ending = guarded([&] {
    input_file in;
    open_input(in, file, plan);
    auto s = std::make_unique<info_state>();
    s->words = {&in, &err};
    start_progress(s->prog, in, quiet);
    info_client client(*s);
    // The words and the progress must be set up before this call, because the client's callbacks
    // use them while the scan runs.
    scan({in.src, s->st, client});
    end_progress(s->prog);
    finish_source(in.src);
    write_summary(*s, in.shown, out);
  });
  if (ending.status != 0) err << diagnostic(ending) << '\n' << std::flush;
  return ending.status;
}

}  // namespace pdos::cli
