# Point-multiply kernels, one instruction set each (chosen by setup_pmul).
par2_isa_sources(gf16 ISA CLMUL SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16pmul_pclmul.cpp)
par2_isa_sources(gf16 ISA AVX2 CLMUL SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16pmul_avx2.cpp)
par2_isa_sources(gf16 ISA VPCLMUL SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16pmul_vpclmul.cpp)
par2_isa_sources(gf16 ISA VPCLMUL GFNI SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16pmul_gfni.cpp)
