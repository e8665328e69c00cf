// Temporary files beside a result, renamed onto it once the run succeeded.
//
// Where the file system allows, the file has no name while it is written
// (O_TMPFILE): nothing is left whatever ends the process, SIGKILL too. It
// gets a short random name beside its target only at the commit, right
// before the rename. Elsewhere it is created under such a name at once. A
// named temporary file is removed on every signal that ends the process
// (once install_temp_cleanup has run): hang-up, interrupt, quit, abort,
// termination, the user and real-time signals, timers, CPU limit, ...
#pragma once

#include <sys/types.h>

#include <string>

namespace pdos {

struct temp_file {
  int fd = -1;       // not owned: the caller keeps it and closes it
  std::string dir;   // the folder it is in
  std::string path;  // its name now; empty while it has none
  int slot = -1;     // its place in the table of names to remove on a signal
};

// Sets the handlers that remove the named temporary files on the signals
// that end the process; a signal that is ignored, or has a handler
// already, keeps it.
void install_temp_cleanup();

// Creates a temporary file in dir with the permission bits mode, unnamed
// if the file system allows and unnamed is true. 0, or the errno.
int create_temp(temp_file& t, const std::string& dir, mode_t mode, bool unnamed = true);

// Gives an unnamed temporary file a short random name in its folder, as
// the rename needs; nothing for one that has a name. 0, or the errno.
int name_temp(temp_file& t);

// Renames the temporary file (named by name_temp) onto target: 0, or the
// errno. From then on it is the target and no longer removed.
int commit_temp(temp_file& t, const std::string& target);

// Removes the name of a temporary file, if it has one.
void remove_temp(temp_file& t);

}  // namespace pdos
