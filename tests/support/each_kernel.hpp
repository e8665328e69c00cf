// Runs a test body once with each data-line kernel that runs on this
// machine, so that one test binary checks them all on the same bytes.
#pragma once

#include <gtest/gtest.h>

#include "read/data_lines.hpp"

namespace pdos_test {

// Runs f once with each kernel that runs here (at least once), then goes
// back to the automatic choice.
template <class F>
void for_each_kernel(F f) {
  using pdos::data_lines::kernel;
  bool any = false;
  for (kernel k : {kernel::sse2, kernel::avx2}) {
    if (!pdos::data_lines::choose_kernel(k)) continue;
    any = true;
    SCOPED_TRACE(k == kernel::sse2 ? "SSE2 kernel" : "AVX2 kernel");
    f();
  }
  pdos::data_lines::choose_kernel(kernel::automatic);
  if (!any) f();
}

}  // namespace pdos_test
