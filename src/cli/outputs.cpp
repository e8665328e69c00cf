#include "cli/outputs.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "core/fd.hpp"
#include "core/open_fds.hpp"
#include "core/process.hpp"
#include "core/stop.hpp"
#include "select/words.hpp"

namespace pdos::cli {

namespace {

[[noreturn]] void failed(const std::string& what, const std::string& name, int err) {
  fatal("cannot " + what + " " + escaped(name) + ": " + std::strerror(err));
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

// Where a name that does not exist leads: itself, or the name a dangling
// symbolic link (or a chain of them) ends at.
std::string followed(const std::string& name) {
  std::string at = name;
  for (int links = 0; links < 40; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string to(static_cast<std::size_t>(PATH_MAX), '\0');
    ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
    if (n < 0) return at;
    to.resize(static_cast<std::size_t>(n));
    at = to[0] == '/' ? to : dir_of(at) + "/" + to;
  }
  return at;
}

// 0 when the rename of f's temporary file onto its target can be done,
// else the errno it would fail with: a target on another file system than
// the temporary file, or the root of a mount, or a folder, or another
// user's file in a folder with the sticky bit (such as /tmp) that is not
// theirs either.
int replaceable(const output_file& f) {
  struct stat temp {};
  if (::fstat(f.temp.fd, &temp) != 0) return errno;
  struct statx tx {};
  if (::statx(AT_FDCWD, f.target.c_str(), 0, STATX_TYPE | STATX_INO | STATX_UID, &tx) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  struct stat dir {};
  uid_t me = ::geteuid();
  if (me != 0 && tx.stx_uid != me && ::stat(f.temp.dir.c_str(), &dir) == 0 &&
      (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != me)
    return EPERM;
  if ((tx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
      (tx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
    return EBUSY;
  if (makedev(tx.stx_dev_major, tx.stx_dev_minor) != temp.st_dev) return EXDEV;
  if (S_ISDIR(tx.stx_mode)) return EISDIR;
  return 0;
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

void install_cleanup() { install_temp_cleanup(); }

void plan_output(output_file& f, const struct stat* input, const std::string& input_name) {
  struct stat st {};
  bool exists;
  if (f.name == "-") {
    f.kind = output_kind::standard_output;
    exists = ::fstat(1, &st) == 0;
  } else {
    exists = ::stat(f.name.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) failed("use output", f.name, errno);
    if (exists && S_ISDIR(st.st_mode)) usage("output " + escaped(f.name) + " is a directory");
  }
  if (exists && input != nullptr && st.st_dev == input->st_dev && st.st_ino == input->st_ino &&
      S_ISREG(st.st_mode)) {
    usage("output " + escaped(f.name) + " is the input file " + input_name + "; nothing was read");
  }
  f.out.name = f.name == "-" ? std::string("standard output") : escaped(f.name);
  if (f.name == "-") return;
  if (!exists) {
    // A new file, or the one a dangling symbolic link names.
    f.kind = output_kind::replace;
    f.target = followed(f.name);
    f.mode = 0666 & ~current_umask();
    return;
  }
  // A file the process has open for writing (standard output under
  // another name, standard error, any other descriptor) is written
  // through its descriptor, as it is open, never replaced.
  int fd = writable_descriptor_of(st);
  if (fd == 1) {
    f.kind = output_kind::standard_output;
  } else if (fd >= 0) {
    f.kind = output_kind::descriptor;
    f.through = fd;
  } else if (S_ISREG(st.st_mode)) {
    f.kind = output_kind::replace;
    // A symbolic link is followed, as a shell redirection would: the file
    // it leads to is replaced, the link stays.
    f.target = f.name;
    if (char* real = ::realpath(f.name.c_str(), nullptr)) {
      f.target = real;
      std::free(real);
    }
    // Refused where a shell redirection would be refused: the kernel's
    // rule for opening the file for writing, with the effective ids.
    if (::faccessat(AT_FDCWD, f.target.c_str(), W_OK, AT_EACCESS) != 0) {
      failed("write", f.name, errno);
    }
    f.existed = true;
    f.uid = st.st_uid;
    f.gid = st.st_gid;
    f.mode = st.st_mode & 07777;
  } else {
    f.kind = output_kind::device;
  }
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
  // New files, named directly or through dangling links.
  if (a.kind == output_kind::replace && b.kind == output_kind::replace &&
      resolved(a.target) == resolved(b.target))
    return true;
  return a.name != "-" && b.name != "-" && resolved(a.name) == resolved(b.name);
}

void open_output(output_file& f) {
  if (f.kind != output_kind::replace) {
    f.out.fd = spool_file();
    return;
  }
  int err = create_temp(f.temp, dir_of(f.target), 0600);
  if (err != 0) failed("create a file beside", f.name, err);
  f.out.fd = unique_fd(f.temp.fd);
  // The owner and group of the file replaced, as far as the user may give
  // them (a user may give the file a group they belong to); then the
  // permission bits, which a change of owner may clear.
  if (f.existed && ::fchown(f.temp.fd, f.uid, f.gid) != 0) {
    (void)::fchown(f.temp.fd, static_cast<uid_t>(-1), f.gid);
  }
  if (::fchmod(f.temp.fd, f.mode) != 0) failed("set the mode of a file beside", f.name, errno);
}

void commit_outputs(std::vector<output_file>& files, std::ostream& out) {
  // Everything is written before the first target changes.
  for (output_file& f : files) {
    sink_flush(f.out);
    if (f.kind == output_kind::replace) {
      if (::fsync(f.out.fd.fd) != 0 && errno != EINVAL) failed("write", f.name, errno);
    }
  }
  // Every target is checked before the first is replaced.
  for (output_file& f : files) {
    if (f.kind != output_kind::replace) continue;
    int err = name_temp(f.temp);
    if (err == 0) err = replaceable(f);
    if (err != 0) failed("replace", f.name, err);
    sink_close(f.out);
  }
  for (output_file& f : files) {
    if (f.kind == output_kind::standard_output) {
      copy_spool(f, -1, "standard output", &out);
      out.flush();
      if (!out) {
        fatal(std::string("cannot write to standard output: ") + std::strerror(console_error(out)));
      }
    } else if (f.kind == output_kind::descriptor) {
      copy_spool(f, f.through, f.name);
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
    int err = commit_temp(f.temp, f.target);
    if (err != 0) failed("replace", f.name, err);
  }
  for (output_file& f : files) sink_close(f.out);
}

void discard_outputs(std::vector<output_file>& files) {
  for (output_file& f : files) {
    f.out.failed = true;  // nothing of a failed run goes out
    close_fd(f.out.fd);
    remove_temp(f.temp);
  }
}

}  // namespace pdos::cli
