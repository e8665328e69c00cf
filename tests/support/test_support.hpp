// Helpers shared by the tests: a scratch directory and in-process runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "source/read_ahead.hpp"

namespace pdos_test {

// The parsed runs of the chunk in the source's buffer, nullptr when none.
inline pdos::parsed_runs* parsed_now(pdos::source& s) {
  pdos::read_ahead_source* ra = pdos::reading_ahead(s);
  pdos::buffer_runs* b = ra != nullptr ? ra->runs_in_buffer() : nullptr;
  return b != nullptr ? b->parsed : nullptr;
}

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

// Sets the current directory for the life of the object.
struct cwd_guard {
  std::filesystem::path old;
  explicit cwd_guard(const std::filesystem::path& p);
  ~cwd_guard();
  cwd_guard(const cwd_guard&) = delete;
  cwd_guard& operator=(const cwd_guard&) = delete;
};

// A number part of a console message: one blank, then 11 columns.
std::string num(long long v);

// A line of the PDOS file as the scan holds it: cut or padded to 80 columns.
std::string line80(std::string s);
// The same line written as a console message.
std::string line80_message(const std::string& s);

// The console texts and result lines of pdos-sum, as it writes them.
inline const std::string ask_pdos = "  Input file name (PDOS):\n";
inline const std::string ask_result = "  Output file name :\n";
inline const std::string ask_files = ask_pdos + ask_result;
inline const std::string ask_atom =
    "  Extract data for atom index (enter atom NUMBER, or 0 to select all),\n"
    "  or for all atoms of given species (enter its chemical LABEL):\n";
inline const std::string ask_n = "  Extract data for n= ... (0 for all n ):\n";
inline const std::string ask_l = "  Extract data for l= ... (-1 for all l ):\n";
inline const std::string ask_m = "  Extract data for m= ... (9 for all m ):\n";
inline const std::string table_header = "#\n#    Energy          spin 1        spin2\n#\n";

struct run_outcome {
  int status;
  std::string console;
  std::string diagnostics;
};

// Runs the whole tool in-process with the current directory set to dir and
// the given standard input.
run_outcome run_in(const std::filesystem::path& dir, const std::string& input);
// The same with the PDOS file read as plan says.
run_outcome run_in(const std::filesystem::path& dir, const std::string& input,
                   const pdos::read_ahead_plan& plan);

struct pdos_outcome {
  int status;
  std::string out, err;
};

// Runs the pdos binary in dir with the arguments (each passed whole), its
// standard input from stdin_file (empty: /dev/null).
pdos_outcome run_pdos(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const std::string& stdin_file = "");

// Runs the real binary in dir with the given standard input.
run_outcome run_binary(const std::filesystem::path& dir, const std::string& input);

}  // namespace pdos_test
