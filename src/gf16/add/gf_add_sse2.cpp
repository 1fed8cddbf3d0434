// Multi-region adds with 16-byte vectors (SSE2, the common baseline).
#include <emmintrin.h>
#include <xmmintrin.h>

#include "gf16/add/gf_add.h"

namespace {

struct AddVector {
  using Vec = __m128i;
  static constexpr size_t kWidth = 16;
  static constexpr unsigned kPlainSources = 4;
  static Vec load(const char* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(char* p, Vec v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
  static Vec add(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  static Vec add(Vec a, Vec b, Vec c) { return _mm_xor_si128(_mm_xor_si128(a, b), c); }
  static void prefetch(const char* p) { _mm_prefetch(p, _MM_HINT_T1); }
  static void leave() {}
};

}  // namespace

#define GF_ADD_ISA sse2
#include "gf16/add/gf_add_impl.inc"

GF_ADD_PLAIN()
GF_ADD_PACKED(2, 1)
GF_ADD_PACKED(16, 1)
GF_ADD_PACKED(1, 6)
GF_ADD_PACKED(2, 3)
GF_ADD_PACKED(1, 2)
