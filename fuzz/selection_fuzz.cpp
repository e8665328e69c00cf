// Fuzzes the selection grammar of pdos with arbitrary SELECTION[=OUTPUT]
// arguments.
//
// Checked for every input: it is either refused with a reason, through the
// same words the command prints (a usage stop whose text is escaped, one
// line a part), or it parses to a selection whose printed form parses
// again, to the same selection, and prints the same. The command may refuse
// more than the grammar (atom 0), never less.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run.hpp"
#include "select/multi_sum.hpp"
#include "select/selection_expr.hpp"

namespace {

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Every byte of a message is printable, or the line break between its parts.
bool plain(const std::string& s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\n' && (c < 32 || c >= 127)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string arg(reinterpret_cast<const char*>(data), size);
  using namespace pdos;
  selection_expr expr;
  std::string why;
  bool ok = parse_selection(arg, expr, why);
  pdos::run_stop end = pdos::guarded([&] { (void)parse_or_stop(arg); });
  // The command refuses what the grammar refuses, and may refuse more
  // (such as atom 0).
  if (end.status != 0) {
    expect(end.status == pdos::status_usage, "a refusal that is not a usage error");
    expect(plain(end.what), "a refusal message with raw bytes");
  }
  if (!ok) {
    expect(!why.empty(), "a refusal without a reason");
    expect(end.status != 0, "the command takes what the grammar refuses");
    return 0;
  }
  std::string text = to_text(expr);
  selection_expr again;
  std::string why_again;
  expect(parse_selection(text, again, why_again), "the printed form does not parse");
  expect(expr == again, "the printed form parses to another selection");
  expect(to_text(again) == text, "the printed form prints differently");
  // What is matched depends only on the selection, not its text.
  pdos::orbital_attributes o{};
  for (std::int32_t v = -1; v <= 3; ++v) {
    o.atom_index = o.n = o.l = o.m = o.z = v;
    expect(matches(expr, o) == matches(again, o), "the printed form matches differently");
  }
  return 0;
}
