// The scratch folder of one fuzzing process: under /dev/shm where there is
// one (the files stay in memory), named after the target and the process,
// and removed when the process exits. Never destroyed, so that it is still
// there for the removal.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_support {

// The folder, made at the first call; later calls return it whatever their
// name.
inline const std::filesystem::path& scratch_folder(const char* name) {
  namespace fs = std::filesystem;
  static const fs::path* const dir = [name] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    auto* d = new fs::path(base / (std::string(name) + "-" + std::to_string(::getpid())));
    fs::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch_folder(""), ec);
    });
    return d;
  }();
  return *dir;
}

}  // namespace fuzz_support
