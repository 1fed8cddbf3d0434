# Checksummed-copy members for the vector methods' checksum widths.
par2_isa_sources(gf16 ISA AVX2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_cksum_avx2.cpp)
par2_isa_sources(gf16 ISA AVX512BW SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_cksum_avx512.cpp)
