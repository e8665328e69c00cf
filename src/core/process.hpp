// Process set-up for a front end of the tool, and its standard streams.
//
// start_process is the first thing a front end's main does: before any file
// is opened or anything written, so that the protections below hold for the
// whole run.
#pragma once

#include <ostream>
#include <streambuf>

namespace pdos {

// An output stream buffer over a descriptor it does not own. A write is
// completed whatever the descriptor's mode (see write_all). The first failed
// write is kept with its errno; from then on output is dropped and the
// stream goes bad, while the run that writes to it goes on to its end.
class fd_outbuf : public std::streambuf {
 public:
  explicit fd_outbuf(int fd);
  fd_outbuf(const fd_outbuf&) = delete;
  fd_outbuf& operator=(const fd_outbuf&) = delete;

  int fd() const { return fd_; }
  // The errno of the first failed write; 0 while every write went through.
  int error() const { return error_; }
  // Takes the stream as failed with err from now on.
  void fail(int err);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool put(const char* s, std::size_t n);

  int fd_;
  int error_ = 0;
  char buf_[8192];
};

// The errno of the failed write that put console in a bad state, when it
// is a stream over an fd_outbuf; EIO for any other stream.
int console_error(const std::ostream& console);

struct standard_streams {
  // Which of descriptors 0, 1 and 2 were closed when the process started;
  // they now hold /dev/null.
  bool was_closed[3] = {false, false, false};
  fd_outbuf out_buf{1};
  fd_outbuf err_buf{2};
  std::ostream out{&out_buf};  // the console: standard output
  std::ostream err{&err_buf};  // the diagnostics: standard error
};

// Sets the process up and returns its standard streams (made once, in
// static storage, so nothing is allocated for them):
// - descriptors 0 to 2 that are closed get /dev/null, so that no file the
//   run opens takes their number; a standard output that was closed counts
//   as failed (EBADF), although what goes to it lands in /dev/null;
// - SIGPIPE is ignored, so that a closed pipe on either end ends the run
//   with a status (the write fails with EPIPE), not by the signal;
// - SIGXFSZ is ignored, so that a write past the file-size limit fails with
//   EFBIG and ends as any other failed write.
// - a small reserve of memory is set aside and given back on the first
//   failed allocation, so that the failure can still be reported (the run
//   ends with status 2 and "out of memory"); when not even the reserve can
//   be had, the process ends with that status and message at once.
// SIGTERM, SIGINT and SIGHUP keep their action: a run killed by one ends
// with 128 + the signal's number, and the result file keeps every line
// written before.
standard_streams& start_process(const char* program);

}  // namespace pdos
