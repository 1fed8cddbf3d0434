// Block MD5 and CRC-32 with carry-less-multiply folding: the scalar MD5 and,
// for processors with slow three-operand additions, the NoLEA MD5.
#include "hasher/md5crc.h"

#include "hasher/crc32_fold.h"
#include "hasher/md5.h"
#include "hasher/md5_steps.h"

// Folds each 64-byte block into the CRC and compresses it into the MD5 state, in a function body
// shared by two members that differ only in the `compress` they pass. The body refers to data,
// length, zeroPad and md5Out by name, so a function using it must keep those parameter names.
// After the loop p points at the leftover, which both md5_final_block and crc_fold_finish receive;
// a length of 150 runs two blocks and leaves 22 bytes. Since left is then below 64, its cast to
// unsigned loses nothing.
#define MD5CRC_CLMUL_BODY(compress)                                                                             \
  const uint8_t* p = static_cast<const uint8_t*>(data);                                                         \
  uint32_t state[4] = {md5_initial_state[0], md5_initial_state[1], md5_initial_state[2], md5_initial_state[3]}; \
  __m128i fold[4];                                                                                              \
  crc_fold_init(fold);                                                                                          \
  uint64_t left = length;                                                                                       \
  for (; left >= 64; left -= 64, p += 64) {                                                                     \
    crc_fold_step(fold, p);                                                                                     \
    compress(state, p);                                                                                         \
  }                                                                                                             \
  md5_final_block(state, p, length, zeroPad);                                                                   \
  std::memcpy(md5Out, state, 16);                                                                               \
  return crc_zeroPad(crc_fold_finish(fold, p, static_cast<unsigned>(left)), zeroPad);

uint32_t MD5CRC_Calc_ClMul(const void* data, uint64_t length, uint64_t zeroPad,
                           void* md5Out){MD5CRC_CLMUL_BODY(md5_compress_scalar)}

uint32_t MD5CRC_Calc_NoLEA(const void* data, uint64_t length, uint64_t zeroPad, void* md5Out) {
  MD5CRC_CLMUL_BODY(md5_compress_nolea)
}
