// The help topic "selections" of pdos: the grammar, the orbital names and
// an example of each form.
#pragma once

#include <string>

namespace pdos::cli {

std::string selection_help();

}  // namespace pdos::cli
