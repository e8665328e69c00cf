/*
 * Reads the batch's side files whole and writes its output in one of two ways. open_direct sets a
 * descriptor that write uses at once; open_atomic fills the one entry of atomic, and write,
 * close_output and the destructor take the rewrite path as long as that entry is there.
 * close_output has to be called for a rewrite to take effect.
 */
#include "cli/batch_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "cli/batch_input.hpp"
#include "core/stop.hpp"
#include "select/words.hpp"

namespace pdos::cli {

// For "-" the descriptor stays 0 and owned stays empty, so standard input is read but not closed
// here.
std::string read_whole(const std::string& name, const std::string& what) {
  int fd = 0;
  unique_fd owned;
  if (name != "-") {
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fatal("cannot open " + what + " " + escaped(name) + ": " + std::strerror(errno));
    owned = unique_fd(fd);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is repeated; only a read of 0 bytes ends the text.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatal("cannot read " + what + " " + escaped(name) + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::vector<std::string> batch_list(const batch_options& opt) {
  if (!opt.from.empty()) {
    if (!opt.files.empty()) usage("give the files as FILE... or with --from LIST, not both");
    std::string name = opt.from == "-" ? "standard input" : escaped(opt.from);
    std::vector<std::string> files;
    std::string why;
    if (!parse_file_list(read_whole(opt.from, "the list"), files, why)) {
      usage("the list " + name + ": " + why);
    }
    return files;
  }
  // Paths are compared as text: a.dat and ./a.dat count as two files.
  std::set<std::string> seen;
  for (const std::string& f : opt.files) {
    if (!seen.insert(f).second) usage(escaped(f) + " is given twice");
  }
  return opt.files;
}

// After a commit atomic is empty and nothing is discarded.
batch_output::~batch_output() {
  if (!atomic.empty()) discard_outputs(atomic);
}

void batch_output::write(const std::string& bytes) {
  // An empty header, for one, causes no write at all.
  if (bytes.empty()) return;
  if (!atomic.empty()) {
    sink_write(atomic[0].out, bytes);
    return;
  }
  int e = write_all(fd, bytes.data(), bytes.size());
  if (e != 0) fatal("cannot write " + shown + ": " + std::strerror(e));
}

void open_direct(batch_output& o, const std::string& name) {
  if (name == "-") {
    o.fd = 1;
    o.shown = "standard output";
    return;
  }
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fatal("cannot create " + escaped(name) + ": " + std::strerror(errno));
  o.owned = unique_fd(fd);
  o.fd = fd;
  o.shown = escaped(name);
}

void open_atomic(batch_output& o, const std::string& name) {
  o.atomic.resize(1);
  o.atomic[0].name = name;
  plan_output(o.atomic[0], nullptr, "");
  install_cleanup();
  open_output(o.atomic[0]);
}

void close_output(batch_output& o, std::ostream& out) {
  if (!o.atomic.empty()) {
    commit_outputs(o.atomic, out);
    // Reached only if the commit did not throw; otherwise the entry stays and the destructor
    // discards it.
    o.atomic.clear();
    return;
  }
  if (o.owned.open()) {
    // A delayed write error can first show at close, so its result is checked. Standard output is
    // not owned and is skipped.
    int e = close_fd(o.owned);
    if (e != 0) fatal("cannot write " + o.shown + ": " + std::strerror(e));
  }
}

}  // namespace pdos::cli
