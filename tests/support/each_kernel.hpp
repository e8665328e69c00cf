// Runs a test body once with each data-line kernel that runs on this
// machine, the portable one first, so that one test binary checks them all
// on the same bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "read/data_line_kernel.hpp"

namespace pdos_test {

// Runs f once with each kernel that runs here, then goes back to the
// kernel chosen before.
template <class F>
void for_each_kernel(F f) {
  const pdos::data_lines::kernel& before = pdos::data_lines::chosen_kernel();
  for (const pdos::data_lines::kernel* k : pdos::data_lines::kernels_here()) {
    pdos::data_lines::choose_kernel(*k);
    SCOPED_TRACE(std::string(k->name) + " kernel");
    f();
  }
  pdos::data_lines::choose_kernel(before);
}

}  // namespace pdos_test
