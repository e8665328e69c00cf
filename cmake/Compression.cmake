# The decompression libraries behind compressed input, and the static
# library pdos_inflate (src/core/inflate.cpp) that uses them: ISA-L for gzip,
# libzstd, liblzma for xz, libbz2, and a thread for the decoder.
find_package(Threads REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(BZip2 REQUIRED)

find_path(ISAL_INCLUDE_DIR isa-l.h REQUIRED)
find_library(ISAL_LIBRARY isal REQUIRED)
find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
find_library(ZSTD_LIBRARY zstd REQUIRED)

add_library(pdos_inflate STATIC ${CMAKE_CURRENT_LIST_DIR}/../src/core/inflate.cpp)
target_include_directories(pdos_inflate PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
# Public, so that the tests can make their fixtures with the same libraries.
target_include_directories(pdos_inflate PUBLIC ${ISAL_INCLUDE_DIR} ${ZSTD_INCLUDE_DIR})
target_link_libraries(pdos_inflate PUBLIC ${ISAL_LIBRARY} ${ZSTD_LIBRARY} LibLZMA::LibLZMA
                                          BZip2::BZip2 Threads::Threads)
