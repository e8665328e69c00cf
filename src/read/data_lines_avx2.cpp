// The AVX2 build of the SIMD data-line kernel of data_lines_sse2.cpp: the
// same sources in the VEX forms, run where the CPU has AVX2.
#define PDOS_DATA_LINES_AVX2_KERNEL 1
#include "read/data_lines_sse2.cpp"  // NOLINT(bugprone-suspicious-include)
