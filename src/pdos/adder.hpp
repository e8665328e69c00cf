// The adder: while a file is read ahead, the rows of data blocks are added
// into their sums on a thread of its own, in the order the scan asks, one
// add after the other, while the scan reads on. Rows among the parsed
// values of the chunk the source reads now are added from there, the chunk
// held until they are; rows anywhere else are copied first, since nothing
// says how long they stay as they are.
#pragma once

#include <cstddef>
#include <memory>

#include "core/tables.hpp"
#include "source/source.hpp"

namespace pdos {

// The most values a row of adds copies for the adder; larger ones wait
// for the adds before them and are added by the scan.
inline constexpr std::size_t most_copied_values = 1024;

struct row_adder;
struct row_adder_deleter {
  void operator()(row_adder* a) const;  // every add done, then the thread joined
};
using row_adder_ptr = std::unique_ptr<row_adder, row_adder_deleter>;

// An adder for a scan of s when s reads ahead and the plan wants one: by
// default where it has a CPU of its own beside the workers and the scan.
// Empty otherwise, or when its thread cannot be started: the scan adds.
// Throws std::bad_alloc.
row_adder_ptr start_adder(source& s);

// Adds rows rows of values (row k at values[k * stride], nspin of them)
// into sums[0 .. rows), as add_spin_rows does: on the adder, later but in
// the order of the calls, or here and now when there is none (a is
// nullptr) or s no longer reads ahead (the adder then ends, every add
// before done).
void add_rows_in_order(row_adder* a, source& s, spin_row* sums, const double* values, int rows,
                       int nspin, int stride);

// Waits until every add asked for is done, so that the sums may be read,
// and ends the adder's thread; later adds are done by the caller. The
// adder also gives back the chunks the source passes, after the adds
// before; once it ends, the source does.
void finish_adds(row_adder* a);

}  // namespace pdos
