# Bit-plane converters and the generated-code multiply of "Xor-Jit (AVX2)".
par2_isa_sources(gf16 ISA AVX2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_xor_layout_avx2.cpp)
# Its generator builds its tables in a function-local static; without
# exceptions the guard needs no unwinding code, so the object defines no weak
# personality reference.
par2_isa_sources(gf16 ISA AVX2 FLAGS -fno-exceptions SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_xor_jit_avx2.cpp)
# "Xor-Jit (AVX512)": its bit-plane converters (also run on SIMDe in the
# emulated build) and the kernels that copy its programs into the page.
par2_isa_sources(gf16 ISA AVX512BW SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_xor_layout_avx512.cpp)
par2_isa_sources(gf16 ISA AVX512BW FLAGS -fno-exceptions SOURCES ${CMAKE_CURRENT_LIST_DIR}/gf16_xor_jit_avx512.cpp)
