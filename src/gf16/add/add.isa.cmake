# Vector multi-region add kernels.
par2_isa_sources(gf16 FLAGS -mavx2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf_add_avx2.cpp)
par2_isa_sources(gf16 FLAGS -mavx2 -mavx512f EMULATE SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf_add_avx512.cpp)
