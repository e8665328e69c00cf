// The line-by-line scan of a PDOS file, shared by every front end. The
// scan reads and checks the file; the front end, through a scan_client,
// says which sums each data block goes into and renders every fault and
// notice in its own words.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/limits.hpp"
#include "core/sink.hpp"
#include "core/text.hpp"
#include "pdos/adder.hpp"
#include "pdos/line_kind.hpp"
#include "pdos/scan_state.hpp"
#include "source/source.hpp"

namespace pdos {

// The faults of a PDOS file that end the scan. A malformed number is not
// among them: it ends the run as a fatal read error of the reader.
enum class scan_fault {
  read_error,          // error: the errno of the failed read
  unexpected_end,      // the file ends before "</pdos>"
  unknown_identifier,  // line: a line that matches no kind
  nt_above_nmax,       // a: nt, b: nmax
  nt_differs,          // a: nt, b: npoints
  field_not_located,   // line; a, b: first and last column of the tagged field
  field_not_integer,   // line; a, b: first and last column of the tagged field
  quotes_not_located,  // line; a, b: lquote and rquote
  missing_tag,         // tag: "<nspin>" or "</energy_values>", not seen before this line
  nspin_above_max,     // a: nspin, b: max_spin
};

struct scan_ending {
  scan_fault fault = scan_fault::unexpected_end;
  std::int64_t line_no = 0;  // the line of the fault
  text<line_width> line{};   // the current line
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::string_view tag;
  int error = 0;
};

// Written in the middle of the scan, which then goes on.
enum class scan_notice {
  nspin_8_to_4,  // an nspin of 8 is taken as 4
};

// Where one data block goes: the sums it is added into, and the result
// file that gets its note line (none: no note).
struct block_target {
  sum_table* sums = nullptr;
  sink* notes = nullptr;
};

// The targets of one data block: at most max_selections sums, each added
// by add(), which refuses one more.
class block_targets {
 public:
  // Adds a target; past max_selections the run stops with a fatal error.
  void add(block_target t) {
    if (count_ == max_selections) too_many();
    at_[static_cast<std::size_t>(count_++)] = t;
  }
  const block_target* begin() const { return at_.data(); }
  const block_target* end() const { return at_.data() + count_; }
  int size() const { return count_; }

  // When set, the block's nt * nspin values are also stored here as read,
  // row by row (the grid as it stands at "<data>").
  double* raw = nullptr;

 private:
  [[noreturn]] static void too_many();
  std::array<block_target, max_selections> at_{};
  int count_ = 0;
};

// The front end's side of the scan: each member does nothing unless the
// front end overrides it (a plain scan_client only checks the file). Every
// member is called in file order.
class scan_client {
 public:
  virtual ~scan_client() = default;
  // After each attribute line (index= to z=) has been read into o.
  virtual void attribute_read(line_kind kind, const orbital_attributes& o);
  // At each "<data>": adds to out the targets of the block that follows
  // (none and no out.raw: the block is only checked).
  virtual void choose_block(const orbital_attributes& o, block_targets& out);
  virtual void notice(scan_notice n);
  // The "<energy_" line that starts the grid, as it stands.
  virtual void energy_start(const text<line_width>& line);
  // A fault; the scan then stops the run (unless this ends it otherwise).
  virtual void fault(const scan_ending& e);
};

// One scan: the PDOS file, what the scan holds, and the front end; scan()
// sets the adder of its rows, if it starts one.
struct scan_run {
  source& pdos;
  scan_state& st;
  scan_client& client;
  row_adder* adder = nullptr;
};

// Scans from the next line of the PDOS file to "</pdos>" and returns there;
// every fault is reported to the client and stops the run.
void scan(const scan_run& r);

// Reports a fault of the current line and stops the run.
[[noreturn]] void scan_fails(const scan_run& r, scan_ending e);

// The integer between the tags of a header line, found by character-set
// searches from either end of the line.
std::int32_t tagged_int(const scan_run& r, std::string_view open_tag, std::string_view close_tag);

// A source over columns first to last (1-based) of the current line.
void open_line_piece(const scan_run& r, source& piece, std::size_t first, std::size_t last);

}  // namespace pdos
