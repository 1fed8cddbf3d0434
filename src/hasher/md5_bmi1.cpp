// MD5 block functions and block MD5+CRC-32 for BMI1 processors: built with
// BMI1 and AVX so that the (not x) and y terms of F, G and I become ANDN and
// the carry-less CRC uses VEX encodings.
#include <cstring>

#include "hasher/crc32_fold.h"
#include "hasher/md5.h"
#include "hasher/md5_steps.h"
#include "hasher/md5crc.h"

void MD5Single_update_BMI1(uint32_t state[4], const void* data, uint64_t blocks) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; blocks; --blocks, p += 64) md5_compress_scalar(state, p);
}

void MD5Single_updateZero_BMI1(uint32_t state[4], uint64_t blocks) {
  uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
  for (; blocks; --blocks) {
    const uint32_t A0 = A, B0 = B, C0 = C, D0 = D;
#define STEP(fn, a, b, c, d, w, t, s) MD5_SCALAR_STEP(fn, a, b, c, d, 0u, t, s)
    MD5_FOR_EACH_STEP(STEP)
#undef STEP
    A += A0;
    B += B0;
    C += C0;
    D += D0;
  }
  state[0] = A;
  state[1] = B;
  state[2] = C;
  state[3] = D;
}

uint32_t MD5CRC_Calc_BMI1(const void* data, uint64_t length, uint64_t zeroPad, void* md5Out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t state[4] = {md5_initial_state[0], md5_initial_state[1], md5_initial_state[2], md5_initial_state[3]};
  __m128i fold[4];
  crc_fold_init(fold);
  uint64_t left = length;
  for (; left >= 64; left -= 64, p += 64) {
    crc_fold_step(fold, p);
    md5_compress_scalar(state, p);
  }
  md5_final_block(state, p, length, zeroPad);
  std::memcpy(md5Out, state, 16);
  return crc_zeroPad(crc_fold_finish(fold, p, static_cast<unsigned>(left)), zeroPad);
}
