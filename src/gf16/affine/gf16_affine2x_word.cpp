// Word access in the affine2x layout: word i has its low byte at byte
// 16 * (i / 8) + i % 8 and its high byte 8 bytes further, whatever the block
// size of the method.
#include <cstdint>

#include "gf16/affine/gf16_affine.h"

extern "C" {

uint16_t gf16_affine2x_replace_word(void* buf, size_t index, uint16_t newWord) {
  uint8_t* low = static_cast<uint8_t*>(buf) + 16 * (index / 8) + (index % 8);
  const uint16_t old = static_cast<uint16_t>(low[0] | (low[8] << 8));
  low[0] = static_cast<uint8_t>(newWord);
  low[8] = static_cast<uint8_t>(newWord >> 8);
  return old;
}
}
