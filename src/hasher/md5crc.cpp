// Block MD5 and CRC-32 with the scalar MD5 and the slice-by-4 CRC.
#include "hasher/md5crc.h"

#include <cstring>

#include "hasher/crc32.h"
#include "hasher/md5.h"
#include "hasher/md5_steps.h"

// Each 64-byte block goes to the MD5 compression and then, word by word, to the CRC;
// md5_final_block must get p while it still points at the leftover, before the CRC loops advance
// it.
uint32_t MD5CRC_Calc_Scalar(const void* data, uint64_t length, uint64_t zeroPad, void* md5Out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t state[4] = {md5_initial_state[0], md5_initial_state[1], md5_initial_state[2], md5_initial_state[3]};
  uint32_t reg = 0xFFFFFFFF;
  uint64_t left = length;
  for (; left >= 64; left -= 64, p += 64) {
    md5_compress_scalar(state, p);
    for (int i = 0; i < 16; ++i) reg = crc32_slice4_word(reg, md5_load32(p + 4 * i));
  }
  md5_final_block(state, p, length, zeroPad);
  std::memcpy(md5Out, state, 16);
  // A leftover of 7 bytes takes one word, then three single bytes.
  for (; left >= 4; left -= 4, p += 4) reg = crc32_slice4_word(reg, md5_load32(p));
  for (; left; --left, ++p) reg = crc32_slice4_byte(reg, *p);
  return crc_zeroPad(~reg, zeroPad);
}
