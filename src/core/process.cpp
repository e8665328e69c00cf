#include "core/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/fd.hpp"

namespace pdos {

fd_outbuf::fd_outbuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }

void fd_outbuf::fail(int err) {
  if (error_ == 0) error_ = err;
  setp(buf_, buf_ + sizeof buf_);
}

bool fd_outbuf::put(const char* s, std::size_t n) {
  if (error_ != 0) return false;
  int err = write_all(fd_, s, n);
  if (err != 0) fail(err);
  return err == 0;
}

bool fd_outbuf::drain() {
  auto n = static_cast<std::size_t>(pptr() - pbase());
  setp(buf_, buf_ + sizeof buf_);
  return n == 0 ? error_ == 0 : put(buf_, n);
}

fd_outbuf::int_type fd_outbuf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize fd_outbuf::xsputn(const char* s, std::streamsize n) {
  if (error_ != 0) return 0;
  auto len = static_cast<std::size_t>(n);
  auto room = static_cast<std::size_t>(epptr() - pptr());
  if (len <= room) {
    traits_type::copy(pptr(), s, len);
    pbump(static_cast<int>(len));
    return n;
  }
  // Larger than the room left: what is buffered goes first, then the
  // piece itself, without a copy.
  if (!drain() || !put(s, len)) return 0;
  return n;
}

int fd_outbuf::sync() { return drain() ? 0 : -1; }

int console_error(const std::ostream& console) {
  const auto* buf = dynamic_cast<const fd_outbuf*>(console.rdbuf());
  return buf != nullptr && buf->error() != 0 ? buf->error() : EIO;
}

namespace {

// Memory held back from the start of the process and given back on the
// first failed allocation: then the exception that reports the failure, and
// the diagnostic, still find memory, and the run ends with its status.
constexpr std::size_t reserve_size = std::size_t{1} << 16;
void* reserve = nullptr;
const char* program_name = "pdos-sum";

void give_back_reserve() {
  std::set_new_handler(nullptr);  // the next failure throws std::bad_alloc
  std::free(reserve);
  reserve = nullptr;
}

[[noreturn]] void out_of_memory_at_start() {
  static const char what[] = ": out of memory\n";
  (void)!::write(2, program_name, std::strlen(program_name));
  (void)!::write(2, what, sizeof what - 1);
  std::_Exit(2);
}

// Puts /dev/null on a standard descriptor that is closed; true if it was.
bool fill_if_closed(int fd) {
  if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return false;
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0 && null_fd != fd) {
    ::dup2(null_fd, fd);
    ::close(null_fd);
  }
  return true;
}

}  // namespace

standard_streams& start_process(const char* program) {
  program_name = program;
  bool closed[3];
  // In this order, so that the lowest closed number is filled first.
  for (int fd = 0; fd < 3; ++fd) closed[fd] = fill_if_closed(fd);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  reserve = std::malloc(reserve_size);
  if (reserve == nullptr) out_of_memory_at_start();
  std::set_new_handler(give_back_reserve);
  static standard_streams streams;
  for (int fd = 0; fd < 3; ++fd) streams.was_closed[fd] = closed[fd];
  if (closed[1]) streams.out_buf.fail(EBADF);
  return streams;
}

}  // namespace pdos
