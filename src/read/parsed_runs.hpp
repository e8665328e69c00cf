// The data-line reader's side of reading ahead: what a worker finds out
// about the lines of a chunk, and how the data-block read takes rows from
// it instead of reading them again.
#pragma once

#include <string>

#include "source/read_ahead.hpp"
#include "source/source.hpp"

namespace pdos {

// The analyser of a chunk: runs of whole lines that begin with numbers of
// the common form, converted by the data-line reader itself (block path,
// or item after item), so that their values are the ones a read of those
// lines gives.
void parse_runs(read_ahead_chunk& c);

// Opens a PDOS file as open_file_source does (the descriptor not owned, or
// owned), read ahead by workers when the plan and the file allow (from the
// end of a first read of first_pdos_read bytes).
inline constexpr std::size_t first_pdos_read = std::size_t{64} << 10;
void open_pdos_source(source& s, int fd, std::string name, const read_ahead_plan& plan);
void open_pdos_source(source& s, unique_fd fd, std::string name, const read_ahead_plan& plan);

// Rows of a data block that the parsed runs of the buffer settle (those the
// read-ahead provider of s holds, if s is read ahead): taken when the
// line at s.pos starts a run whose lines begin with at least nspin numbers.
// Then up to nt_left rows of that run are consumed (and counted) and their
// values are values[k * stride + j] (j < nspin) for row k; rows is 0 when
// the parsed runs say nothing, and nothing is consumed.
struct run_rows {
  const double* values = nullptr;
  int rows = 0;
  int stride = 0;
};
run_rows take_run_rows(source& s, int nt_left, int nspin);

}  // namespace pdos
