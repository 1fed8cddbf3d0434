// Word access in the bit-plane layout: the sixteen bits of one word, one in
// each plane of its block.
#include <cstddef>
#include <cstdint>

#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_avx512.h"

namespace {

// Bit 15 of a word lies in plane 0, bit 0 in plane 15. With vectorLen 16 a block holds 128 words,
// so index 130 is word 2 of block 1: bit 2 of byte 256, then of every 16th byte after it.
uint16_t replaceWord(void* buf, size_t index, uint16_t newWord, size_t vectorLen) {
  const size_t wordsPerBlock = 8 * vectorLen;
  const size_t w = index % wordsPerBlock;
  uint8_t* byte = static_cast<uint8_t*>(buf) + index / wordsPerBlock * 16 * vectorLen + w / 8;
  const unsigned bit = w % 8;
  uint16_t old = 0;
  for (unsigned k = 0; k < 16; ++k, byte += vectorLen) {
    // The old bit must be read before the store below replaces it in the same byte.
    old = static_cast<uint16_t>(old | (((*byte >> bit) & 1u) << (15 - k)));
    const unsigned value = (newWord >> (15 - k)) & 1u;
    *byte = static_cast<uint8_t>((*byte & ~(1u << bit)) | (value << bit));
  }
  return old;
}

}  // namespace

uint16_t gf16_xor16_replace_word(void* buf, size_t index, uint16_t newWord) {
  return replaceWord(buf, index, newWord, 16);
}

uint16_t gf16_xor32_replace_word(void* buf, size_t index, uint16_t newWord) {
  return replaceWord(buf, index, newWord, 32);
}

uint16_t gf16_xor64_replace_word(void* buf, size_t index, uint16_t newWord) {
  return replaceWord(buf, index, newWord, 64);
}
