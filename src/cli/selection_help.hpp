// The help topic "selections" of pdos: the grammar, the orbital names and
// an example of each form.
#pragma once

namespace pdos::cli {

extern const char* const selection_help;

}  // namespace pdos::cli
