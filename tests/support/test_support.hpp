// Helpers shared by the tests: a scratch directory and in-process runs.
#pragma once

#include <filesystem>
#include <string>

namespace pdos_test {

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// A fresh directory under the system's temporary directory, removed with
// the object.
struct scratch_dir {
  std::filesystem::path path;
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// A number part of a console message: one blank, then 11 columns.
std::string num(long long v);

struct run_outcome {
  int status;
  std::string console;
  std::string diagnostics;
};

// Runs the whole tool in-process with the current directory set to dir and
// the given standard input.
run_outcome run_in(const std::filesystem::path& dir, const std::string& input);

// Runs the real binary in dir with the given standard input.
run_outcome run_binary(const std::filesystem::path& dir, const std::string& input);

}  // namespace pdos_test
