// The main of pdos_inflate_tests. With --write-compressed-text DIR it only
// makes the text and its compressed forms in DIR, as the set-up of a CTest
// run whose test processes then share them (PDOS_COMPRESSED_TEXT=DIR).
#include <gtest/gtest.h>

#include <string_view>

#include "support/compressed_text.hpp"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--write-compressed-text") {
    return pdos_test::write_compressed_text(argv[2]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
