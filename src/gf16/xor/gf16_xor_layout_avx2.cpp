// Bit-plane converters with 32-byte vectors (AVX2): 512-byte blocks of 16
// planes of 32 bytes. The byte gathers work within 128-bit lanes and a
// quadword permute restores the word order across them; bit masks come
// from the byte sign-mask instruction as in the SSE2 member.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gf16_vector256.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/xor/gf16_xor.h"

namespace {

struct VectorOps : Vector256 {
  static constexpr size_t kBlock = 512;

  static void store32(uint8_t* p, int mask) {
    const uint32_t bits = static_cast<uint32_t>(mask);
    std::memcpy(p, &bits, 4);
  }

  // Group j: words 32j..32j+31; high bytes give planes 0-7, low bytes
  // planes 8-15, four bytes per plane at byte 4j.
  static void convertIn(uint8_t* out, const uint8_t* in, V& fold) {
    const V lowFirst = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14,
                                        1, 3, 5, 7, 9, 11, 13, 15);
    const V highFirst = _mm256_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13,
                                         15, 0, 2, 4, 6, 8, 10, 12, 14);
    V f = _mm256_setzero_si256();
    for (size_t j = 0; j < 8; ++j) {
      const V a = loadu(in + 64 * j), b = loadu(in + 64 * j + 32);
      f = _mm256_xor_si256(f, _mm256_xor_si256(a, b));
      // Per lane: a gives [low bytes | high bytes] of its 8 words, b [high | low].
      const V sa = _mm256_shuffle_epi8(a, lowFirst), sb = _mm256_shuffle_epi8(b, highFirst);
      V low = _mm256_permute4x64_epi64(_mm256_blend_epi32(sa, sb, 0xCC), 0xD8);
      V high = _mm256_permute4x64_epi64(_mm256_alignr_epi8(sb, sa, 8), 0xD8);
      for (size_t k = 0; k < 8; ++k) {
        store32(out + 32 * k + 4 * j, _mm256_movemask_epi8(high));
        store32(out + 32 * (k + 8) + 4 * j, _mm256_movemask_epi8(low));
        high = _mm256_add_epi8(high, high);
        low = _mm256_add_epi8(low, low);
      }
    }
    fold = f;
  }

  // x holds G(p) in its low lane and G(p+1) in its high lane. With the low
  // lane doubled, one sign mask gives words 8p+6 and 8p+7; shifts by 2, 4
  // and 6 give the pairs below.
  static void wordsOfPair(uint8_t* out, V x) {
    const V doubled = _mm256_add_epi8(x, x);
    const V first = _mm256_inserti128_si256(doubled, _mm256_castsi256_si128(x), 1);
    const V second = _mm256_permute2x128_si256(doubled, x, 0x31);
    for (int g = 0; g < 2; ++g) {
      const V y = g ? second : first;
      uint8_t* w = out + 16 * g;
      store32(w + 12, _mm256_movemask_epi8(y));
      store32(w + 8, _mm256_movemask_epi8(_mm256_slli_epi16(y, 2)));
      store32(w + 4, _mm256_movemask_epi8(_mm256_slli_epi16(y, 4)));
      store32(w + 0, _mm256_movemask_epi8(_mm256_slli_epi16(y, 6)));
    }
  }

  static __m128i load16(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

  // Halves of 16 byte positions. Lane 0 takes planes 15..8 and lane 1 planes
  // 7..0, so the in-lane interleaves build both runs of a position at once.
  static void convertOut(uint8_t* out, const uint8_t* blk) {
    for (size_t half = 0; half < 2; ++half) {
      V planes[8];
      for (size_t t = 0; t < 8; ++t)
        planes[t] = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(blk + 32 * (15 - t) + 16 * half)),
                                            load16(blk + 32 * (7 - t) + 16 * half), 1);
      for (size_t part = 0; part < 2; ++part) {  // positions 0-7, then 8-15 of the half
        V pairs[4];
        for (size_t s = 0; s < 4; ++s)
          pairs[s] = part ? _mm256_unpackhi_epi8(planes[2 * s], planes[2 * s + 1])
                          : _mm256_unpacklo_epi8(planes[2 * s], planes[2 * s + 1]);
        const V runs0 = _mm256_unpacklo_epi16(pairs[0], pairs[1]), runs1 = _mm256_unpackhi_epi16(pairs[0], pairs[1]);
        const V runs2 = _mm256_unpacklo_epi16(pairs[2], pairs[3]), runs3 = _mm256_unpackhi_epi16(pairs[2], pairs[3]);
        const V g[4] = {_mm256_unpacklo_epi32(runs0, runs2), _mm256_unpackhi_epi32(runs0, runs2),
                        _mm256_unpacklo_epi32(runs1, runs3), _mm256_unpackhi_epi32(runs1, runs3)};
        const size_t first = 16 * half + 8 * part;
        for (size_t n = 0; n < 4; ++n) wordsOfPair(out + 16 * (first + 2 * n), _mm256_permute4x64_epi64(g[n], 0xD8));
      }
    }
  }
};

}  // namespace

#define XOR_LAYOUT_NAME(name) name##_avx2
#include "gf16/xor/gf16_xor_layout_impl.inc"
