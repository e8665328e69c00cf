/*
 * Opens the input of a command, turns faults of the scan into the words of a diagnostic, and draws
 * the progress of a large read. open_input fills the input_file that the two hooks and the
 * progress functions then read: the hooks reach it through fault_words, whose pointers must be set
 * before a scan calls them, and progress keeps a pointer to its source. Once start_progress has
 * left the indicator off, the show and end calls return at once.
 */
#include "cli/common.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "read/line_facts.hpp"

namespace pdos::cli {

void open_input(input_file& in, const std::string& name, const prescan_plan& plan) {
  if (name == "-") {
    in.shown = "standard input";
    in.fd = 0;
  } else {
    in.shown = name;
    int fd;
    // A signal can interrupt the open, as when a FIFO waits for its writer, so it is tried again.
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fatal("cannot open " + name + ": " + std::strerror(errno));
    in.owned = unique_fd(fd);
    in.fd = fd;
  }
  in.have_info = ::fstat(in.fd, &in.info) == 0;
  if (in.have_info && S_ISDIR(in.info.st_mode)) {
    fatal("cannot read " + in.shown + ": " + std::strerror(EISDIR));
  }
  // Without file information small is false, and a file opened by its path follows the plan unless
  // the plan has no workers.
  const bool small = in.have_info && S_ISREG(in.info.st_mode) && in.info.st_size < plan.threshold;
  if (in.owned.open() && (plan.workers == 0 || small)) {
    // Never read ahead: read as it comes, without counting the CPUs (which
    // costs more than reading a small file).
    open_file_source(in.src, in.fd, in.shown, file_buffer_size, file_buffer_size);
  } else if (in.owned.open()) {
    open_pdos_source(in.src, in.fd, in.shown, plan);
  } else {
    open_file_source(in.src, in.fd, in.shown, file_buffer_size);  // standard input: as it comes
  }
}

// A byte 0xc3 comes out as \xc3: its high half, 12, picks c and its low half picks 3. The cast to
// unsigned char keeps these indexes within 0 to 15 where char is signed.
std::string escaped(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c >= 32 && c < 127) {
      out += ch;
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

std::string shown_line(const scan_ending& e) {
  std::string out = "\"";
  out += escaped(trimmed(e.line));
  out += '"';
  return out;
}

}  // namespace

// In the faults that compare counts, b holds the number expected and a the number found.
std::string describe(const scan_ending& e) {
  switch (e.fault) {
    case scan_fault::read_error: return std::string("cannot read: ") + std::strerror(e.error);
    case scan_fault::unexpected_end: return "expected </pdos>, found the end of the file";
    case scan_fault::unknown_identifier:
      return "expected a tag, an attribute or an energy value, found " + shown_line(e);
    case scan_fault::nt_above_nmax:
      return "expected at most " + std::to_string(e.b) + " energy values, found " +
             std::to_string(e.a);
    case scan_fault::nt_differs:
      return "expected " + std::to_string(e.b) + " energy values (<npoints>), found " +
             std::to_string(e.a);
    case scan_fault::field_not_located:
    case scan_fault::field_not_integer:
      return "expected an integer between the tags, found " + shown_line(e);
    case scan_fault::quotes_not_located:
      return "expected a value in double quotes, found " + shown_line(e);
    case scan_fault::missing_tag:
      return "expected " + std::string(e.tag) + " before this line, found " + shown_line(e);
    case scan_fault::nspin_above_max:
      return "expected at most " + std::to_string(e.b) + " spin components, found " +
             std::to_string(e.a);
  }
  return "a fault";
}

void fault_hook(void* ctx, const scan_ending& e) {
  const fault_words& w = *static_cast<const fault_words*>(ctx);
  // A damaged compressed file is reported as such, before what its text
  // led to.
  finish_source(w.in->src);
  fatal_read(w.in->shown, e.line_no, describe(e));
}

void notice_hook(void* ctx, scan_notice n) {
  const fault_words& w = *static_cast<const fault_words*>(ctx);
  // Any other notice is dropped without a word.
  if (n == scan_notice::nspin_8_to_4) {
    *w.err << "pdos: " << w.in->shown << ": nspin 8 is taken as 4 spin components\n";
  }
}

std::string diagnostic(const run_stop& s) {
  // A negative line means no place in a file, and then the source is left out too.
  if (s.line >= 0) return "pdos: " + s.source + ":" + std::to_string(s.line) + ": " + s.what;
  return "pdos: " + s.what;
}

// p keeps the address of in.src, so in must outlive p and stay where it is. The indicator needs a
// regular file of more than 268435456 bytes, which also keeps the percentage from dividing by
// zero.
void start_progress(progress& p, const input_file& in, bool quiet) {
  constexpr double threshold = 256.0 * 1024 * 1024;
  p.on = !quiet && ::isatty(2) == 1 && in.have_info && S_ISREG(in.info.st_mode) &&
         static_cast<double>(in.info.st_size) > threshold;
  p.src = &in.src;
  p.total = static_cast<double>(in.info.st_size);
  p.start = p.last = std::chrono::steady_clock::now();
}

void show_progress(progress& p) {
  if (!p.on) return;
  auto now = std::chrono::steady_clock::now();
  if (now - p.last < std::chrono::milliseconds(250)) return;
  // Set before the offset is known, so that a source without one is also asked at most four times
  // a second.
  p.last = now;
  std::int64_t at = read_offset(*p.src);
  if (at < 0) return;
  double seconds = std::chrono::duration<double>(now - p.start).count();
  double mb = static_cast<double>(at) / 1e6;
  char line[96];
  int n =
      std::snprintf(line, sizeof line, "\rpdos: %3.0f%%  %.0f MB/s ",
                    100.0 * static_cast<double>(at) / p.total, seconds > 0 ? mb / seconds : 0.0);
  if (n > 0) (void)!::write(2, line, static_cast<std::size_t>(n));
}

void end_progress(progress& p) {
  if (!p.on) return;
  static const char clear[] = "\r                          \r";
  (void)!::write(2, clear, sizeof clear - 1);
  p.on = false;
}

}  // namespace pdos::cli
