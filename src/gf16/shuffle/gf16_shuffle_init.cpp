// The shuffle methods' reduction table and word access in their byte-plane
// layout: plain code shared by every width.
#include "gf16/shuffle/gf16_shuffle.h"

#include <cstdlib>
#include <cstring>

namespace {

uint16_t fieldProduct(uint32_t a, uint32_t b, uint32_t poly) {
  uint32_t product = 0;
  for (; b; b >>= 1) {
    if (b & 1) product ^= a;
    a <<= 1;
    if (a & 0x10000) a ^= poly;
  }
  return static_cast<uint16_t>(product);
}

}  // namespace

void* gf16_shuffle_init_x86(int poly) {
  if ((poly & ~0x1F) != 0x11000) return nullptr;
  void* table = nullptr;
  if (posix_memalign(&table, 64, kShuffleScratchBytes) != 0) return nullptr;
  uint8_t* entries = static_cast<uint8_t*>(table);
  std::memset(entries, 0, kShuffleNibbleTables);
  for (unsigned n = 0; n < 16; ++n) {
    uint32_t product = 0;
    for (unsigned bit = 0; bit < 4; ++bit)
      if (n & (1u << bit)) product ^= static_cast<uint32_t>(poly) << bit;
    entries[n] = static_cast<uint8_t>(product);
  }
  for (unsigned p = 0; p < 4; ++p)
    for (unsigned v = 0; v < 16; ++v) {
      uint8_t* entry = entries + kShuffleNibbleTables + kShuffleNibbleEntry * (16 * p + v);
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned k = 0; k < 16; ++k) {
          const uint16_t product = fieldProduct(v << (4 * p), k << (4 * j), static_cast<uint32_t>(poly));
          entry[32 * j + k] = static_cast<uint8_t>(product);
          entry[32 * j + 16 + k] = static_cast<uint8_t>(product >> 8);
        }
    }
  return table;
}

namespace {

// Swaps the word at plane position `position` of the block at `block` (high
// plane first, planes of planeLen bytes) for newWord; returns the old word.
uint16_t replacePlaneWord(uint8_t* block, size_t planeLen, size_t position, uint16_t newWord) {
  uint8_t* high = block + position;
  uint8_t* low = block + planeLen + position;
  const uint16_t old = static_cast<uint16_t>((*high << 8) | *low);
  *high = static_cast<uint8_t>(newWord >> 8);
  *low = static_cast<uint8_t>(newWord);
  return old;
}

}  // namespace

uint16_t gf16_shuffle16_replace_word(void* buf, size_t index, uint16_t newWord) {
  // 16 words per 32-byte block, in natural order in both planes.
  return replacePlaneWord(static_cast<uint8_t*>(buf) + (index >> 4) * 32, 16, index & 15, newWord);
}

uint16_t gf16_shuffle32_replace_word(void* buf, size_t index, uint16_t newWord) {
  // 32 words per 64-byte block; bits 3 and 4 of the word's index in its block
  // are exchanged to give its position in the two 32-byte planes.
  const size_t w = index & 31;
  const size_t position = (w & 7) | (((w >> 4) & 1) << 3) | (((w >> 3) & 1) << 4);
  return replacePlaneWord(static_cast<uint8_t*>(buf) + (index >> 5) * 64, 32, position, newWord);
}

uint16_t gf16_shuffle64_replace_word(void* buf, size_t index, uint16_t newWord) {
  // 64 words per 128-byte block; each 16-byte lane l of a plane holds words
  // 8l..8l+7 and then 32+8l..32+8l+7 of the block.
  const size_t w = index & 63;
  const size_t position = (w & 7) | (((w >> 5) & 1) << 3) | (((w >> 3) & 3) << 4);
  return replacePlaneWord(static_cast<uint8_t*>(buf) + (index >> 6) * 128, 64, position, newWord);
}
