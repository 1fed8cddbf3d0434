# Nibble-shuffle multiply kernels and their layout converters, one member per
# vector width (gf16_shuffle_impl.inc); all of them also run on SIMDe in the
# emulated build, so a processor without their instructions still checks them.
# The SSSE3 member is held below the common SSE4.1 baseline.
par2_isa_sources(gf16 ISA SSSE3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_ssse3.cpp)
par2_isa_sources(gf16 ISA AVX SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_avx.cpp)
par2_isa_sources(gf16 ISA AVX2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_avx2.cpp)
par2_isa_sources(gf16 ISA AVX512BW SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_avx512.cpp)
# The two-plane members (gf16_shuffle2x_impl.inc).
par2_isa_sources(gf16 ISA AVX2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle2x_avx2.cpp)
par2_isa_sources(gf16 ISA AVX512BW SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle2x_avx512.cpp)
# "Shuffle (VBMI)": its byte-permute multiply kernels, and its packers on the
# shared body with interleave groups of four.
par2_isa_sources(gf16 ISA VBMI SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_vbmi.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/gf16_shuffle_pack_vbmi.cpp)
