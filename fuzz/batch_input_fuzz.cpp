// Fuzzes the parsers of pdos batch's outside input: the list of files, a
// --shard value, the Slurm array variables, the Fermi table, and the rows
// of an earlier output in CSV and JSON lines. Byte 0 picks the parser; the
// rest is its text. Besides not crashing, each parser keeps its promises:
// a list holds no empty path, no NUL and no path twice; a shard is in
// range; a row table's groups hold every byte of the text after the
// header, up to a cut row, exactly once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch_input.hpp"
#include "cli/batch_table.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void check_list(std::string_view text) {
  std::vector<std::string> files;
  std::string why;
  if (!pdos::cli::parse_file_list(text, files, why)) {
    if (why.empty()) fault("a refused list without a reason");
    return;
  }
  std::set<std::string> seen;
  for (const std::string& f : files) {
    if (f.empty() || f.find('\0') != std::string::npos || f.find('\n') != std::string::npos) {
      fault("a path of the list is empty or holds NUL or a line end");
    }
    if (!seen.insert(f).second) fault("a path twice");
  }
}

void check_shard(std::string_view text) {
  pdos::cli::shard s;
  std::string why;
  if (pdos::cli::parse_shard(text, s, why) && !(s.count > 0 && s.index < s.count)) {
    fault("a shard out of range");
  }
  // The same text as each Slurm variable in turn, split at NULs.
  std::vector<std::string> parts(4);
  std::size_t k = 0;
  for (char c : text) {
    if (c == '\0') {
      if (++k == parts.size()) break;
    } else {
      parts[k] += c;
    }
  }
  const char* names[] = {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_MIN",
                         "SLURM_ARRAY_TASK_STEP"};
  auto env = [&](const char* name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < 4; ++i) {
      if (std::string_view(name) == names[i] && i <= k) return parts[i];
    }
    return std::nullopt;
  };
  std::optional<pdos::cli::shard> from_env;
  std::string said;
  if (pdos::cli::slurm_shard(env, from_env, said, why) && from_env &&
      !(from_env->count > 0 && from_env->index < from_env->count)) {
    fault("a Slurm shard out of range");
  }
}

void check_fermi(std::string_view text) {
  std::map<std::string, double> table;
  std::string why;
  (void)pdos::cli::parse_fermi_table(text, table, why);
}

void check_rows(std::string_view text, pdos::row_format format) {
  pdos::cli::row_table t;
  std::string why;
  if (!pdos::cli::parse_row_table(text, format, t, why)) return;
  std::string joined = t.header;
  std::set<std::string> files;
  for (const pdos::cli::file_group& g : t.groups) {
    joined += g.bytes;
    if (!files.insert(g.file).second) fault("a file in two groups");
  }
  if (!t.cut && joined != text) fault("the groups are not the text");
  if (text.substr(0, joined.size()) != joined) fault("the groups are not a start of the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: check_list(text); break;
    case 1: check_shard(text); break;
    case 2: check_fermi(text); break;
    case 3: check_rows(text, pdos::row_format::csv); break;
    case 4: check_rows(text, pdos::row_format::jsonl); break;
  }
  return 0;
}
