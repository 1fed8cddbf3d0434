// Point multiply with VPCLMULQDQ and GFNI: 32 words per block. The carry-less
// products are as in the VPCLMUL kernel; the reduction term of the high half
// is applied with bit-matrix transforms of its low and high bytes.
#include <immintrin.h>

#include <cstdint>

#include "gf16/pmul/gf16pmul.h"
#include "gf16/pmul/gf16pmul_vpclmul_vector.inc"
#include "gf16/pmul/gf16pmul_impl.inc"

namespace {

// The reduction term of the high half H of a product: the linear map
// H -> q ^ q<<1 ^ q<<3 ^ q<<12 with q = H ^ H>>4 ^ H>>8 ^ H>>12 ^ H>>13.
constexpr uint16_t reductionTerm(uint32_t h) {
  const uint32_t q = (h ^ (h >> 4) ^ (h >> 8) ^ (h >> 12) ^ (h >> 13)) & 0xFFFF;
  return static_cast<uint16_t>(q ^ (q << 1) ^ (q << 3) ^ (q << 12));
}

// The 8x8 matrix mapping input byte inByte (0 low, 1 high) of H to output
// byte outByte of the term, in GF2P8AFFINEQB order: result bit i is the
// parity of matrix byte 7-i ANDed with the input.
constexpr uint64_t reductionMatrix(int inByte, int outByte) {
  uint64_t matrix = 0;
  for (int j = 0; j < 8; ++j) {
    const unsigned out = (reductionTerm(1u << (j + 8 * inByte)) >> (8 * outByte)) & 0xFF;
    for (int i = 0; i < 8; ++i)
      if ((out >> i) & 1) matrix |= uint64_t(1) << (8 * (7 - i) + j);
  }
  return matrix;
}

constexpr uint64_t kLowToLow = reductionMatrix(0, 0);
constexpr uint64_t kLowToHigh = reductionMatrix(0, 1);
constexpr uint64_t kHighToLow = reductionMatrix(1, 0);
constexpr uint64_t kHighToHigh = reductionMatrix(1, 1);

}  // namespace

extern "C" void gf16pmul_vpclgfni(void* dst, const void* src1, const void* src2, size_t len) {
  __m256i* out = static_cast<__m256i*>(dst);
  const __m256i* a = static_cast<const __m256i*>(src1);
  const __m256i* b = static_cast<const __m256i*>(src2);
  const __m256i byteMask = _mm256_set1_epi16(0xFF);
  const __m256i lowToLow = _mm256_set1_epi64x(static_cast<long long>(kLowToLow));
  const __m256i lowToHigh = _mm256_set1_epi64x(static_cast<long long>(kLowToHigh));
  const __m256i highToLow = _mm256_set1_epi64x(static_cast<long long>(kHighToLow));
  const __m256i highToHigh = _mm256_set1_epi64x(static_cast<long long>(kHighToHigh));
  for (size_t i = 0; i < len / 64; ++i) {
    __m256i low0, high0, low1, high1;
    productHalves(_mm256_load_si256(a + 2 * i), _mm256_load_si256(b + 2 * i), low0, high0);
    productHalves(_mm256_load_si256(a + 2 * i + 1), _mm256_load_si256(b + 2 * i + 1), low1, high1);
    // Bytes of the high halves of both vectors, per 128-bit lane.
    const __m256i highLowBytes =
        _mm256_packus_epi16(_mm256_and_si256(high0, byteMask), _mm256_and_si256(high1, byteMask));
    const __m256i highHighBytes = _mm256_packus_epi16(_mm256_srli_epi16(high0, 8), _mm256_srli_epi16(high1, 8));
    const __m256i termLow = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(highLowBytes, lowToLow, 0),
                                             _mm256_gf2p8affine_epi64_epi8(highHighBytes, highToLow, 0));
    const __m256i termHigh = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(highLowBytes, lowToHigh, 0),
                                              _mm256_gf2p8affine_epi64_epi8(highHighBytes, highToHigh, 0));
    // Interleaving undoes the per-lane packing: words of vector 0, then 1.
    _mm256_store_si256(out + 2 * i, _mm256_xor_si256(low0, _mm256_unpacklo_epi8(termLow, termHigh)));
    _mm256_store_si256(out + 2 * i + 1, _mm256_xor_si256(low1, _mm256_unpackhi_epi8(termLow, termHigh)));
  }
}
