// The decoder tests' input: three MiB of text shaped like a PDOS data
// block, fresh values on every run, and that text compressed in every
// format. Compressing it takes seconds (xz above all), so one process
// makes it for a whole CTest run: pdos_inflate_tests --write-compressed-text
// DIR writes the files, and the test processes read them from the folder
// named by PDOS_COMPRESSED_TEXT. Without that variable a process makes
// them itself, once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "source/inflate.hpp"

namespace pdos_test {

// The whole text.
const std::string& text();

// Compresses data with a command from standard input to standard output.
std::string compress_with(const std::string& command, std::string_view data);
// Compresses data with the command-line tool of the format.
std::string compress(pdos::compression c, std::string_view data);

// The whole text compressed as one stream.
const std::string& compressed(pdos::compression c);
// Three parts of the text: its first 1000 bytes, the MiB after them, and
// all from byte 1001000 on (inside that MiB); and their streams, each
// compressed on its own, one after another.
std::vector<std::string_view> text_parts();
const std::string& compressed_parts(pdos::compression c);
// The whole text as one xz stream of 64 KiB blocks, each with its sizes in
// its header, as a threaded encoder writes them.
const std::string& xz_blocks();

// Makes the text and all of the above into dir, for the processes that
// find it through PDOS_COMPRESSED_TEXT; the exit status of the program.
int write_compressed_text(const std::filesystem::path& dir);

}  // namespace pdos_test
