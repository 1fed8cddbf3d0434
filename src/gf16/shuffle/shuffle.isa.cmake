# Nibble-shuffle multiply kernels and their layout converters, one member per
# vector width (gf16_shuffle_impl.inc); all of them also run on SIMDe in the
# emulated build, so a processor without their instructions still checks them.
par2_isa_sources(gf16 FLAGS -mavx2 EMULATE SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_avx2.cpp)
# The two-plane members (gf16_shuffle2x_impl.inc); like every member they
# also run on SIMDe in the emulated build.
par2_isa_sources(gf16 ISA AVX2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle2x_avx2.cpp)
par2_isa_sources(gf16 ISA AVX512BW EMULATE SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle2x_avx512.cpp)
