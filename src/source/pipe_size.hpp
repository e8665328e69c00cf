// The room of a pipe. A pipe holds 64 KiB by default, and a reader that is
// faster than its writer then takes it 64 KiB at a time, waking the writer
// and waiting for it after each read; a larger pipe lets both sides work
// in long stretches.
#pragma once

#include <cstddef>

namespace pdos {

// The largest pipe an unprivileged process may ask for
// (/proc/sys/fs/pipe-max-size), 0 when it cannot be read.
std::size_t pipe_size_limit();

// When fd is a pipe or a FIFO that holds less than `want` bytes, asks the
// kernel to make it hold up to `want` (at most the system's limit), trying
// smaller sizes down to the present one when it refuses. Returns the room
// of the pipe afterwards, 0 when fd is not a pipe. Failing to enlarge it is
// no error: the pipe works as it is.
std::size_t enlarge_pipe(int fd, std::size_t want);

}  // namespace pdos
