# The codec benchmark compares the packed-block codec with peer codecs:
# zlib, zstd, lz4 (high compression) and xz. Linked only into codec_bench.
if(TARGET codec_bench)
  find_package(ZLIB REQUIRED)
  find_library(QLPACK_ZSTD_LIB zstd REQUIRED)
  find_library(QLPACK_LZ4_LIB lz4 REQUIRED)
  find_library(QLPACK_LZMA_LIB lzma REQUIRED)
  target_link_libraries(codec_bench PRIVATE ZLIB::ZLIB ${QLPACK_ZSTD_LIB} ${QLPACK_LZ4_LIB}
                        ${QLPACK_LZMA_LIB})
  target_compile_definitions(codec_bench PRIVATE QLPACK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
