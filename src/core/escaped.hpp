// Text from outside (file contents, names, the environment) made safe to
// show in a message.
#pragma once

#include <string>
#include <string_view>

namespace pdos {

// Bytes of text with every byte outside printable ASCII, and the backslash
// and the double quote, escaped, so that no file can drive the terminal.
std::string escaped(std::string_view bytes);

}  // namespace pdos
