# Per-processor members of the hashing layer.
set(PAR2_HASHER_CLMUL_FLAGS -mpclmul -mssse3 -msse4.1)
par2_isa_sources(hasher FLAGS ${PAR2_HASHER_CLMUL_FLAGS} SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/crc32_clmul.cpp
  ${CMAKE_CURRENT_LIST_DIR}/md5crc_clmul.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hasher_input_clmul.cpp)
par2_isa_sources(hasher FLAGS -mavx -mbmi ${PAR2_HASHER_CLMUL_FLAGS} SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5_bmi1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hasher_input_bmi1.cpp)
par2_isa_sources(hasher FLAGS -mavx2 -mavx512f -mavx512vl -mavx512bw -mbmi2 ${PAR2_HASHER_CLMUL_FLAGS}
  EMULATE SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5_avx512.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hasher_input_avx512.cpp)
# Multi-buffer MD5 back ends (the scalar and SSE2 ones are common code).
par2_isa_sources(hasher FLAGS -mavx2 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5multi_avx2.cpp)
par2_isa_sources(hasher FLAGS -mavx -mxop EMULATE SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5multi_xop.cpp)
par2_isa_sources(hasher FLAGS -mavx2 -mavx512f -mavx512vl EMULATE SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5multi_avx512vl.cpp)
par2_isa_sources(hasher FLAGS -mavx512f EMULATE SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5multi_avx512.cpp)
