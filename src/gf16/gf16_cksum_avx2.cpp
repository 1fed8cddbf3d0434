// The checksummed copy with 32-byte blocks (16 lanes).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_cksum_base.h"
#include "gf16/gfmat_coeff.h"

namespace {

inline __m256i mulX(__m256i h) {
  const __m256i carry = _mm256_srai_epi16(h, 15);
  return _mm256_xor_si256(_mm256_slli_epi16(h, 1), _mm256_and_si256(carry, _mm256_set1_epi16(0x100B)));
}

__m256i mulFactor(__m256i h, uint16_t factor) {
  __m256i r = _mm256_setzero_si256();
  for(int bit = 15; bit >= 0; --bit) {
    r = mulX(r);
    if(factor & (1u << bit)) r = _mm256_xor_si256(r, h);
  }
  return r;
}

// Copies len bytes from in to out and folds them in, 32 bytes per block; the
// tail is read byte-exact so a source ending at a page end is safe.
__m256i copyAndFold(char* out, const char* in, size_t len, __m256i h) {
  size_t i = 0;
  for(; i + 32 <= len; i += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), block);
    h = _mm256_xor_si256(mulX(h), block);
  }
  if(i < len) {
    alignas(32) char tail[32] = {};
    std::memcpy(tail, in + i, len - i);
    std::memcpy(out + i, tail, len - i);
    h = _mm256_xor_si256(mulX(h), _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  return h;
}

}  // namespace

extern "C" {

void gf16_cksum_copy_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen) {
  char* out = static_cast<char*>(dst);
  __m256i h = copyAndFold(out, static_cast<const char*>(src), srcLen, _mm256_setzero_si256());
  if(srcLen < sliceLen) {
    std::memset(out + srcLen, 0, sliceLen - srcLen);
    const size_t zeroBlocks = (sliceLen - (srcLen + 31) / 32 * 32 + 31) / 32;
    if(zeroBlocks) h = mulFactor(h, gf16_exp(static_cast<uint32_t>(zeroBlocks % 65535)));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + sliceLen), h);
}

int gf16_cksum_copy_check_avx2(void* dst, const void* src, size_t len) {
  const char* in = static_cast<const char*>(src);
  const size_t blocks = (len + 31) / 32;
  __m256i h = mulFactor(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + len)),
                        gf16_exp(static_cast<uint16_t>(~(blocks + blocks / 65535))));
  h = copyAndFold(static_cast<char*>(dst), in, len, h);
  return _mm256_testz_si256(h, h);
}

}
