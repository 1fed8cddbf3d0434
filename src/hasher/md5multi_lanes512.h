// Moving multi-buffer MD5 data in and out of 512-bit lanes (sixteen regions
// per vector). Needs AVX-512F only. Private to the hasher layer; static
// inline only, so per-processor sources can include it safely.
#pragma once
#include <immintrin.h>
#include <cstddef>
#include <cstdint>

// Message vector t gets word t of the block at ptrs[j] + offset in lane j:
// one 16x16 transpose of 32-bit words in four stages of shuffles (no gather).
// Always inlined: a call inside a block step would spill the step's vectors.
__attribute__((always_inline)) static inline void md5multi_load_message512(__m512i msg[16], const void* const* ptrs,
                                                                           size_t offset) {
  __m512i r[16];
  for (int j = 0; j < 16; ++j) r[j] = _mm512_loadu_si512(static_cast<const uint8_t*>(ptrs[j]) + offset);
  // Region pairs; 128-bit block q of low[k] holds words 4q, 4q+1 of both,
  // of high[k] words 4q+2, 4q+3.
  __m512i low[8], high[8];
  for (int k = 0; k < 8; ++k) {
    low[k] = _mm512_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
    high[k] = _mm512_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
  }
  // Region quads: block q of quad[j][m] holds word 4q+m of regions 4j..4j+3.
  __m512i quad[4][4];
  for (int j = 0; j < 4; ++j) {
    quad[j][0] = _mm512_unpacklo_epi64(low[2 * j], low[2 * j + 1]);
    quad[j][1] = _mm512_unpackhi_epi64(low[2 * j], low[2 * j + 1]);
    quad[j][2] = _mm512_unpacklo_epi64(high[2 * j], high[2 * j + 1]);
    quad[j][3] = _mm512_unpackhi_epi64(high[2 * j], high[2 * j + 1]);
  }
  for (int m = 0; m < 4; ++m) {
    // Pairs of quads: lower[p] holds blocks 0, 1 of quads 2p and 2p+1,
    // upper[p] their blocks 2, 3.
    __m512i lower[2], upper[2];
    for (int p = 0; p < 2; ++p) {
      lower[p] = _mm512_inserti64x4(quad[2 * p][m], _mm512_castsi512_si256(quad[2 * p + 1][m]), 1);
      upper[p] = _mm512_shuffle_i64x2(quad[2 * p][m], quad[2 * p + 1][m], 0xEE);
    }
    msg[m] = _mm512_shuffle_i64x2(lower[0], lower[1], 0x88);
    msg[4 + m] = _mm512_shuffle_i64x2(lower[0], lower[1], 0xDD);
    msg[8 + m] = _mm512_shuffle_i64x2(upper[0], upper[1], 0x88);
    msg[12 + m] = _mm512_shuffle_i64x2(upper[0], upper[1], 0xDD);
  }
}

// The word-major rows A, B, C, D to 16 digest bytes per lane, lane order.
static inline void md5multi_store_digests512(const __m512i rows[4], uint8_t* out) {
  const __m512i ab0 = _mm512_unpacklo_epi32(rows[0], rows[1]), ab1 = _mm512_unpackhi_epi32(rows[0], rows[1]);
  const __m512i cd0 = _mm512_unpacklo_epi32(rows[2], rows[3]), cd1 = _mm512_unpackhi_epi32(rows[2], rows[3]);
  // Block q of g[m] is the digest of lane 4q+m.
  const __m512i g0 = _mm512_unpacklo_epi64(ab0, cd0), g1 = _mm512_unpackhi_epi64(ab0, cd0);
  const __m512i g2 = _mm512_unpacklo_epi64(ab1, cd1), g3 = _mm512_unpackhi_epi64(ab1, cd1);
  const __m512i p0 = _mm512_inserti64x4(g0, _mm512_castsi512_si256(g1), 1);  // lanes 0, 4, 1, 5
  const __m512i p1 = _mm512_inserti64x4(g2, _mm512_castsi512_si256(g3), 1);  // lanes 2, 6, 3, 7
  const __m512i s0 = _mm512_shuffle_i64x2(g0, g1, 0xEE);                     // lanes 8, 12, 9, 13
  const __m512i s1 = _mm512_shuffle_i64x2(g2, g3, 0xEE);                     // lanes 10, 14, 11, 15
  _mm512_storeu_si512(out, _mm512_shuffle_i64x2(p0, p1, 0x88));
  _mm512_storeu_si512(out + 64, _mm512_shuffle_i64x2(p0, p1, 0xDD));
  _mm512_storeu_si512(out + 128, _mm512_shuffle_i64x2(s0, s1, 0x88));
  _mm512_storeu_si512(out + 192, _mm512_shuffle_i64x2(s0, s1, 0xDD));
}
