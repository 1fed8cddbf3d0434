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
