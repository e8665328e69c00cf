// The outside input of pdos batch: the list of files, the shard of it a
// run takes (--shard I/N, or the task of a Slurm job array), and the table
// of per-file Fermi levels. Each parser returns false with the reason
// instead of throwing, so a command turns it into its own diagnostic.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdos::cli {

// One path per line ("\n" or "\r\n"); empty lines are skipped. A NUL byte or
// a path listed twice is refused, naming its line (from 1).
bool parse_file_list(std::string_view text, std::vector<std::string>& files, std::string& why);

// The files whose position in the list (from 0) is index mod count.
struct shard {
  std::size_t index = 0;
  std::size_t count = 1;
};
// "I/N": decimal integers with 0 <= I < N.
bool parse_shard(std::string_view text, shard& s, std::string& why);

// The shard of a Slurm job array task: SLURM_ARRAY_TASK_ID and
// SLURM_ARRAY_TASK_COUNT, with SLURM_ARRAY_TASK_MIN (default 0) and
// SLURM_ARRAY_TASK_STEP (default 1): index (ID - MIN) / STEP of COUNT.
// env returns a variable's value, or nothing when it is not set. Nothing
// in s (and true) when ID is not set; an ID without a COUNT, a value that
// is not a decimal integer, or an ID off the array is refused. said gets
// the line that tells which shard the run takes and why.
bool slurm_shard(const std::function<std::optional<std::string>(const char*)>& env,
                 std::optional<shard>& s, std::string& said, std::string& why);

// The selected positions of a list of count files, in list order.
std::vector<std::size_t> shard_positions(std::size_t count, const shard& s);

// "PATH E_F" per line: the energy is the last field, the path everything
// before the blanks in front of it. Empty lines and lines beginning with #
// are skipped; a path given twice, or an energy that is not a finite
// number, is refused naming its line.
bool parse_fermi_table(std::string_view text, std::map<std::string, double>& table,
                       std::string& why);

}  // namespace pdos::cli
