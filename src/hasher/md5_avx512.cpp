// MD5 block functions and block MD5+CRC-32 for AVX-512 processors (F, VL,
// BW and BMI2), on 128-bit vectors only.
#include <cstring>

#include "hasher/md5.h"
#include "hasher/md5_steps_avx512.h"
#include "hasher/md5crc.h"

// Compresses MD5 blocks with the state held in vectors, converting from and to plain words only at
// entry and exit. The combined function feeds each 64-byte chunk to the CRC folding and to MD5 in
// one pass, then finishes both from the same leftover bytes.
void MD5Single_update_AVX512(uint32_t state[4], const void* data, uint64_t blocks) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  __m128i v[4];
  md5_avx512_load_state(v, state);
  for (; blocks; --blocks, p += 64) md5_compress_avx512(v, p);
  md5_avx512_store_state(state, v);
}

void MD5Single_updateZero_AVX512(uint32_t state[4], uint64_t blocks) {
  __m128i v[4];
  md5_avx512_load_state(v, state);
  for (; blocks; --blocks) {
    // The steps work on these copies, so v still holds the values to add back afterwards.
    __m128i A = v[0], B = v[1], C = v[2], D = v[3];
    MD5_FOR_EACH_STEP(MD5_AVX512_STEP_ZERO)
    v[0] = _mm_add_epi32(v[0], A);
    v[1] = _mm_add_epi32(v[1], B);
    v[2] = _mm_add_epi32(v[2], C);
    v[3] = _mm_add_epi32(v[3], D);
  }
  md5_avx512_store_state(state, v);
}

uint32_t MD5CRC_Calc_AVX512(const void* data, uint64_t length, uint64_t zeroPad, void* md5Out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  __m128i v[4];
  md5_avx512_load_state(v, md5_initial_state);
  __m128i fold[4];
  crc_fold_init(fold);
  uint64_t left = length;
  for (; left >= 64; left -= 64, p += 64) {
    crc_fold_step_avx512(fold, p);
    md5_compress_avx512(v, p);
  }
  uint32_t state[4];
  md5_avx512_store_state(state, v);
  // Here p points at the final length mod 64 bytes. The full length is passed because the digest
  // encodes it, while the CRC takes only the leftover count.
  md5_final_block(state, p, length, zeroPad);
  std::memcpy(md5Out, state, 16);
  return crc_zeroPad(crc_fold_finish_avx512(fold, p, static_cast<unsigned>(left)), zeroPad);
}
