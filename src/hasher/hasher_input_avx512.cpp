// "AVX512": the two-lane MD5 chains with three-input logic and lane-wise
// rotates, the fold step with three-input XORs and the fold finish with a
// byte-masked load of the last bytes.
#include <cstring>

#include "hasher/hasher_input.h"
#include "hasher/hasher_input_fold.h"
#include "hasher/hasher_input_lanes.h"
#include "hasher/md5_steps_sse.h"
#include "hasher/md5_steps_avx512.h"

namespace {

// Supplies the vector MD5 and carry-less CRC operations that the included body uses for the
// class's methods. A full step feeds one 64-byte block chunk to the fold state and to lane 0, and
// one file chunk to lane 2, so both chains advance together. The state lives in the object between
// steps, and a block reset must come between a block result and the next block's data.
void foldStep(uint8_t* stored, const uint8_t* blockChunk) {
  __m128i f[4];
  hasher_fold_load(f, stored);
  crc_fold_step_avx512(f, blockChunk);
  hasher_fold_store(stored, f);
}

uint32_t foldFinish(uint8_t* stored, const uint8_t* tail, unsigned tailLen) {
  __m128i f[4];
  hasher_fold_load(f, stored);
  // The finish works on a local copy and stores nothing back, so crcFold keeps its value until
  // HASHER_BLOCK_RESET.
  return crc_fold_finish_avx512(f, tail, tailLen);
}

void lanesStep(uint32_t lanes[4][4], const uint8_t* blockChunk, const uint8_t* fileChunk) {
  __m128i msg[8];
  md5_lanes_load(msg, blockChunk, fileChunk);
  __m128i state[4];
  md5_lanes_load_state(state, lanes);
  // The steps change these copies; state keeps the starting words, which MD5 adds back after the
  // last step.
  __m128i A = state[0], B = state[1], C = state[2], D = state[3];
  MD5_FOR_EACH_STEP(MD5_AVX512_STEP_LANES)
  state[0] = _mm_add_epi32(state[0], A);
  state[1] = _mm_add_epi32(state[1], B);
  state[2] = _mm_add_epi32(state[2], C);
  state[3] = _mm_add_epi32(state[3], D);
  md5_lanes_store_state(lanes, state);
}

}  // namespace

#define HASHER_CLASS HasherInput_AVX512
#define HASHER_INIT()          \
  hasher_lanes_init(md5Lanes); \
  hasher_fold_init(crcFold)
#define HASHER_STEP(F, B)      \
  do {                         \
    foldStep(crcFold, B);      \
    lanesStep(md5Lanes, B, F); \
  } while (0)
// Lane 0 advances over the file chunk as well, so its block value is lost until
// HASHER_BLOCK_RESET; the CRC fold is untouched.
#define HASHER_FILE_ONLY(F) lanesStep(md5Lanes, F, F)
#define HASHER_BLOCK_RESULT(entry, tail, tailLen, zeroPad)                         \
  do {                                                                             \
    uint32_t digest[4];                                                            \
    hasher_lanes_get(md5Lanes, 0, digest);                                         \
    md5_final_block(digest, tail, blockBytes, zeroPad);                            \
    std::memcpy(entry, digest, 16);                                                \
    const uint32_t crc = crc_zeroPad(foldFinish(crcFold, tail, tailLen), zeroPad); \
    std::memcpy(entry + 16, &crc, 4);                                              \
  } while (0)
#define HASHER_BLOCK_RESET()          \
  hasher_lanes_reset_block(md5Lanes); \
  hasher_fold_init(crcFold)
#define HASHER_FILE_STATE(words) hasher_lanes_get(md5Lanes, 2, words)

#include "hasher/hasher_input_impl.inc"
