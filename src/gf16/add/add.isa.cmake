# Vector multi-region add kernels, one member per instruction set, all from
# gf_add_impl.inc. The SSE2 member is common code (below the baseline).
par2_isa_sources(gf16 ISA AVX2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf_add_avx2.cpp)
par2_isa_sources(gf16 ISA AVX512F SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf_add_avx512.cpp)
