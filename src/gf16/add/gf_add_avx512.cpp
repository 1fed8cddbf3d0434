// Multi-region adds with 64-byte vectors (AVX-512 foundation): three-way
// XORs with the ternary-logic instruction.
#include <immintrin.h>

#include "gf16/add/gf_add.h"

namespace {

struct AddVector {
  using Vec = __m512i;
  static constexpr size_t kWidth = 64;
  static constexpr unsigned kPlainSources = 6;
  static Vec load(const char* p) { return _mm512_load_si512(p); }
  static void store(char* p, Vec v) { _mm512_store_si512(p, v); }
  static Vec add(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  static Vec add(Vec a, Vec b, Vec c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
  static void prefetch(const char* p) { _mm_prefetch(p, _MM_HINT_T1); }
  static void leave() { _mm256_zeroupper(); }
};

}  // namespace

#define GF_ADD_ISA avx512
#include "gf16/add/gf_add_impl.inc"

GF_ADD_PLAIN()
GF_ADD_PACKED(2, 3)
GF_ADD_PACKED(2, 4)
GF_ADD_PACKED(2, 6)
GF_ADD_PACKED(1, 6)
GF_ADD_PACKED(16, 6)
GF_ADD_PACKED(1, 12)
GF_ADD_PACKED(1, 1)
GF_ADD_PACKED(1, 2)
GF_ADD_PACKED(1, 3)
GF_ADD_PACKED(2, 1)
GF_ADD_PACKED(2, 2)
