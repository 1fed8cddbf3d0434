// Moving multi-buffer MD5 data in and out of 256-bit lanes (eight regions
// per vector). Needs AVX2. Private to the hasher layer; static inline only,
// so per-processor sources can include it safely.
#pragma once
#include <immintrin.h>
#include <cstddef>
#include <cstdint>

// Message vectors 8h to 8h + 7 get words 8h to 8h + 7 of the block at
// ptrs[j] + offset in lane j: one 8x8 transpose of 32-bit words, the 32-byte
// half h of the block.
// Always inlined: a call inside a block step would spill the step's vectors.
__attribute__((always_inline)) static inline void md5multi_load_message256(__m256i msg[16], const void* const* ptrs,
                                                                           size_t offset, int half) {
  __m256i r[8];
  for (int j = 0; j < 8; ++j)
    r[j] =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint8_t*>(ptrs[j]) + offset + 32 * half));
  // Pairs of regions: per 128-bit half, words (0, 1) / (4, 5) in low, (2, 3) / (6, 7) in high.
  __m256i low[4], high[4];
  for (int p = 0; p < 4; ++p) {
    low[p] = _mm256_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
    high[p] = _mm256_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
  }
  // Groups of four regions: quad[g][u] holds word u in its low half and
  // word u + 4 in its high half.
  __m256i quad[2][4];
  for (int g = 0; g < 2; ++g) {
    quad[g][0] = _mm256_unpacklo_epi64(low[2 * g], low[2 * g + 1]);
    quad[g][1] = _mm256_unpackhi_epi64(low[2 * g], low[2 * g + 1]);
    quad[g][2] = _mm256_unpacklo_epi64(high[2 * g], high[2 * g + 1]);
    quad[g][3] = _mm256_unpackhi_epi64(high[2 * g], high[2 * g + 1]);
  }
  for (int u = 0; u < 4; ++u) {
    msg[8 * half + u] = _mm256_inserti128_si256(quad[0][u], _mm256_castsi256_si128(quad[1][u]), 1);
    msg[8 * half + u + 4] = _mm256_permute2x128_si256(quad[0][u], quad[1][u], 0x31);
  }
}

// The word-major rows A, B, C, D to 16 digest bytes per lane, lane order.
static inline void md5multi_store_digests256(const __m256i rows[4], uint8_t* out) {
  const __m256i ab0 = _mm256_unpacklo_epi32(rows[0], rows[1]), ab1 = _mm256_unpackhi_epi32(rows[0], rows[1]);
  const __m256i cd0 = _mm256_unpacklo_epi32(rows[2], rows[3]), cd1 = _mm256_unpackhi_epi32(rows[2], rows[3]);
  // lane pairs (0, 4), (1, 5), (2, 6), (3, 7)
  const __m256i g0 = _mm256_unpacklo_epi64(ab0, cd0), g1 = _mm256_unpackhi_epi64(ab0, cd0);
  const __m256i g2 = _mm256_unpacklo_epi64(ab1, cd1), g3 = _mm256_unpackhi_epi64(ab1, cd1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_inserti128_si256(g0, _mm256_castsi256_si128(g1), 1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_inserti128_si256(g2, _mm256_castsi256_si128(g3), 1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(g0, g1, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_permute2x128_si256(g2, g3, 0x31));
}
