/*
 * Holds a portable and an SSE2 form of a slice copy that computes its checksum in the same pass,
 * with blocks of 8 and 16 bytes. The copy functions fold from zero and store the result behind the
 * slot; the check functions start from the stored value times x^-blocks, which cancels to zero
 * over intact data. A slice must be checked with the block size it was copied with, since the two
 * forms store checksums of different length.
 */
#include "gf16/gf16_cksum_base.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"

namespace {

// Four lanes in one 64-bit word: times x, times a factor (shift-and-add).
inline uint64_t lanes4MulX(uint64_t h) {
  // The mask on the shifted word drops bits that crossed over from the lane below; top * 0x100B
  // then reduces the lanes that overflowed, so 0x8000 becomes 0x100B.
  const uint64_t top = (h >> 15) & 0x0001000100010001ull;
  return ((h << 1) & 0xFFFEFFFEFFFEFFFEull) ^ (top * 0x100B);
}

uint64_t lanes4Mul(uint64_t h, uint16_t factor) {
  uint64_t r = 0;
  for(int bit = 15; bit >= 0; --bit) {
    // Horner's scheme: r is doubled before each factor bit is taken in, so factor 3 ends as h*x ^
    // h.
    r = lanes4MulX(r);
    if(factor & (1u << bit)) r ^= h;
  }
  return r;
}

inline __m128i lanes8MulX(__m128i h) {
  // The arithmetic shift spreads a lane's top bit to 0xFFFF or 0, which selects the reduction
  // constant. The addition doubles within 16 bits, so no bits cross lanes and no mask is needed.
  const __m128i carry = _mm_srai_epi16(h, 15);
  return _mm_xor_si128(_mm_add_epi16(h, h), _mm_and_si128(carry, _mm_set1_epi16(0x100B)));
}

__m128i lanes8Mul(__m128i h, uint16_t factor) {
  __m128i r = _mm_setzero_si128();
  for(int bit = 15; bit >= 0; --bit) {
    r = lanes8MulX(r);
    if(factor & (1u << bit)) r = _mm_xor_si128(r, h);
  }
  return r;
}

size_t blocksOf(size_t bytes, size_t blockLen) {
  return (bytes + blockLen - 1) / blockLen;
}

uint16_t inverseFactor(size_t blocks) {
  // The complement is 65535 - blocks, which is the exponent -blocks because x^65535 = 1. The added
  // quotient corrects for the cast, which wraps at 65536 instead of 65535.
  return gf16_exp(static_cast<uint16_t>(~(blocks + blocks / 65535)));
}

}  // namespace

extern "C" {

void gf16_cksum_copy_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen) {
  GF16_ASSERT(srcLen <= sliceLen);
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  uint64_t h = 0;
  size_t i = 0;
  for(; i + 8 <= srcLen; i += 8) {
    const uint64_t word = gf16_load_u64(in + i);
    gf16_store_u64(out + i, word);
    h = lanes4MulX(h) ^ word;
  }
  if(i < srcLen) {
    // Only the tail bytes are read: the source may end right at a page end.
    uint64_t word = 0;
    std::memcpy(&word, in + i, srcLen - i);
    std::memcpy(out + i, in + i, srcLen - i);
    h = lanes4MulX(h) ^ word;
  }
  if(srcLen < sliceLen) {
    std::memset(out + srcLen, 0, sliceLen - srcLen);
    // Folding a zero block just multiplies by x, so n padding blocks become one product with x^n.
    // With srcLen 10 and sliceLen 40, two blocks are already folded and (40 - 16) / 8 = 3 remain.
    const size_t zeroBlocks = blocksOf(sliceLen - blocksOf(srcLen, 8) * 8, 8);
    if(zeroBlocks) h = lanes4Mul(h, gf16_exp(static_cast<uint32_t>(zeroBlocks % 65535)));
  }
  gf16_store_u64(out + sliceLen, h);
}

int gf16_cksum_copy_check_generic(void* dst, const void* src, size_t len) {
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  // Each block folded below multiplies this start value by x once, so after the last one it is the
  // stored checksum again, XORed with the recomputed one.
  uint64_t h = lanes4Mul(gf16_load_u64(in + len), inverseFactor(blocksOf(len, 8)));
  size_t i = 0;
  for(; i + 8 <= len; i += 8) {
    const uint64_t word = gf16_load_u64(in + i);
    gf16_store_u64(out + i, word);
    h = lanes4MulX(h) ^ word;
  }
  if(i < len) {
    uint64_t word = 0;
    std::memcpy(&word, in + i, len - i);
    std::memcpy(out + i, in + i, len - i);
    h = lanes4MulX(h) ^ word;
  }
  return h == 0;
}

void gf16_cksum_copy_sse2(void* dst, const void* src, size_t srcLen, size_t sliceLen) {
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  __m128i h = _mm_setzero_si128();
  size_t i = 0;
  for(; i + 16 <= srcLen; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), block);
    h = _mm_xor_si128(lanes8MulX(h), block);
  }
  if(i < srcLen) {
    // The zero-filled buffer lets a full 16-byte load stand for the padded block without reading
    // beyond srcLen.
    alignas(16) char tail[16] = {};
    std::memcpy(tail, in + i, srcLen - i);
    std::memcpy(out + i, tail, srcLen - i);
    h = _mm_xor_si128(lanes8MulX(h), _mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  }
  if(srcLen < sliceLen) {
    std::memset(out + srcLen, 0, sliceLen - srcLen);
    // If the slot ends within the last folded block, the difference wraps below zero and the
    // rounding in blocksOf turns it into 0.
    const size_t zeroBlocks = blocksOf(sliceLen - blocksOf(srcLen, 16) * 16, 16);
    if(zeroBlocks) h = lanes8Mul(h, gf16_exp(static_cast<uint32_t>(zeroBlocks % 65535)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + sliceLen), h);
}

int gf16_cksum_copy_check_sse2(void* dst, const void* src, size_t len) {
  char* out = static_cast<char*>(dst);
  const char* in = static_cast<const char*>(src);
  __m128i h = lanes8Mul(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + len)), inverseFactor(blocksOf(len, 16)));
  size_t i = 0;
  for(; i + 16 <= len; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), block);
    h = _mm_xor_si128(lanes8MulX(h), block);
  }
  if(i < len) {
    alignas(16) char tail[16] = {};
    std::memcpy(tail, in + i, len - i);
    std::memcpy(out + i, tail, len - i);
    h = _mm_xor_si128(lanes8MulX(h), _mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  }
  // The data is already in dst at this point, whatever the result.
  return _mm_movemask_epi8(_mm_cmpeq_epi8(h, _mm_setzero_si128())) == 0xFFFF;
}

}
