// Bit-plane converters with 16-byte vectors (SSE2): 256-byte blocks of 16
// planes of 16 bytes. Bit masks come from the byte sign-mask instruction:
// a 16-bit left shift by s < 8 brings bit 7-s of every byte to its top.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gf16_vector128.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/xor/gf16_xor.h"

namespace {

struct VectorOps : Vector128 {
  static constexpr size_t kBlock = 256;

  static void store16(uint8_t* p, int mask) {
    const uint16_t bits = static_cast<uint16_t>(mask);
    std::memcpy(p, &bits, 2);
  }

  // Group j: words 16j..16j+15; their high bytes give planes 0-7, their low
  // bytes planes 8-15, two bytes per plane at byte 2j.
  static void convertIn(uint8_t* out, const uint8_t* in, V& fold) {
    const V lowBytes = _mm_set1_epi16(0x00FF);
    V f = _mm_setzero_si128();
    for (size_t j = 0; j < 8; ++j) {
      const V a = loadu(in + 32 * j), b = loadu(in + 32 * j + 16);
      f = _mm_xor_si128(f, _mm_xor_si128(a, b));
      V high = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
      V low = _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes));
      for (size_t k = 0; k < 8; ++k) {
        store16(out + 16 * k + 2 * j, _mm_movemask_epi8(high));
        store16(out + 16 * (k + 8) + 2 * j, _mm_movemask_epi8(low));
        high = _mm_add_epi8(high, high);
        low = _mm_add_epi8(low, low);
      }
    }
    fold = f;
  }

  // The eight words of G(i) (byte m = byte i of plane 15-m): word 8i+j is
  // the mask of bit j of its sixteen bytes.
  static void wordsOf(uint8_t* out, V g) {
    uint8_t* w = out;
    store16(w + 14, _mm_movemask_epi8(g));
    store16(w + 12, _mm_movemask_epi8(_mm_add_epi8(g, g)));
    store16(w + 10, _mm_movemask_epi8(_mm_slli_epi16(g, 2)));
    store16(w + 8, _mm_movemask_epi8(_mm_slli_epi16(g, 3)));
    store16(w + 6, _mm_movemask_epi8(_mm_slli_epi16(g, 4)));
    store16(w + 4, _mm_movemask_epi8(_mm_slli_epi16(g, 5)));
    store16(w + 2, _mm_movemask_epi8(_mm_slli_epi16(g, 6)));
    store16(w + 0, _mm_movemask_epi8(_mm_slli_epi16(g, 7)));
  }

  // Halves of 8 byte positions: interleave the planes byte, word, dword and
  // qword-wise (higher plane first) so that each register is one G(i).
  static void convertOut(uint8_t* out, const uint8_t* blk) {
    for (size_t half = 0; half < 2; ++half) {
      V pairs[8];
      for (size_t t = 0; t < 8; ++t)
        pairs[t] =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(blk + 16 * (15 - 2 * t) + 8 * half)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blk + 16 * (14 - 2 * t) + 8 * half)));
      for (size_t quarter = 0; quarter < 2; ++quarter) {
        V runs[4];  // 4-byte runs of planes 15-12, 11-8, 7-4, 3-0
        for (size_t s = 0; s < 4; ++s)
          runs[s] = quarter ? _mm_unpackhi_epi16(pairs[2 * s], pairs[2 * s + 1])
                            : _mm_unpacklo_epi16(pairs[2 * s], pairs[2 * s + 1]);
        const V high01 = _mm_unpacklo_epi32(runs[0], runs[1]), high23 = _mm_unpackhi_epi32(runs[0], runs[1]);
        const V low01 = _mm_unpacklo_epi32(runs[2], runs[3]), low23 = _mm_unpackhi_epi32(runs[2], runs[3]);
        const size_t i = 8 * half + 4 * quarter;
        wordsOf(out + 16 * i, _mm_unpacklo_epi64(high01, low01));
        wordsOf(out + 16 * (i + 1), _mm_unpackhi_epi64(high01, low01));
        wordsOf(out + 16 * (i + 2), _mm_unpacklo_epi64(high23, low23));
        wordsOf(out + 16 * (i + 3), _mm_unpackhi_epi64(high23, low23));
      }
    }
  }
};

}  // namespace

#define XOR_LAYOUT_NAME(name) name##_sse2
#include "gf16/xor/gf16_xor_layout_impl.inc"
