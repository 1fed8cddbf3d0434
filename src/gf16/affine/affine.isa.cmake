# GFNI affine multiply kernels: one member per vector width for both families
# (gf16_affine_kernels.inc). This processor may lack GFNI, so they also run on
# SIMDe in the emulated build.
par2_isa_sources(gf16 ISA GFNI SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_affine_gfni.cpp)
par2_isa_sources(gf16 ISA AVX2 GFNI SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_affine_gfni_avx2.cpp)
# Packing and the affine2x converters need only byte shuffles and run natively
# (gf16_affine_pack.inc); the 128-bit member is held below the SSE4.1 baseline.
par2_isa_sources(gf16 ISA SSSE3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_affine_pack_ssse3.cpp)
par2_isa_sources(gf16 ISA AVX2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_affine_pack_avx2.cpp)
# The 512-bit members: the kernels need GFNI with AVX-512BW, the packers
# AVX-512BW alone; neither runs on every processor, so both are emulated too.
par2_isa_sources(gf16 ISA AVX512BW GFNI SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_affine_gfni_avx512.cpp)
par2_isa_sources(gf16 ISA AVX512BW SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_affine_pack_avx512.cpp)
