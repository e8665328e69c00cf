# The decompression libraries behind compressed input (src/core/inflate.cpp),
# as the interface target pdos_compression: ISA-L for gzip, libzstd, liblzma
# for xz, libbz2, and a thread for the decoder.
find_package(Threads REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(BZip2 REQUIRED)

find_path(ISAL_INCLUDE_DIR isa-l.h REQUIRED)
find_library(ISAL_LIBRARY isal REQUIRED)
find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
find_library(ZSTD_LIBRARY zstd REQUIRED)

add_library(pdos_compression INTERFACE)
# The tests make their fixtures with the same libraries.
target_include_directories(pdos_compression INTERFACE ${ISAL_INCLUDE_DIR} ${ZSTD_INCLUDE_DIR})
target_link_libraries(pdos_compression INTERFACE ${ISAL_LIBRARY} ${ZSTD_LIBRARY}
                                                 LibLZMA::LibLZMA BZip2::BZip2 Threads::Threads)
