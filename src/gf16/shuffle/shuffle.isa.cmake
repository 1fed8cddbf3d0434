# Nibble-shuffle multiply kernels and their layout converters.
par2_isa_sources(gf16 FLAGS -mavx2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_avx2.cpp)
