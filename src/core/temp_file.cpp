/*
 * Creates temporary files, names them and renames them onto their targets, while a fixed table
 * shared with a signal handler tracks the names that exist. A file goes through create_temp, then
 * name_temp if it started without a name, then commit_temp or remove_temp. remember and forget
 * keep the table in step with each temp_file, inside a signals_blocked scope that also covers the
 * file system call.
 */
#include "core/temp_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/signals.hpp"

namespace pdos {

namespace {

// The named temporary files that exist now, for the signal handler: fixed
// buffers, so that the handler only reads memory and calls unlink.
constexpr std::size_t max_temps = 80;
std::array<std::array<char, PATH_MAX>, max_temps> temp_paths{};
std::array<volatile sig_atomic_t, max_temps> temp_live{};

// Puts the default action back before raising the signal again, so that the process still ends by
// that signal and its parent can see which.
extern "C" void on_ending_signal(int sig) {
  for (std::size_t i = 0; i < max_temps; ++i) {
    if (temp_live[i] != 0) ::unlink(temp_paths[i].data());
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered once the handler returns
}

int free_slot() {
  for (std::size_t i = 0; i < max_temps; ++i) {
    if (temp_live[i] == 0) return static_cast<int>(i);
  }
  return -1;
}

void remember(temp_file& t, int slot) {
  std::memcpy(temp_paths[static_cast<std::size_t>(slot)].data(), t.path.c_str(), t.path.size() + 1);
  // Set only after the path is copied: the handler must not find a live slot with a half-written
  // name.
  temp_live[static_cast<std::size_t>(slot)] = 1;
  t.slot = slot;
}

void forget(temp_file& t) {
  if (t.slot >= 0) temp_live[static_cast<std::size_t>(t.slot)] = 0;
  t.slot = -1;
  t.path.clear();
}

// ".pdos-" and six random letters or digits, in dir.
std::string random_name(const std::string& dir) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> r{};
  if (::getrandom(r.data(), r.size(), 0) != static_cast<ssize_t>(r.size())) {
    auto seed = static_cast<std::uint64_t>(::getpid()) * 0x9e3779b97f4a7c15u ^
                reinterpret_cast<std::uintptr_t>(&r);
    for (auto& b : r) b = static_cast<std::uint8_t>(seed >>= 7);
  }
  std::string name = dir + "/.pdos-";
  // sizeof counts the closing NUL, so the divisor is 36: byte 40 gives index 4, an 'e'.
  for (std::uint8_t b : r) name += alphabet[b % (sizeof alphabet - 1)];
  return name;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

void install_temp_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = on_ending_signal;
  sa.sa_mask = ending_signals();  // one cleanup at a time
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&sa.sa_mask, sig) != 1) continue;
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    // With SA_SIGINFO the handler is held in sa_sigaction, so sa_handler is compared only without
    // that flag.
    bool plain = (old.sa_flags & SA_SIGINFO) == 0;
    if (plain && old.sa_handler == on_ending_signal) continue;
    // A signal that is ignored stays ignored, one with a handler keeps it.
    if (!plain || old.sa_handler != SIG_DFL) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

int create_temp(temp_file& t, const std::string& dir, mode_t mode, bool unnamed) {
  t = temp_file{};
  t.dir = dir;
  if (unnamed) {
    // Without O_EXCL, a file made by O_TMPFILE can be linked to a name later, which name_temp
    // relies on.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // Linked at the end through its /proc name; without /proc it is made
    // with a name instead.
    if (fd >= 0 && ::access(fd_path(fd).c_str(), F_OK) == 0) {
      t.fd = fd;
      return 0;
    }
    if (fd >= 0) ::close(fd);
  }
  signals_blocked blocked;
  int slot = free_slot();
  if (slot < 0) return EMFILE;
  for (int tries = 0; tries < 100; ++tries) {
    std::string path = random_name(dir);
    if (path.size() >= PATH_MAX) return ENAMETOOLONG;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    t.fd = fd;
    t.path = path;
    remember(t, slot);
    return 0;
  }
  return EEXIST;
}

int name_temp(temp_file& t) {
  if (!t.path.empty()) return 0;
  signals_blocked blocked;
  int slot = free_slot();
  if (slot < 0) return EMFILE;
  std::string from = fd_path(t.fd);
  for (int tries = 0; tries < 100; ++tries) {
    std::string path = random_name(t.dir);
    if (path.size() >= PATH_MAX) return ENAMETOOLONG;
    // AT_SYMLINK_FOLLOW links the open file behind the /proc entry, not the entry itself. A name
    // already in use gives EEXIST and is not replaced.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    t.path = path;
    remember(t, slot);
    return 0;
  }
  return EEXIST;
}

// When the rename fails, the file keeps its name and slot, so remove_temp can still take it away.
int commit_temp(temp_file& t, const std::string& target) {
  signals_blocked blocked;
  if (::rename(t.path.c_str(), target.c_str()) != 0) return errno;
  forget(t);
  return 0;
}

// An unnamed file needs no unlink, as it vanishes with its last descriptor; t.fd is left open for
// the caller.
void remove_temp(temp_file& t) {
  if (t.path.empty()) return;
  signals_blocked blocked;
  ::unlink(t.path.c_str());
  forget(t);
}

}  // namespace pdos
