#include "read/parsed_runs.hpp"

#include <algorithm>
#include <cstring>

#include "core/limits.hpp"
#include "read/data_line_kernel.hpp"
#include "read/data_lines.hpp"

namespace pdos {

namespace {

// Appends n lines of `items` values each, stored at the end of the values,
// as a run; false when there is no room left for it.
bool add_run(parsed_runs& f, std::size_t start, std::size_t end, int n, int items) {
  line_run* last = f.run_count > 0 ? &f.runs[f.run_count - 1] : nullptr;
  if (last != nullptr && last->end == start && last->items == items) {
    // The run before goes on with these lines.
    last->end = static_cast<std::uint32_t>(end);
    last->rows += static_cast<std::uint32_t>(n);
  } else if (f.run_count < f.run_cap) {
    f.runs[f.run_count++] = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end),
                             static_cast<std::uint32_t>(n),
                             static_cast<std::uint32_t>(f.value_count), items};
  } else {
    return false;
  }
  f.value_count += static_cast<std::size_t>(n) * static_cast<std::size_t>(items);
  return true;
}

}  // namespace

void parse_runs(read_ahead_chunk& c) {
  parsed_runs& f = *c.parsed;
  // The chunk as a source, with the room before it in the buffer (the
  // block path looks a few bytes back), so offsets in it are off by that.
  source s;
  s.buf = const_cast<char*>(c.data) - read_ahead_before;
  s.pos = read_ahead_before + c.first_line;
  s.end = read_ahead_before + c.size;
  s.eof = true;
  line_shape shape;
  // How many items the block path takes from each line. After a line
  // without numbers it is as many as a data line may hold. Where the block
  // path leaves a line, that line and the probe_lines lines after it are
  // read item by item, and the most that any of them holds becomes the
  // count from then on: so one short line (a row split over two lines) does
  // not leave the lines after it recorded with fewer items than they hold.
  constexpr int probe_lines = 8;
  int items = max_spin;
  int probe = 0;  // lines still to read item by item
  int most_seen = 0;
  while (s.pos < s.end) {
    const std::size_t start = s.pos;
    const std::size_t room = f.value_cap - f.value_count;
    double* dst = f.values + f.value_count;
    auto most = static_cast<int>(
        std::min<std::size_t>(room / static_cast<std::size_t>(items), std::size_t{1} << 20));
    if (most > 0 && probe == 0) {
      int n = data_lines::read_block(s, shape, dst, most, items, values::store);
      if (n > 0) {
        if (!add_run(f, start - read_ahead_before, s.pos - read_ahead_before, n, items)) return;
        continue;
      }
    }
    // A line the block path leaves: its items one at a time, up to its end.
    const void* nl = std::memchr(s.buf + start, '\n', s.end - start);
    if (nl == nullptr) return;  // the last line goes on in the next chunk
    const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(nl) - s.buf) + 1;
    const std::size_t end = s.end;
    s.end = next;
    std::array<double, max_spin> line{};
    int m = data_lines::read_items(s, line.data(), max_spin, values::store);
    s.end = end;
    s.pos = next;
    if (m == 0) {
      items = max_spin;
      probe = 0;
      continue;
    }
    if (room < static_cast<std::size_t>(m)) return;
    std::copy_n(line.data(), m, dst);
    if (!add_run(f, start - read_ahead_before, next - read_ahead_before, 1, m)) return;
    if (probe == 0) {
      probe = probe_lines;
      most_seen = m;
    } else {
      most_seen = std::max(most_seen, m);
      if (--probe == 0) items = most_seen;
    }
  }
}

void open_pdos_source(source& s, int fd, std::string name, const read_ahead_plan& plan) {
  // A short first read: the workers start right after it, and the scan
  // reads only those bytes before it takes their chunks.
  open_file_source(s, fd, std::move(name), file_buffer_size, first_pdos_read);
  start_read_ahead(s, plan, parse_runs);
}

void open_pdos_source(source& s, unique_fd fd, std::string name, const read_ahead_plan& plan) {
  open_file_source(s, std::move(fd), std::move(name), file_buffer_size, first_pdos_read);
  start_read_ahead(s, plan, parse_runs);
}

run_rows take_run_rows(source& s, int nt_left, int nspin) {
  run_rows out;
  read_ahead_source* ahead = reading_ahead(s);
  buffer_runs* b = ahead != nullptr ? ahead->runs_in_buffer() : nullptr;
  if (b == nullptr || s.pos < b->base || nspin <= 0 || nt_left <= 0) return out;
  parsed_runs* f = b->parsed;
  const std::size_t at = s.pos - b->base;
  std::size_t r = b->next;
  while (r < f->run_count && f->runs[r].end <= at) ++r;
  b->next = r;
  if (r == f->run_count) return out;
  line_run& run = f->runs[r];
  if (run.start != at || run.items < nspin) return out;
  out.values = f->values + run.value;
  out.stride = run.items;
  out.rows = static_cast<int>(std::min<std::int64_t>(run.rows, nt_left));
  if (static_cast<std::uint32_t>(out.rows) == run.rows) {
    s.pos = b->base + run.end;
    b->next = r + 1;
  } else {
    // The block ends inside the run: its lines up to there are passed over
    // one by one; the rest of the run stays for the reads that follow.
    const char* p = s.buf + s.pos;
    for (int k = 0; k < out.rows; ++k) {
      const auto left = static_cast<std::size_t>(s.buf + s.end - p);
      p = static_cast<const char*>(std::memchr(p, '\n', left)) + 1;
    }
    s.pos = static_cast<std::size_t>(p - s.buf);
    run.start = static_cast<std::uint32_t>(s.pos - b->base);
    run.rows -= static_cast<std::uint32_t>(out.rows);
    run.value += static_cast<std::uint32_t>(out.rows * run.items);
  }
  s.line_no += out.rows;
  return out;
}

}  // namespace pdos
