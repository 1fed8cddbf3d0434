# Point-multiply kernels, one instruction set each (chosen by setup_pmul).
par2_isa_sources(gf16 FLAGS -mpclmul -mssse3 -msse4.1 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16pmul_pclmul.cpp)
par2_isa_sources(gf16 FLAGS -mavx2 -mpclmul SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16pmul_avx2.cpp)
par2_isa_sources(gf16 FLAGS -mavx2 -mpclmul -mvpclmulqdq SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16pmul_vpclmul.cpp)
par2_isa_sources(gf16 FLAGS -mavx2 -mpclmul -mvpclmulqdq -mgfni EMULATE
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16pmul_gfni.cpp)
