// The checksummed copy with 64-byte blocks (32 lanes); the tail is moved with
// masked loads and stores of exactly its bytes.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_cksum_base.h"
#include "gf16/gfmat_coeff.h"

namespace {

inline __m512i mulX(__m512i h) {
  const __m512i carry = _mm512_srai_epi16(h, 15);
  return _mm512_xor_si512(_mm512_slli_epi16(h, 1), _mm512_and_si512(carry, _mm512_set1_epi16(0x100B)));
}

__m512i mulFactor(__m512i h, uint16_t factor) {
  __m512i r = _mm512_setzero_si512();
  for(int bit = 15; bit >= 0; --bit) {
    r = mulX(r);
    if(factor & (1u << bit)) r = _mm512_xor_si512(r, h);
  }
  return r;
}

__m512i copyAndFold(char* out, const char* in, size_t len, __m512i h) {
  size_t i = 0;
  for(; i + 64 <= len; i += 64) {
    const __m512i block = _mm512_loadu_si512(in + i);
    _mm512_storeu_si512(out + i, block);
    h = _mm512_xor_si512(mulX(h), block);
  }
  if(i < len) {
    const __mmask64 mask = (~uint64_t(0)) >> (64 - (len - i));
    const __m512i block = _mm512_maskz_loadu_epi8(mask, in + i);
    _mm512_mask_storeu_epi8(out + i, mask, block);
    h = _mm512_xor_si512(mulX(h), block);
  }
  return h;
}

}  // namespace

extern "C" {

void gf16_cksum_copy_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen) {
  char* out = static_cast<char*>(dst);
  __m512i h = copyAndFold(out, static_cast<const char*>(src), srcLen, _mm512_setzero_si512());
  if(srcLen < sliceLen) {
    std::memset(out + srcLen, 0, sliceLen - srcLen);
    const size_t zeroBlocks = (sliceLen - (srcLen + 63) / 64 * 64 + 63) / 64;
    if(zeroBlocks) h = mulFactor(h, gf16_exp(static_cast<uint32_t>(zeroBlocks % 65535)));
  }
  _mm512_storeu_si512(out + sliceLen, h);
}

int gf16_cksum_copy_check_avx512(void* dst, const void* src, size_t len) {
  const char* in = static_cast<const char*>(src);
  const size_t blocks = (len + 63) / 64;
  __m512i h = mulFactor(_mm512_loadu_si512(in + len), gf16_exp(static_cast<uint16_t>(~(blocks + blocks / 65535))));
  h = copyAndFold(static_cast<char*>(dst), in, len, h);
  return _mm512_test_epi64_mask(h, h) == 0;
}

}
