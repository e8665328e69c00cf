#include "pdos/adder.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>

#include "source/read_ahead.hpp"
#include "threads/spsc_ring.hpp"
#include "threads/start_thread.hpp"

namespace pdos {

namespace {

// One add the scan asks for, and the hold that keeps its values.
struct add_order {
  spin_row* sums = nullptr;
  const double* values = nullptr;
  int rows = 0;
  int nspin = 0;
  int stride = 0;
  chunk_hold hold;  // released once the rows are added
};

}  // namespace

struct row_adder {
  static constexpr std::uint32_t order_cap = 1024;
  static constexpr std::size_t copy_count = 32;
  spsc_ring<add_order, order_cap> orders;
  // copy_count buffers of most_copied_values, taken in turn; each is free
  // again once this many orders are done (those up to the one that used it
  // last).
  std::unique_ptr<double[]> copies;
  std::array<std::uint32_t, copy_count> copy_free{};
  std::size_t next_copy = 0;
  source* src = nullptr;  // whose passed chunks it releases
  std::jthread thread;
};

namespace {

void add_now(spin_row* sums, const double* values, int rows, int nspin, int stride) {
  add_spin_rows(sums, values, rows, static_cast<std::size_t>(nspin),
                static_cast<std::size_t>(stride));
}

// A chunk the source passes: released after the adds before, as an add of
// no rows.
void take_passed(void* ctx, const chunk_hold& h) {
  add_order o;
  o.hold = h;
  static_cast<row_adder*>(ctx)->orders.push(o);
}

// How long the adder looks for the scan's next orders before it sleeps
// until they come. The adder has a CPU of its own; asleep, it took up to a
// tenth of a millisecond to wake, and it lagged behind the scan by up to
// eight chunks, whose rooms the workers then waited for: looking first, a
// 2 GB file was read some 8 % faster with eight workers.
constexpr std::chrono::microseconds order_poll{1000};

// The adder's loop: the orders as they come, until the ring is closed.
void add_orders(row_adder& a) {
  std::uint32_t at = 0;
  while (const std::uint32_t n = a.orders.wait_entries(at, order_poll)) {
    for (const std::uint32_t end = at + n; at != end; ++at) {
      const add_order& o = a.orders[at];
      add_now(o.sums, o.values, o.rows, o.nspin, o.stride);
      release(o.hold);
    }
    a.orders.done(at);
  }
}

}  // namespace

void row_adder_deleter::operator()(row_adder* a) const {
  finish_adds(a);
  delete a;
}

row_adder_ptr start_adder(source& s) {
  const read_ahead_threads t = read_ahead_running(s);
  if (t.workers == 0 || t.adds == read_ahead_adds::scan) return {};
  if (t.adds == read_ahead_adds::automatic && t.cpus <= t.workers + 1) return {};
  row_adder_ptr a(new row_adder);
  a->copies = std::make_unique_for_overwrite<double[]>(row_adder::copy_count * most_copied_values);
  try {
    a->thread = start_thread(add_orders, std::ref(*a));
  } catch (const std::system_error&) {
    return {};  // the scan adds by itself
  }
  a->src = &s;
  hand_over_passed_chunks(s, {take_passed, a.get()});
  return a;
}

void add_rows_in_order(row_adder* a, source& s, spin_row* sums, const double* values, int rows,
                       int nspin, int stride) {
  if (a != nullptr && a->thread.joinable() && read_ahead_running(s).workers == 0) finish_adds(a);
  if (a == nullptr || !a->thread.joinable()) {
    add_now(sums, values, rows, nspin, stride);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(stride);
  add_order o{sums, values, rows, nspin, stride, hold_parsed_values(s, values, n)};
  if (o.hold.ahead == nullptr) {
    if (n > most_copied_values) {
      // More than a buffer holds: added here, after every order before it.
      a->orders.wait_done(a->orders.pushed());
      add_now(sums, values, rows, nspin, stride);
      return;
    }
    // Into a buffer of the adder's own, once the order that used it last is done.
    const std::size_t c = a->next_copy;
    a->next_copy = (c + 1) % row_adder::copy_count;
    a->orders.wait_done(a->copy_free[c]);
    double* copy = a->copies.get() + c * most_copied_values;
    std::copy_n(values, n, copy);
    o.values = copy;
    a->copy_free[c] = a->orders.pushed() + 1;
  }
  a->orders.push(o);
}

void finish_adds(row_adder* a) {
  if (a == nullptr || !a->thread.joinable()) return;
  hand_over_passed_chunks(*a->src, {});
  a->orders.close();
  a->thread.join();
}

}  // namespace pdos
