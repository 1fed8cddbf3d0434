// "BMI1+PCLMUL": two scalar MD5 chains whose and-not terms compile to ANDN,
// with the carry-less CRC-32 in VEX encodings and the fold finish inlined.
#include <cstring>

#include "hasher/hasher_input.h"
#include "hasher/hasher_input_fold.h"
#include "hasher/md5_steps.h"

namespace {

// Runs two scalar MD5 chains and the carry-less CRC fold over 64-byte chunks, through macros that
// the included body expands. The block chain and the CRC read the same chunk, while the file chain
// may read another, because a block need not start on a 64-byte boundary of the file. Taking a
// block result leaves the stored state unchanged, so the block reset has to follow it.
void foldStep(uint8_t* stored, const uint8_t* blockChunk) {
  __m128i f[4];
  hasher_fold_load(f, stored);
  crc_fold_step(f, blockChunk);
  hasher_fold_store(stored, f);
}

uint32_t foldFinish(uint8_t* stored, const uint8_t* tail, unsigned tailLen) {
  __m128i f[4];
  hasher_fold_load(f, stored);
  // tailLen must stay below 64: of 53 bytes, 48 are folded as three 16-byte pieces, then the last
  // five are shifted in.
  return crc_fold_finish(f, tail, tailLen);
}

}  // namespace

#define HASHER_CLASS HasherInput_BMI1
#define HASHER_INIT()                             \
  std::memcpy(blockState, md5_initial_state, 16); \
  std::memcpy(fileState, md5_initial_state, 16);  \
  hasher_fold_init(crcFold)
#define HASHER_STEP(F, B)                              \
  do {                                                 \
    foldStep(crcFold, B);                              \
    md5_compress2_scalar(blockState, fileState, B, F); \
  } while (0)
// Moves the file chain alone; blockState and crcFold keep their values.
#define HASHER_FILE_ONLY(F) md5_compress_scalar(fileState, F)
#define HASHER_BLOCK_RESULT(entry, tail, tailLen, zeroPad)                         \
  do {                                                                             \
    uint32_t digest[4];                                                            \
    std::memcpy(digest, blockState, 16);                                           \
    md5_final_block(digest, tail, blockBytes, zeroPad);                            \
    std::memcpy(entry, digest, 16);                                                \
    const uint32_t crc = crc_zeroPad(foldFinish(crcFold, tail, tailLen), zeroPad); \
    std::memcpy(entry + 16, &crc, 4);                                              \
  } while (0)
#define HASHER_BLOCK_RESET()                      \
  std::memcpy(blockState, md5_initial_state, 16); \
  hasher_fold_init(crcFold)
#define HASHER_FILE_STATE(words) std::memcpy(words, fileState, 16)

#include "hasher/hasher_input_impl.inc"
