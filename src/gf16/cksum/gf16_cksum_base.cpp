/*
 * Copies a slice 8 bytes at a time while folding the same words into four checksum lanes, using
 * plain 64-bit arithmetic. On the way in the checksum starts at zero, and zero padding is folded
 * in with a single multiplication. On the way out the stored checksum is first divided by
 * x^blocks, so the shared copying loop ends at zero when data and checksum agree.
 */
#include "gf16/cksum/gf16_cksum_base.h"

#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"

namespace {

// Four lanes in one 64-bit word: times x, times a factor (shift-and-add).
inline uint64_t lanes4MulX(uint64_t h) {
  const uint64_t top = (h >> 15) & 0x0001000100010001ull;
  return ((h << 1) & 0xFFFEFFFEFFFEFFFEull) ^ (top * 0x100B);
}

uint64_t lanes4Mul(uint64_t h, uint16_t factor) {
  uint64_t r = 0;
  for (int bit = 15; bit >= 0; --bit) {
    r = lanes4MulX(r);
    if (factor & (1u << bit)) r ^= h;
  }
  return r;
}

size_t blocksOf(size_t bytes, size_t blockLen) {
  return (bytes + blockLen - 1) / blockLen;
}

// Gives x^-blocks, as x has order 65535: one block yields exponent 65534. Adding blocks / 65535
// makes up for the cast reducing modulo 65536, so 65536 blocks yield 65534 too.
uint16_t inverseFactor(size_t blocks) {
  return gf16_exp(static_cast<uint16_t>(~(blocks + blocks / 65535)));
}

// Copies len bytes and folds them in, 8 bytes per block. Only the tail bytes
// are read: the source may end right at a page end.
uint64_t copyAndFold(char* out, const char* in, size_t len, uint64_t h) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const uint64_t word = gf16_load_u64(in + i);
    gf16_store_u64(out + i, word);
    h = lanes4MulX(h) ^ word;
  }
  if (i < len) {
    uint64_t word = 0;
    std::memcpy(&word, in + i, len - i);
    std::memcpy(out + i, in + i, len - i);
    h = lanes4MulX(h) ^ word;
  }
  return h;
}

}  // namespace

extern "C" {

void gf16_cksum_copy_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen) {
  GF16_ASSERT(srcLen <= sliceLen);
  char* out = static_cast<char*>(dst);
  uint64_t h = copyAndFold(out, static_cast<const char*>(src), srcLen, 0);
  if (srcLen < sliceLen) {
    std::memset(out + srcLen, 0, sliceLen - srcLen);
    // When the padding ends inside the block already folded, as with srcLen 5 and sliceLen 6, the
    // subtraction wraps to -2 and the rounding brings it back to 0 blocks.
    const size_t zeroBlocks = blocksOf(sliceLen - blocksOf(srcLen, 8) * 8, 8);
    if (zeroBlocks) h = lanes4Mul(h, gf16_exp(static_cast<uint32_t>(zeroBlocks % 65535)));
  }
  gf16_store_u64(out + sliceLen, h);
}

int gf16_cksum_copy_check_generic(void* dst, const void* src, size_t len) {
  const char* in = static_cast<const char*>(src);
  const uint64_t h = lanes4Mul(gf16_load_u64(in + len), inverseFactor(blocksOf(len, 8)));
  return copyAndFold(static_cast<char*>(dst), in, len, h) == 0;
}
}
