// The data-line kernels: the block readers of the data-line path, one for
// each instruction set, behind one interface, and the choice of the one
// the reads take. The choice is made once at start (PDOS_KERNEL, read by
// the front ends) and read once a block, never once a line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "read/data_lines.hpp"
#include "source/source.hpp"

namespace pdos::data_lines {

// Reads whole lines of count (1 to 4) real numbers, one row a line, while
// the lines and their line ends lie in the buffer and are of the forms the
// kernel takes, up to max_rows of them: the first count items of row k are
// stored into rows[k * count] on (with values::check nothing is stored),
// the rest of each line and its line end are consumed and counted. Stops
// before the first line it does not take, consuming nothing of it, and
// returns the number of rows read. shape is the data-line cache of the
// source, which the kernels with a cache keep.
//
// A line a kernel takes gives the values, the consumption and the line
// count the general reader gives for it; which lines it takes depends on
// the kernel (the general reader reads the rest).
using block_reader = int(source& s, line_shape& shape, double* rows, int max_rows, int count,
                         values v);

struct kernel {
  const char* name;  // as PDOS_KERNEL names it
  block_reader* read_block;
};

// The kernels that run here: the portable one first, then those of the
// instruction sets this build has and this CPU runs (sse2, then avx2), the
// fastest last.
std::span<const kernel* const> kernels_here();

// The kernel of that name among kernels_here(); nullptr if there is none.
const kernel* kernel_named(std::string_view name);

// The kernel the reads take: the fastest one here until another is chosen.
const kernel& chosen_kernel();

// Makes k the kernel of the reads that follow, on every thread: the choice
// at start, and the tests' hook. Not to be called while sources are read.
void choose_kernel(const kernel& k);

// The choice at start from the value of PDOS_KERNEL (nullptr when it is
// not set): unset or empty, the fastest kernel here; else the kernel of
// that name. When there is none of that name here, the choice stays as it
// was and the diagnostic is returned (without the program's name); "" when
// the kernel is chosen.
std::string choose_kernel_named(const char* value);

// choose_kernel_named with the environment's PDOS_KERNEL.
std::string choose_kernel_from_environment();

// The chosen kernel's block reader.
int read_block(source& s, line_shape& shape, double* rows, int max_rows, int count, values v);

// The block readers of the kernels: data_lines_portable.cpp, and
// data_lines_sse2.cpp built for SSE2 and for AVX2 (data_lines_avx2.cpp)
// where the target has them (PDOS_DATA_LINES_SSE2).
namespace portable {
block_reader read_block;
}
namespace sse2 {
block_reader read_block;
}
namespace avx2 {
block_reader read_block;
}

}  // namespace pdos::data_lines
