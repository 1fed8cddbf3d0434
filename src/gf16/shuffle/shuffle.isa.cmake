# Nibble-shuffle multiply kernels and their layout converters, one member per
# vector width (gf16_shuffle_impl.inc); all of them also run on SIMDe in the
# emulated build, so a processor without their instructions still checks them.
# The SSSE3 member is held below the common SSE4.1 baseline.
par2_isa_sources(gf16 FLAGS -mssse3 -mno-sse4.1 EMULATE SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_ssse3.cpp)
par2_isa_sources(gf16 FLAGS -mavx EMULATE SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_avx.cpp)
par2_isa_sources(gf16 FLAGS -mavx2 EMULATE SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_avx2.cpp)
