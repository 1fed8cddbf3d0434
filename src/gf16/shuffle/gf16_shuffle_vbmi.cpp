// "Shuffle (VBMI)": multiplies 128-byte blocks of the 512-bit shuffle layout
// by a coefficient with 64-entry byte permutes. A word w splits into w0 (bits
// 0-5), w1 (bits 6-9) and w2 (bits 10-15); w * c is the XOR of three table
// lookups, w0 * c, w1 * c * x^6 and w2 * c * x^10, each table split into its
// high and low bytes so that one VPERMB per plane and part does the lookup.
#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "gf16/gf16_vector512.h"
#include "gf16/shuffle/gf16_shuffle_vbmi.h"

namespace {

using VectorOps = Vector512;
using Vec = VectorOps::V;
constexpr size_t kVec = 64;
constexpr size_t kPlanesBlock = 2 * kVec;
constexpr unsigned kInterleave = 4;  // inputs per pass, the packed input buffer's interleave
constexpr int kFieldPolynomial = 0x1100B;

// Three-input bitwise operations by truth table (operands a, b, c).
constexpr int kXor3 = 0x96;       // a ^ b ^ c
constexpr int kSelectCBA = 0xD8;  // c ? b : a
constexpr int kSelectABC = 0xCA;  // a ? b : c

inline __m512i bytes(uint8_t b) {
  return _mm512_set1_epi8(static_cast<char>(b));
}

inline __m512i select(__m512i mask, __m512i ifSet, __m512i ifClear) {
  return _mm512_ternarylogic_epi32(mask, ifSet, ifClear, kSelectABC);
}

// The six lookup tables of one coefficient, each 64 byte entries.
struct Tables {
  __m512i t0hi, t0lo, t1hi, t1lo, t2hi, t2lo;
};

inline uint16_t timesX(uint16_t v) {
  return static_cast<uint16_t>((v << 1) ^ ((v & 0x8000) ? 0x100B : 0));
}

Tables buildTables(const void* scratch, uint16_t coef) {
  // P(e) = e * coef for e = 0..63: the XOR of coef * x^j over the bits j of e,
  // e's words 0..31 in `first` and 32..63 in `second`.
  uint16_t power = coef;
  __m512i first = _mm512_setzero_si512();
  const __mmask32 bitOfIndex[5] = {0xAAAAAAAAu, 0xCCCCCCCCu, 0xF0F0F0F0u, 0xFF00FF00u, 0xFFFF0000u};
  for (int j = 0; j < 5; ++j) {
    first =
        _mm512_xor_si512(first, _mm512_maskz_mov_epi16(bitOfIndex[j], _mm512_set1_epi16(static_cast<short>(power))));
    power = timesX(power);
  }
  const __m512i second = _mm512_xor_si512(first, _mm512_set1_epi16(static_cast<short>(power)));

  // T0: the high bytes (odd byte indices) and low bytes (even) of the pair.
  const __m512i oddBytes =
      _mm512_set_epi8(127, 125, 123, 121, 119, 117, 115, 113, 111, 109, 107, 105, 103, 101, 99, 97, 95, 93, 91, 89, 87,
                      85, 83, 81, 79, 77, 75, 73, 71, 69, 67, 65, 63, 61, 59, 57, 55, 53, 51, 49, 47, 45, 43, 41, 39,
                      37, 35, 33, 31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
  const __m512i evenBytes = _mm512_sub_epi8(oddBytes, bytes(1));
  Tables t;
  t.t0hi = _mm512_permutex2var_epi8(first, oddBytes, second);
  t.t0lo = _mm512_permutex2var_epi8(first, evenBytes, second);

  // Q = P * x^6: the six bits n pushed out of the high byte come back as
  // R(n) = n * x^16 reduced, read from the method's table.
  const char* table = static_cast<const char*>(scratch);
  const __m512i reduceHi = _mm512_load_si512(table);
  const __m512i reduceLo = _mm512_load_si512(table + kVec);
  const __m512i n6 = _mm512_srli_epi16(t.t0hi, 2);  // VPERMB reads bits 0-5 only
  const __m512i qHi = _mm512_xor_si512(select(bytes(0xC0), _mm512_slli_epi16(t.t0hi, 6), _mm512_srli_epi16(t.t0lo, 2)),
                                       _mm512_permutexvar_epi8(n6, reduceHi));
  const __m512i qLo = _mm512_xor_si512(_mm512_and_si512(_mm512_slli_epi16(t.t0lo, 6), bytes(0xC0)),
                                       _mm512_permutexvar_epi8(n6, reduceLo));

  // Z = Q * x^4 = P * x^10. For this field's polynomial the high byte of
  // R(n) is n << 4 when n < 16, so only the low byte needs a lookup.
  const __m512i n4 = _mm512_and_si512(_mm512_srli_epi16(qHi, 4), bytes(0x0F));
  const __m512i reduceLo16 = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(table + kVec)));
  t.t2lo =
      _mm512_xor_si512(_mm512_and_si512(_mm512_slli_epi16(qLo, 4), bytes(0xF0)), _mm512_shuffle_epi8(reduceLo16, n4));
  t.t2hi = _mm512_xor_si512(select(bytes(0xF0), _mm512_slli_epi16(qHi, 4), _mm512_srli_epi16(qLo, 4)),
                            _mm512_slli_epi16(n4, 4));

  // T1: entry e holds Q(4 * (e & 3) + (e >> 2)) (the middle index arrives
  // with its bit pairs swapped), its 16 entries in every 16-byte lane.
  const __m512i middleOrder =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  t.t1hi = _mm512_permutexvar_epi8(middleOrder, qHi);
  t.t1lo = _mm512_permutexvar_epi8(middleOrder, qLo);
  return t;
}

// The product planes of one block with high plane h and low plane l.
inline void multiplyBlock(const Tables& t, __m512i h, __m512i l, __m512i& outHigh, __m512i& outLow) {
  // Word bits 0-5 are the low plane's bits 0-5 (VPERMB ignores bits 6 and 7);
  // bits 10-15 the high plane's shifted down by two; the middle index takes
  // bits 8-9 from the high plane and bits 6-7 from the low plane, and the
  // stray bits 4-5 fall on T1's copies.
  const __m512i high = _mm512_srli_epi16(h, 2);
  const __m512i middle = _mm512_ternarylogic_epi32(_mm512_srli_epi16(l, 4), h, bytes(0x03), kSelectCBA);
  outHigh = _mm512_ternarylogic_epi32(_mm512_permutexvar_epi8(l, t.t0hi), _mm512_permutexvar_epi8(middle, t.t1hi),
                                      _mm512_permutexvar_epi8(high, t.t2hi), kXor3);
  outLow = _mm512_ternarylogic_epi32(_mm512_permutexvar_epi8(l, t.t0lo), _mm512_permutexvar_epi8(middle, t.t1lo),
                                     _mm512_permutexvar_epi8(high, t.t2lo), kXor3);
}

template <bool Add>
void multiplyRegion(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, const char* prefetch) {
  assert(len % kPlanesBlock == 0);
  if (len == 0) return;
  const Tables t = buildTables(scratch, coef);
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  for (size_t pos = 0; pos + kPlanesBlock <= len; pos += kPlanesBlock) {
    __m512i high, low;
    multiplyBlock(t, _mm512_load_si512(in + pos), _mm512_load_si512(in + pos + kVec), high, low);
    if (Add) {
      high = _mm512_xor_si512(high, _mm512_load_si512(out + pos));
      low = _mm512_xor_si512(low, _mm512_load_si512(out + pos + kVec));
    }
    _mm512_store_si512(out + pos, high);
    _mm512_store_si512(out + pos + kVec, low);
    // One line per block: a call covers len / 2 bytes from prefetch.
    if (prefetch) _mm_prefetch(prefetch + pos / 2, _MM_HINT_T1);
  }
  _mm256_zeroupper();
}

}  // namespace

#define SHUFFLE_MULTI_ENTRY(name) name##_vbmi
#include "gf16/shuffle/gf16_shuffle_multi.inc"

extern "C" {

void* gf16_shuffle_init_vbmi(int poly) {
  // The kernels build in this field's reduction (0x100B, and the x^12 term
  // behind the shortcut for four bits): any other polynomial would give
  // wrong products, so it gets no table.
  if (poly != kFieldPolynomial) return nullptr;
  void* table = nullptr;
  if (posix_memalign(&table, 64, kPlanesBlock) != 0) return nullptr;
  uint8_t* entries = static_cast<uint8_t*>(table);
  for (uint32_t k = 0; k < 64; ++k) {
    uint32_t v = k << 16;
    for (int bit = 21; bit >= 16; --bit)
      if (v & (uint32_t(1) << bit)) v ^= static_cast<uint32_t>(poly) << (bit - 16);
    entries[k] = static_cast<uint8_t>(v >> 8);
    entries[kVec + k] = static_cast<uint8_t>(v);
  }
  return table;
}

void gf16_shuffle_mul_vbmi(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  multiplyRegion<false>(scratch, dst, src, len, coef, nullptr);
}

void gf16_shuffle_muladd_vbmi(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  multiplyRegion<true>(scratch, dst, src, len, coef, nullptr);
}

void gf16_shuffle_muladd_prefetch_vbmi(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                       void*, const void* prefetch) {
  multiplyRegion<true>(scratch, dst, src, len, coef, static_cast<const char*>(prefetch));
}
}
