// Bit-plane converters with 64-byte vectors (AVX-512): 1024-byte blocks of
// 16 planes of 64 bytes. Inputs are packed in interleave groups of six. The
// byte gathers work per 128-bit lane and a two-source quadword permute
// joins the lanes; bit masks come from byte sign masks and byte tests.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gf16_vector512.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_avx512.h"

namespace {

struct VectorOps : Vector512 {
  static constexpr size_t kBlock = 1024;

  static void store64(uint8_t* p, uint64_t mask) { std::memcpy(p, &mask, 8); }

  // The eight masks of bits 7 down to 0 of every byte of x, stored at
  // `at` of planes first..first+7.
  static void storeBitMasks(uint8_t* out, size_t first, size_t at, V x) {
    store64(out + 64 * first + at, _mm512_movepi8_mask(x));
    const uint8_t bits[6] = {0x40, 0x20, 0x10, 0x08, 0x04, 0x02};
    for (size_t k = 0; k < 6; ++k)
      store64(out + 64 * (first + 1 + k) + at, _mm512_test_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(bits[k]))));
    store64(out + 64 * (first + 7) + at, _mm512_movepi8_mask(_mm512_slli_epi16(x, 7)));
  }

  // Group j: words 64j..64j+63; high bytes give planes 0-7, low bytes
  // planes 8-15, eight bytes per plane at byte 8j.
  static void convertIn(uint8_t* out, const uint8_t* in, V& fold) {
    // Per lane: the low bytes of its 8 words, then their high bytes.
    const V split = _mm512_set4_epi32(0x0F0D0B09, 0x07050301, 0x0E0C0A08, 0x06040200);
    const V evenQuads = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const V oddQuads = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    V f = _mm512_setzero_si512();
    for (size_t j = 0; j < 8; ++j) {
      const V a = loadu(in + 128 * j), b = loadu(in + 128 * j + 64);
      f = _mm512_xor_si512(f, _mm512_xor_si512(a, b));
      const V sa = _mm512_shuffle_epi8(a, split), sb = _mm512_shuffle_epi8(b, split);
      const V high = _mm512_permutex2var_epi64(sa, oddQuads, sb);
      const V low = _mm512_permutex2var_epi64(sa, evenQuads, sb);
      storeBitMasks(out, 0, 8 * j, high);
      storeBitMasks(out, 8, 8 * j, low);
    }
    fold = f;
  }

  // g holds G(16q + position) in lane q: byte m of G(i) is byte i of plane
  // 15-m. Broadcasting a lane and testing bits 0-3, then 4-7, of its bytes
  // gives words 8i..8i+3 and 8i+4..8i+7 as 64-bit masks.
  static void wordsOfGroups(uint8_t* out, V g, size_t position) {
    const V low = _mm512_set_epi32(0x08080808, 0x08080808, 0x08080808, 0x08080808, 0x04040404, 0x04040404, 0x04040404,
                                   0x04040404, 0x02020202, 0x02020202, 0x02020202, 0x02020202, 0x01010101, 0x01010101,
                                   0x01010101, 0x01010101);
    const V high = _mm512_set_epi32(0x80808080, 0x80808080, 0x80808080, 0x80808080, 0x40404040, 0x40404040, 0x40404040,
                                    0x40404040, 0x20202020, 0x20202020, 0x20202020, 0x20202020, 0x10101010, 0x10101010,
                                    0x10101010, 0x10101010);
    const V lanes[4] = {_mm512_shuffle_i64x2(g, g, 0x00), _mm512_shuffle_i64x2(g, g, 0x55),
                        _mm512_shuffle_i64x2(g, g, 0xAA), _mm512_shuffle_i64x2(g, g, 0xFF)};
    for (size_t q = 0; q < 4; ++q) {
      const size_t i = 16 * q + position;
      store64(out + 16 * i, _mm512_test_epi8_mask(lanes[q], low));
      store64(out + 16 * i + 8, _mm512_test_epi8_mask(lanes[q], high));
    }
  }

  // The whole block is in registers before anything is written.
  static void convertOut(uint8_t* out, const uint8_t* blk) {
    V planes[16];
    for (size_t k = 0; k < 16; ++k) planes[k] = load(blk + 64 * k);
    for (size_t part = 0; part < 2; ++part) {  // byte positions 0-7, then 8-15 of each lane
      V pairs[8];                              // planes (15, 14), (13, 12), .., (1, 0)
      for (size_t s = 0; s < 8; ++s)
        pairs[s] = part ? _mm512_unpackhi_epi8(planes[15 - 2 * s], planes[14 - 2 * s])
                        : _mm512_unpacklo_epi8(planes[15 - 2 * s], planes[14 - 2 * s]);
      for (size_t half = 0; half < 2; ++half) {  // positions 0-3, then 4-7 of the part
        V runs[4];                               // planes 15..12, 11..8, 7..4, 3..0
        for (size_t t = 0; t < 4; ++t)
          runs[t] = half ? _mm512_unpackhi_epi16(pairs[2 * t], pairs[2 * t + 1])
                         : _mm512_unpacklo_epi16(pairs[2 * t], pairs[2 * t + 1]);
        for (size_t d = 0; d < 2; ++d) {  // positions 0-1, then 2-3 of the half
          const V upper = d ? _mm512_unpackhi_epi32(runs[0], runs[1]) : _mm512_unpacklo_epi32(runs[0], runs[1]);
          const V lower = d ? _mm512_unpackhi_epi32(runs[2], runs[3]) : _mm512_unpacklo_epi32(runs[2], runs[3]);
          const size_t position = 8 * part + 4 * half + 2 * d;
          wordsOfGroups(out, _mm512_unpacklo_epi64(upper, lower), position);
          wordsOfGroups(out, _mm512_unpackhi_epi64(upper, lower), position + 1);
        }
      }
    }
  }
};

}  // namespace

// Inputs alternate block by block in interleave groups of six.
#define XOR_LAYOUT_INTERLEAVE 6
#define XOR_LAYOUT_NAME(name) name##_avx512
#include "gf16/xor/gf16_xor_layout_impl.inc"
