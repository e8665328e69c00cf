// The words of pdos's messages: bytes escaped for the terminal, shell
// names, and the diagnostic of every ending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/escaped.hpp"  // escaped, for the messages that include this
#include "core/stop.hpp"

namespace pdos {

// A shell as pdos info names it: 3d, 4s; n=5,l=9 for an l beyond the
// letters (s to k).
std::string shell_name(std::int32_t n, std::int32_t l);

// "pdos: FILE:LINE: what" for a read failure, "pdos: what" otherwise.
std::string diagnostic(const run_stop& s);

}  // namespace pdos
