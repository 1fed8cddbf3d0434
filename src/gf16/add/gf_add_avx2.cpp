// Multi-region adds with 32-byte vectors (AVX2).
#include <immintrin.h>

#include "gf16/add/gf_add.h"

namespace {

struct AddVector {
  using Vec = __m256i;
  static constexpr size_t kWidth = 32;
  static constexpr unsigned kPlainSources = 6;
  static Vec load(const char* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(char* p, Vec v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
  static Vec add(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  static Vec add(Vec a, Vec b, Vec c) { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }
  static void prefetch(const char* p) { _mm_prefetch(p, _MM_HINT_T1); }
  static void leave() { _mm256_zeroupper(); }
};

}  // namespace

#define GF_ADD_ISA avx2
#include "gf16/add/gf_add_impl.inc"

GF_ADD_PLAIN()
GF_ADD_PACKED(2, 1)
GF_ADD_PACKED(16, 1)
GF_ADD_PACKED(2, 3)
GF_ADD_PACKED(1, 2)
GF_ADD_PACKED(1, 6)
GF_ADD_PACKED(1, 1)
