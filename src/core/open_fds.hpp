// The open descriptors of the process, as the files they lead to: a name
// that leads to one of them (/dev/stderr, /dev/fd/N, /proc/self/fd/N, or
// the file itself) is that descriptor's file.
#pragma once

#include <sys/stat.h>

namespace pdos {

// The lowest descriptor open for writing whose file is the one st
// describes (the same device and inode); -1 when there is none.
int writable_descriptor_of(const struct stat& st);

}  // namespace pdos
