# Per-processor members of the hashing layer.
par2_isa_sources(hasher ISA CLMUL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/crc32_clmul.cpp
  ${CMAKE_CURRENT_LIST_DIR}/md5crc_clmul.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hasher_input_clmul.cpp)
par2_isa_sources(hasher ISA BMI1 CLMUL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5_bmi1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hasher_input_bmi1.cpp)
par2_isa_sources(hasher ISA AVX512BW BMI2 CLMUL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5_avx512.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hasher_input_avx512.cpp)
# Multi-buffer MD5 back ends (the scalar and SSE2 ones are common code).
par2_isa_sources(hasher ISA AVX2 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5multi_avx2.cpp)
par2_isa_sources(hasher ISA XOP SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5multi_xop.cpp)
par2_isa_sources(hasher ISA AVX512VL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5multi_avx512vl.cpp)
par2_isa_sources(hasher ISA AVX512F SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5multi_avx512.cpp)
