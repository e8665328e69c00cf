#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/stop.hpp"
#include "dialogue/console.hpp"
#include "dialogue/dialogues.hpp"
#include "read/freeformat.hpp"

namespace pdos {

namespace {

// A typed name may hold a NUL byte, which no file name can: the system
// calls would see only the part before it, a different name.
bool names_no_file(const std::string& name) { return name.find('\0') != std::string::npos; }

bool entry_exists(const std::string& name) {
  struct stat st {};
  return !names_no_file(name) && ::lstat(name.c_str(), &st) == 0;
}

[[noreturn]] void open_failed(const char* what, const std::string& name, int err) {
  fatal("cannot " + std::string(what) + " " + name + ": " + std::strerror(err));
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

void open_pdos(run_io& io, const std::string& name) {
  unique_fd fd(open_retrying(name.c_str(), O_RDONLY));
  if (!fd.open()) open_failed("open PDOS file", name, errno);
  struct stat info {};
  if (::fstat(fd.fd, &info) != 0) open_failed("open PDOS file", name, errno);
  if (S_ISDIR(info.st_mode)) open_failed("open PDOS file", name, EISDIR);
  io.open_pdos(io.pdos, std::move(fd), "PDOS file " + name);
}

// Opens the result without blocking: a FIFO that no one reads is then an
// error (ENXIO), not a wait without end. The writes block again.
int open_result(const std::string& name, int flags, const char* what) {
  int fd = open_retrying(name.c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) open_failed(what, name, errno);
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    open_failed(what, name, err);
  }
  return fd;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an existing result file without emptying it yet: only once it is
// known not to be the PDOS file is a regular file emptied. A device is
// written as it is.
void replace_result(run_io& io, const std::string& name) {
  unique_fd fd(open_result(name, O_WRONLY | O_CREAT, "open result file"));
  struct stat out {};
  struct stat in {};
  if (::fstat(fd.fd, &out) != 0 || ::fstat(io.pdos.owned.fd, &in) != 0) {
    open_failed("open result file", name, errno);
  }
  if (same_file(out, in)) {
    fatal("result file " + name + " is the PDOS file itself; it is left untouched");
  }
  struct stat console {};
  if (S_ISREG(out.st_mode) && io.console_fd >= 0 && ::fstat(io.console_fd, &console) == 0 &&
      same_file(out, console)) {
    // The file standard output writes to (its own name, or /dev/stdout):
    // the result goes through standard output's own open file, at its
    // offset and in its mode, after what the console holds; what the file
    // held before stays.
    fd = unique_fd(::fcntl(io.console_fd, F_DUPFD_CLOEXEC, 3));
    if (!fd.open()) open_failed("open result file", name, errno);
  } else if (S_ISREG(out.st_mode) && ::ftruncate(fd.fd, 0) != 0) {
    open_failed("empty result file", name, errno);
  }
  io.result.fd = std::move(fd);
  io.result.name = name;
}

void create_result(run_io& io, const std::string& name) {
  if (names_no_file(name)) open_failed("create result file", name, EINVAL);
  unique_fd fd(open_result(name, O_WRONLY | O_CREAT | O_EXCL, "create result file"));
  io.result.fd = std::move(fd);
  io.result.name = name;
}

}  // namespace

void file_dialogue(run_io& io) {
  std::ostream& out = *io.console;
  text<name_width> field{};

  message(out, {" Input file name (PDOS):"});
  read_text(*io.input, field, on_error::fatal);
  std::string pdos_name(trimmed(field));
  if (!entry_exists(pdos_name)) {
    message(out, {" File does not exist!"});
    stop();
  }
  open_pdos(io, pdos_name);

  message(out, {" Output file name :"});
  read_text(*io.input, field, on_error::fatal);
  std::string result_name(trimmed(field));
  if (entry_exists(result_name)) {
    message(out, {" File ", result_name, " exists. Overwrite? (Y/N)"});
    text<1> answer{};
    read_text(*io.input, answer, on_error::fatal);
    if (answer[0] != 'Y' && answer[0] != 'y') {
      message(out, {" Then rename is first. Bye..."});
      stop();
    }
    replace_result(io, result_name);
  } else {
    create_result(io, result_name);
  }
  // The result may be the terminal or standard output itself: what the
  // console holds goes out before each result write. As the header and
  // the notes are written out at once, no console line waits behind them.
  io.result.flush_first = io.console;
  // A run killed later leaves every header and note line written before.
  io.result.lines_at_once = true;
}

}  // namespace pdos
