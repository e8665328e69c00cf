// pdos-sum's run when reading ahead fails: a slot table that cannot be
// allocated ends the run as out of memory.
#include <gtest/gtest.h>

#include <string>

#include "read/parsed_runs.hpp"
#include "source/read_ahead.hpp"
#include "support/generated_pdos.hpp"
#include "support/test_support.hpp"

namespace {

using pdos_test::scratch_dir;

TEST(ReadAheadFaults, SlotTableOutOfMemoryEndsWithStatus2) {
  scratch_dir d;
  const std::string text = pdos_test::make_pdos().text;
  ASSERT_GT(text.size(), pdos::first_pdos_read + 8192) << "too small to be read ahead";
  pdos_test::write_file(d / "data.pdos", text);
  pdos::read_ahead_plan plan{2, 4096, 0};
  const auto ok = pdos_test::run_in(d.path, "data.pdos\nout.dat\nFe\n0\n", plan);
  ASSERT_EQ(ok.status, 0) << ok.diagnostics;  // the same run, with the table
  plan.slot_table_fails = true;
  const auto r = pdos_test::run_in(d.path, "data.pdos\nnone.dat\nFe\n0\n", plan);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.diagnostics, "pdos-sum: out of memory\n");
}

}  // namespace
