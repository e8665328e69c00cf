// The data-line kernels this build has, and the one the reads take.
#include <array>
#include <atomic>
#include <cstdlib>
#include <string>

#include "core/escaped.hpp"
#include "read/data_line_kernel.hpp"

namespace pdos::data_lines {

namespace {

// Lists the block readers this CPU can run, once on first use, and holds the current choice in one
// atomic pointer. A choice by name searches that list and stores the match, and read_block loads
// the pointer on each call and forwards to that reader. A name not in the list leaves the pointer
// untouched and yields a message.
constexpr kernel portable_kernel{"portable", portable::read_block};
#if PDOS_DATA_LINES_SSE2
constexpr kernel sse2_kernel{"sse2", sse2::read_block};
constexpr kernel avx2_kernel{"avx2", avx2::read_block};
#endif

// kernels_here() and its length, found once.
struct kernel_list {
  std::array<const kernel*, 3> at{};
  std::size_t count = 0;
};

// Order matters: callers take back() as the default, so a faster kernel must be appended later.
// The unconditional portable entry keeps back() valid.
kernel_list find_kernels() {
  kernel_list l;
  l.at[l.count++] = &portable_kernel;
#if PDOS_DATA_LINES_SSE2
  l.at[l.count++] = &sse2_kernel;
  if (__builtin_cpu_supports("avx2") != 0) l.at[l.count++] = &avx2_kernel;
#endif
  return l;
}

const kernel_list& kernel_list_here() {
  static const kernel_list l = find_kernels();
  return l;
}

// The chosen kernel; nullptr until one is chosen, which stands for the
// fastest one here.
std::atomic<const kernel*> chosen{nullptr};

}  // namespace

std::span<const kernel* const> kernels_here() {
  const kernel_list& l = kernel_list_here();
  // The span views a function-local static, so it stays valid after the return.
  return {l.at.data(), l.count};
}

const kernel* kernel_named(std::string_view name) {
  for (const kernel* k : kernels_here()) {
    if (name == k->name) return k;
  }
  return nullptr;
}

const kernel& chosen_kernel() {
  // Relaxed order suffices because the kernels pointed to are compile-time constants.
  const kernel* k = chosen.load(std::memory_order_relaxed);
  return k != nullptr ? *k : *kernels_here().back();
}

// Only the address is kept, so k must outlive every later read.
void choose_kernel(const kernel& k) { chosen.store(&k, std::memory_order_relaxed); }

std::string choose_kernel_named(const char* value) {
  if (value == nullptr || *value == '\0') {
    choose_kernel(*kernels_here().back());
    return "";
  }
  if (const kernel* k = kernel_named(value)) {
    choose_kernel(*k);
    return "";
  }
  std::string here;
  for (const kernel* k : kernels_here()) here += std::string(here.empty() ? "" : ", ") + k->name;
  return "PDOS_KERNEL: no data-line kernel \"" + escaped(value) + "\" here (there are " + here +
         ")";
}

std::string choose_kernel_from_environment() {
  return choose_kernel_named(std::getenv("PDOS_KERNEL"));
}

int read_block(source& s, line_shape& shape, double* rows, int max_rows, int count, values v) {
  return chosen_kernel().read_block(s, shape, rows, max_rows, count, v);
}

}  // namespace pdos::data_lines
