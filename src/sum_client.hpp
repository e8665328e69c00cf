// pdos-sum's side of the scan: the orbital filter on its one selection,
// and its console texts for every fault and notice of the scan.
#pragma once

#include <iosfwd>

#include "core/sink.hpp"
#include "core/tables.hpp"
#include "dialogue/selection.hpp"
#include "pdos/scan.hpp"
#include "source/source.hpp"

namespace pdos {

struct sum_client_state {
  const selection* sel = nullptr;
  sum_table* sums = nullptr;
  sink* result = nullptr;
  std::ostream* console = nullptr;
  source* pdos = nullptr;  // verified to its end after a fault's messages
  // Set by a matching atom_index or species line, cleared by a differing
  // n, l or m line and after every data block; carried from one record to
  // the next.
  bool add_orbital = false;
};

class sum_client final : public scan_client {
 public:
  explicit sum_client(sum_client_state& st) : st_(st) {}
  void attribute_read(line_kind kind, const orbital_attributes& o) override;
  void choose_block(const orbital_attributes& o, block_targets& out) override;
  void notice(scan_notice n) override;
  void fault(const scan_ending& e) override;

 private:
  sum_client_state& st_;
};

// The console messages of a scan fault, as pdos-sum writes them.
void render_scan_fault(std::ostream& console, const scan_ending& e);

}  // namespace pdos
