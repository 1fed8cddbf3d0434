// Word access in the two-plane layout: plain code shared by both widths.
#include "gf16/shuffle/gf16_shuffle2x.h"

namespace {

// A block of `words` words: the low byte of word p at byte p, its high byte
// `words` bytes further.
uint16_t replaceWord(void* buf, size_t index, uint16_t newWord, size_t words) {
  uint8_t* low = static_cast<uint8_t*>(buf) + (index / words) * 2 * words + index % words;
  uint8_t* high = low + words;
  const uint16_t old = static_cast<uint16_t>(*low | (*high << 8));
  *low = static_cast<uint8_t>(newWord);
  *high = static_cast<uint8_t>(newWord >> 8);
  return old;
}

}  // namespace

uint16_t gf16_shuffle2x16_replace_word(void* buf, size_t index, uint16_t newWord) {
  return replaceWord(buf, index, newWord, 16);
}

uint16_t gf16_shuffle2x32_replace_word(void* buf, size_t index, uint16_t newWord) {
  return replaceWord(buf, index, newWord, 32);
}
