#include "select/input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "read/parsed_runs.hpp"

namespace pdos {

void open_input(input_file& in, const std::string& name, const read_ahead_plan& plan) {
  unique_fd own;  // handed to the source, which closes it once nothing reads it
  if (name == "-") {
    in.shown = "standard input";
    in.fd = 0;
  } else {
    in.shown = escaped(name);
    int fd;
    for (;;) {
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 || errno != EINTR) break;
      // A FIFO waits for its writer; the owner may want to stop.
      if (in.src.check != nullptr) in.src.check(in.src.check_ctx);
    }
    if (fd < 0) fatal("cannot open " + in.shown + ": " + std::strerror(errno));
    own = unique_fd(fd);
    in.named = true;
    in.fd = fd;
  }
  in.have_info = ::fstat(in.fd, &in.info) == 0;
  if (in.have_info && S_ISDIR(in.info.st_mode)) {
    fatal("cannot read " + in.shown + ": " + std::strerror(EISDIR));
  }
  const bool small = in.have_info && S_ISREG(in.info.st_mode) && in.info.st_size < plan.threshold;
  if (in.named && (plan.workers == 0 || small)) {
    // Never read ahead: read as it comes, without counting the CPUs (which
    // costs more than reading a small file).
    open_file_source(in.src, std::move(own), in.shown, file_buffer_size, file_buffer_size);
  } else if (in.named) {
    open_pdos_source(in.src, std::move(own), in.shown, plan);
  } else {
    open_file_source(in.src, in.fd, in.shown, file_buffer_size);  // standard input: as it comes
  }
}

bool rewind_input(input_file& in, const read_ahead_plan& plan) {
  if (!in.named || !in.have_info || !S_ISREG(in.info.st_mode)) return false;
  unique_fd fd = release_descriptor(in.src);
  if (::lseek(fd.fd, 0, SEEK_SET) != 0) {
    in.src.owned = std::move(fd);
    return false;
  }
  open_pdos_source(in.src, std::move(fd), in.shown, plan);
  return true;
}

bool input_changed(const input_file& in) {
  struct stat now {};
  if (::fstat(in.fd, &now) != 0) return true;
  return now.st_dev != in.info.st_dev || now.st_ino != in.info.st_ino ||
         now.st_size != in.info.st_size || now.st_mtim.tv_sec != in.info.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != in.info.st_mtim.tv_nsec;
}

namespace {

std::string shown_line(const scan_ending& e) {
  std::string out = "\"";
  out += escaped(trimmed(e.line));
  out += '"';
  return out;
}

}  // namespace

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

namespace {

// A byte that text does not hold, by the usual rule for telling binary
// files from text: a NUL.
bool binary_byte(unsigned char c) { return c == 0; }

// Where the first such byte of the file is (1 for its first byte), looked
// for in its first 64 MiB; -1 where there is none or the file cannot be read.
std::int64_t first_binary_byte(int fd) {
  constexpr std::size_t chunk = std::size_t{1} << 16;
  constexpr off_t limit = off_t{64} << 20;
  char buf[chunk];
  for (off_t at = 0; at < limit;) {
    ssize_t n = ::pread(fd, buf, chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    for (ssize_t k = 0; k < n; ++k) {
      if (binary_byte(static_cast<unsigned char>(buf[k]))) return at + k + 1;
    }
    at += n;
  }
  return -1;
}

// The end came before the first line: the scan's line is as it started,
// empty.
bool no_line_read(const scan_ending& e) {
  for (char c : e.line) {
    if (c != '\0' && c != ' ') return false;
  }
  return true;
}

bool shows_line(scan_fault f) {
  return f == scan_fault::unknown_identifier || f == scan_fault::field_not_located ||
         f == scan_fault::field_not_integer || f == scan_fault::quotes_not_located ||
         f == scan_fault::missing_tag;
}

[[noreturn]] void not_pdos(const std::string& what) { throw run_stop{status_fatal, what, {}, -1}; }

}  // namespace

void stop_at_fault(const fault_words& w, const scan_ending& e) {
  // A damaged compressed file is reported as such, before what its text
  // led to.
  finish_source(w.in->src);
  // A file that is no PDOS file at all is named so, rather than by the
  // first line it fails at.
  const input_file& in = *w.in;
  bool plain_file = in.have_info && S_ISREG(in.info.st_mode) && !decodes(in.src);
  if (e.fault == scan_fault::unexpected_end &&
      (plain_file ? in.info.st_size == 0 : e.line_no <= 1 && no_line_read(e))) {
    not_pdos(in.shown + ": empty file, not a PDOS file");
  }
  if (shows_line(e.fault)) {
    std::string_view line = trimmed(e.line);
    for (char c : line) {
      if (!binary_byte(static_cast<unsigned char>(c))) continue;
      std::int64_t at = plain_file ? first_binary_byte(in.fd) : -1;
      not_pdos(in.shown + ": not a PDOS file (binary data " +
               (at > 0 ? "at byte " + std::to_string(at) : "in line " + std::to_string(e.line_no)) +
               ")");
    }
  }
  fatal_read(in.shown, e.line_no, describe(e));
}

void write_notice(const fault_words& w, scan_notice n) {
  if (n == scan_notice::nspin_8_to_4) {
    *w.err << "pdos: " << w.in->shown << ": nspin 8 is taken as 4 spin components\n";
  }
}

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

}  // namespace pdos
