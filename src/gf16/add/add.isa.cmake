# Vector multi-region add kernels, one member per instruction set, all from
# gf_add_impl.inc. The SSE2 member is common code (below the baseline); the
# AVX-512 one runs on SIMDe in the emulated build.
par2_isa_sources(gf16 FLAGS -mavx2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf_add_avx2.cpp)
par2_isa_sources(gf16 FLAGS -mavx2 -mavx512f EMULATE SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf_add_avx512.cpp)
