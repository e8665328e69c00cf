#include "cli/outputs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "core/fd.hpp"
#include "core/process.hpp"
#include "core/stop.hpp"

namespace pdos::cli {

namespace {

// The temporary files that exist now, for the signal handler: fixed
// buffers, so that the handler only reads memory and calls unlink.
constexpr std::size_t max_temps = 64;
std::array<std::array<char, PATH_MAX>, max_temps> temp_paths{};
std::array<volatile sig_atomic_t, max_temps> temp_live{};

extern "C" void on_signal(int sig) {
  for (std::size_t i = 0; i < max_temps; ++i) {
    if (temp_live[i] != 0) ::unlink(temp_paths[i].data());
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Blocks the cleanup signals while the table of temporary files changes.
struct signals_blocked {
  sigset_t old{};
  signals_blocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~signals_blocked() { ::sigprocmask(SIG_SETMASK, &old, nullptr); }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;
};

void forget_temp(const std::string& path) {
  for (std::size_t i = 0; i < max_temps; ++i) {
    if (temp_live[i] != 0 && path == temp_paths[i].data()) temp_live[i] = 0;
  }
}

[[noreturn]] void usage_fault(std::string what) { throw run_stop{1, std::move(what), {}, -1}; }

[[noreturn]] void failed(const std::string& what, const std::string& name, int err) {
  fatal("cannot " + what + " " + name + ": " + std::strerror(err));
}

std::string dir_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// An unnamed file to spool a result into: created and removed at once, so
// nothing is left behind whatever the ending.
unique_fd spool_file() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/pdos-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) failed("create a spool file in", dir_of(pattern), errno);
  ::unlink(pattern.c_str());
  return unique_fd(fd);
}

// Copies the spool of f (from its start) to fd, or to out when fd is -1.
void copy_spool(output_file& f, int fd, const std::string& shown, std::ostream* out = nullptr) {
  int from = f.out.fd.fd;
  if (::lseek(from, 0, SEEK_SET) != 0) failed("read back the spool of", shown, errno);
  std::array<char, 1 << 16> buf;
  for (;;) {
    ssize_t got = ::read(from, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      failed("read back the spool of", shown, errno);
    }
    if (got == 0) return;
    if (out != nullptr) {
      out->write(buf.data(), got);
    } else {
      // Completed whatever the descriptor's mode, as every output is.
      int err = write_all(fd, buf.data(), static_cast<std::size_t>(got));
      if (err != 0) failed("write", shown, err);
    }
  }
}

}  // namespace

void install_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal that the caller ignores stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

void plan_output(output_file& f, const struct stat* input, const std::string& input_name) {
  struct stat st {};
  bool exists;
  if (f.name == "-") {
    f.kind = output_kind::standard_output;
    exists = ::fstat(1, &st) == 0;
  } else {
    exists = ::stat(f.name.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) failed("use output", f.name, errno);
    if (exists && S_ISDIR(st.st_mode)) usage_fault("output " + f.name + " is a directory");
    struct stat out {};
    if (exists && ::fstat(1, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
      // Standard output under another name (/dev/stdout, or the file it
      // was sent to): written through standard output, never replaced.
      f.kind = output_kind::standard_output;
    } else if (!exists || S_ISREG(st.st_mode)) {
      f.kind = output_kind::replace;
      f.target = f.name;
      if (exists) {
        // A symbolic link is followed, as a shell redirection would: the
        // file it leads to is replaced, the link stays.
        char* real = ::realpath(f.name.c_str(), nullptr);
        if (real != nullptr) {
          f.target = real;
          std::free(real);
        }
        f.mode = st.st_mode & 07777;
      } else {
        f.mode = 0666 & ~current_umask();
      }
    } else {
      f.kind = output_kind::device;
    }
  }
  if (exists && input != nullptr && st.st_dev == input->st_dev && st.st_ino == input->st_ino &&
      S_ISREG(st.st_mode)) {
    usage_fault("output " + f.name + " is the input file " + input_name + "; nothing was read");
  }
  f.out.name = f.name == "-" ? std::string("standard output") : f.name;
}

namespace {

// Where a name leads: the file itself when it exists, else its folder's
// real path and its own name.
std::string resolved(const std::string& name) {
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr)
    real = ::realpath(dir_of(name).c_str(), nullptr);
  else {
    std::string out(real);
    std::free(real);
    return out;
  }
  if (real == nullptr) return name;
  std::string out = std::string(real) + "/" + base_of(name);
  std::free(real);
  return out;
}

}  // namespace

bool same_output(const output_file& a, const output_file& b) {
  if (a.name == b.name) return true;
  auto info = [](const std::string& name, struct stat& st) {
    return name == "-" ? ::fstat(1, &st) == 0 : ::stat(name.c_str(), &st) == 0;
  };
  struct stat sa {};
  struct stat sb {};
  if (info(a.name, sa) && info(b.name, sb)) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return a.name != "-" && b.name != "-" && resolved(a.name) == resolved(b.name);
}

void open_output(output_file& f) {
  if (f.kind != output_kind::replace) {
    f.out.fd = spool_file();
    return;
  }
  std::string pattern = dir_of(f.target) + "/." + base_of(f.target) + ".pdos-XXXXXX";
  if (pattern.size() >= PATH_MAX) failed("create a file beside", f.name, ENAMETOOLONG);
  signals_blocked blocked;
  std::size_t slot = max_temps;
  for (std::size_t i = 0; i < max_temps; ++i) {
    if (temp_live[i] == 0) {
      slot = i;
      break;
    }
  }
  if (slot == max_temps) failed("create a file beside", f.name, EMFILE);
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) failed("create a file beside", f.name, errno);
  std::memcpy(temp_paths[slot].data(), pattern.c_str(), pattern.size() + 1);
  temp_live[slot] = 1;
  f.temp = pattern;
  f.out.fd = unique_fd(fd);
  if (::fchmod(fd, f.mode) != 0) failed("set the mode of", f.temp, errno);
}

void commit_outputs(std::vector<output_file>& files, std::ostream& out) {
  // Everything is written before the first target changes.
  for (output_file& f : files) {
    sink_flush(f.out);
    if (f.kind == output_kind::replace) {
      if (::fsync(f.out.fd.fd) != 0 && errno != EINVAL) failed("write", f.name, errno);
    }
  }
  for (output_file& f : files) {
    if (f.kind == output_kind::standard_output) {
      copy_spool(f, -1, "standard output", &out);
      out.flush();
      if (!out) {
        fatal(std::string("cannot write to standard output: ") + std::strerror(console_error(out)));
      }
    } else if (f.kind == output_kind::device) {
      // Opened only now, and never waiting for a reader that is not there.
      unique_fd to(::open(f.name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (!to.open()) failed("open output", f.name, errno);
      int flags = ::fcntl(to.fd, F_GETFL);
      if (flags >= 0) ::fcntl(to.fd, F_SETFL, flags & ~O_NONBLOCK);
      copy_spool(f, to.fd, f.name);
      int err = close_fd(to);
      if (err != 0) failed("close output", f.name, err);
    }
  }
  for (output_file& f : files) {
    if (f.kind != output_kind::replace) continue;
    sink_close(f.out);
    signals_blocked blocked;
    if (::rename(f.temp.c_str(), f.target.c_str()) != 0) failed("replace", f.name, errno);
    forget_temp(f.temp);
    f.temp.clear();
  }
  for (output_file& f : files) sink_close(f.out);
}

void discard_outputs(std::vector<output_file>& files) {
  for (output_file& f : files) {
    f.out.failed = true;  // nothing of a failed run goes out
    close_fd(f.out.fd);
    if (!f.temp.empty()) {
      signals_blocked blocked;
      ::unlink(f.temp.c_str());
      forget_temp(f.temp);
      f.temp.clear();
    }
  }
}

}  // namespace pdos::cli
