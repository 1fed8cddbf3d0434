// "SSE2+Generic": both MD5 chains in one set of SSE2 vectors (lane 0 the
// block chain, lane 2 the file chain) and the slice-by-4 CRC.
#include <cstring>

#include "hasher/crc32.h"
#include "hasher/hasher_input.h"
#include "hasher/hasher_input_lanes.h"
#include "hasher/md5_steps_sse.h"

namespace {

// Advances the block and file MD5 chains together, one 64-byte chunk each, and defines the macros
// picked up by the include at the end. Between chunks both chains rest in md5Lanes as plain words;
// a step loads them into vectors, compresses and stores them back. The CRC in crcState covers the
// block chunk only.
void lanesStep(uint32_t lanes[4][4], const uint8_t* blockChunk, const uint8_t* fileChunk) {
  __m128i state[4];
  md5_lanes_load_state(state, lanes);
  md5_lanes_compress_sse(state, blockChunk, fileChunk);
  md5_lanes_store_state(lanes, state);
}

}  // namespace

#define HASHER_CLASS HasherInput_SSE
#define HASHER_INIT()          \
  hasher_lanes_init(md5Lanes); \
  crcState = 0xFFFFFFFF
// The file chunk comes first here but second in lanesStep, so the arguments are swapped on
// purpose.
#define HASHER_STEP(F, B)                         \
  do {                                            \
    crcState = crc32_slice4_chunk64(crcState, B); \
    lanesStep(md5Lanes, B, F);                    \
  } while (0)
// Both lanes take the chunk; lane 0's result is overwritten or unused.
#define HASHER_FILE_ONLY(F) lanesStep(md5Lanes, F, F)
// Finishes a copy of lane 0, so md5Lanes itself stays untouched. The entry receives 20 bytes: the
// digest at 0 to 15, the CRC at 16 to 19.
#define HASHER_BLOCK_RESULT(entry, tail, tailLen, zeroPad)                                   \
  do {                                                                                       \
    uint32_t digest[4];                                                                      \
    hasher_lanes_get(md5Lanes, 0, digest);                                                   \
    md5_final_block(digest, tail, blockBytes, zeroPad);                                      \
    std::memcpy(entry, digest, 16);                                                          \
    const uint32_t crc = crc_zeroPad(crc32_slice4_finish(crcState, tail, tailLen), zeroPad); \
    std::memcpy(entry + 16, &crc, 4);                                                        \
  } while (0)
#define HASHER_BLOCK_RESET()          \
  hasher_lanes_reset_block(md5Lanes); \
  crcState = 0xFFFFFFFF
#define HASHER_FILE_STATE(words) hasher_lanes_get(md5Lanes, 2, words)

#include "hasher/hasher_input_impl.inc"
