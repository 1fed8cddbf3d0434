# Vector multi-region add kernels.
par2_isa_sources(gf16 ISA AVX2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf_add_avx2.cpp)
