// "Scalar+PCLMUL" and "SSE2+PCLMUL": the MD5 chains of the generic members
// with the CRC-32 carried as a carry-less-multiply fold state.
#include <cstring>

#include "hasher/crc32_clmul_finish.h"
#include "hasher/hasher_input.h"
#include "hasher/hasher_input_fold.h"
#include "hasher/hasher_input_lanes.h"
#include "hasher/md5_steps_sse.h"

namespace {

// Builds two streaming hashers that differ in how the MD5 chains are held: as separate scalar
// words, or as lanes of shared vectors. Both fold the block's chunks into crcFold and finish it
// through the shared crc32_clmulFinish. The common body is included once per class, so the first
// set of macros must be undefined before the second is defined.
void foldStep(uint8_t* stored, const uint8_t* blockChunk) {
  __m128i f[4];
  // These are aligned moves: stored must lie at a 16-byte boundary, which crcFold gets from its
  // alignas and the factory's allocation.
  hasher_fold_load(f, stored);
  crc_fold_step(f, blockChunk);
  hasher_fold_store(stored, f);
}

void lanesStep(uint32_t lanes[4][4], const uint8_t* blockChunk, const uint8_t* fileChunk) {
  __m128i state[4];
  md5_lanes_load_state(state, lanes);
  md5_lanes_compress_sse(state, blockChunk, fileChunk);
  md5_lanes_store_state(lanes, state);
}

}  // namespace

// Declares crc without braces of its own, so it belongs inside the caller's block. The finish
// overwrites crcFold when there is a tail, so HASHER_BLOCK_RESET must run before the next block.
// Padding is applied to the finished CRC: zeroPad 5, binary 101, costs two products.
#define HASHER_FOLD_RESULT(entry, tail, tailLen, zeroPad)                               \
  const uint32_t crc = crc_zeroPad(crc32_clmulFinish(crcFold, tail, tailLen), zeroPad); \
  std::memcpy(entry + 16, &crc, 4);

// ---- HasherInput_ClMulScalar
#define HASHER_CLASS HasherInput_ClMulScalar
#define HASHER_INIT()                             \
  std::memcpy(blockState, md5_initial_state, 16); \
  std::memcpy(fileState, md5_initial_state, 16);  \
  hasher_fold_init(crcFold)
#define HASHER_STEP(F, B)                              \
  do {                                                 \
    foldStep(crcFold, B);                              \
    md5_compress2_scalar(blockState, fileState, B, F); \
  } while (0)
#define HASHER_FILE_ONLY(F) md5_compress_scalar(fileState, F)
// Fills 20 bytes of entry: the digest at 0 to 15, the CRC at 16 to 19.
#define HASHER_BLOCK_RESULT(entry, tail, tailLen, zeroPad) \
  do {                                                     \
    uint32_t digest[4];                                    \
    std::memcpy(digest, blockState, 16);                   \
    md5_final_block(digest, tail, blockBytes, zeroPad);    \
    std::memcpy(entry, digest, 16);                        \
    HASHER_FOLD_RESULT(entry, tail, tailLen, zeroPad)      \
  } while (0)
#define HASHER_BLOCK_RESET()                      \
  std::memcpy(blockState, md5_initial_state, 16); \
  hasher_fold_init(crcFold)
#define HASHER_FILE_STATE(words) std::memcpy(words, fileState, 16)

#include "hasher/hasher_input_impl.inc"

#undef HASHER_CLASS
#undef HASHER_INIT
#undef HASHER_STEP
#undef HASHER_FILE_ONLY
#undef HASHER_BLOCK_RESULT
#undef HASHER_BLOCK_RESET
#undef HASHER_FILE_STATE

// ---- HasherInput_ClMulSSE
#define HASHER_CLASS HasherInput_ClMulSSE
#define HASHER_INIT()          \
  hasher_lanes_init(md5Lanes); \
  hasher_fold_init(crcFold)
#define HASHER_STEP(F, B)      \
  do {                         \
    foldStep(crcFold, B);      \
    lanesStep(md5Lanes, B, F); \
  } while (0)
// Both lanes take the file chunk, so lane 0 no longer holds the block's MD5: the block result must
// be taken before this, and the block reset must come after.
#define HASHER_FILE_ONLY(F) lanesStep(md5Lanes, F, F)
#define HASHER_BLOCK_RESULT(entry, tail, tailLen, zeroPad) \
  do {                                                     \
    uint32_t digest[4];                                    \
    hasher_lanes_get(md5Lanes, 0, digest);                 \
    md5_final_block(digest, tail, blockBytes, zeroPad);    \
    std::memcpy(entry, digest, 16);                        \
    HASHER_FOLD_RESULT(entry, tail, tailLen, zeroPad)      \
  } while (0)
// Restarts lane 0 only; a full hasher_lanes_init would drop the file MD5 gathered so far in lane
// 2.
#define HASHER_BLOCK_RESET()          \
  hasher_lanes_reset_block(md5Lanes); \
  hasher_fold_init(crcFold)
#define HASHER_FILE_STATE(words) hasher_lanes_get(md5Lanes, 2, words)

#include "hasher/hasher_input_impl.inc"
