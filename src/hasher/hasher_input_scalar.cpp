// "Scalar+Generic": two interleaved scalar MD5 chains and the slice-by-4 CRC.
#include <cstring>

#include "hasher/crc32.h"
#include "hasher/hasher_input.h"
#include "hasher/md5_steps.h"

// Plugs integer-only MD5 and table-driven CRC operations into the included method body. A full
// step carries the block's CRC and MD5 and the file's MD5 over 64 bytes each. The block result
// finishes copies with the remaining tail, so the block state must be reset before the next block.
#define HASHER_CLASS HasherInput_Scalar
// Expands to several statements, so it cannot be the body of an unbraced if.
#define HASHER_INIT()                             \
  std::memcpy(blockState, md5_initial_state, 16); \
  std::memcpy(fileState, md5_initial_state, 16);  \
  crcState = 0xFFFFFFFF
#define HASHER_STEP(F, B)                              \
  do {                                                 \
    crcState = crc32_slice4_chunk64(crcState, B);      \
    md5_compress2_scalar(blockState, fileState, B, F); \
  } while (0)
#define HASHER_FILE_ONLY(F) md5_compress_scalar(fileState, F)
// A 7-byte tail costs the CRC one word step and three byte steps. The final complement is made
// there, before crc_zeroPad, which takes a finished value.
#define HASHER_BLOCK_RESULT(entry, tail, tailLen, zeroPad)                                   \
  do {                                                                                       \
    uint32_t digest[4];                                                                      \
    std::memcpy(digest, blockState, 16);                                                     \
    md5_final_block(digest, tail, blockBytes, zeroPad);                                      \
    std::memcpy(entry, digest, 16);                                                          \
    const uint32_t crc = crc_zeroPad(crc32_slice4_finish(crcState, tail, tailLen), zeroPad); \
    std::memcpy(entry + 16, &crc, 4);                                                        \
  } while (0)
// fileState is left out because the whole-file MD5 runs on across blocks.
#define HASHER_BLOCK_RESET()                      \
  std::memcpy(blockState, md5_initial_state, 16); \
  crcState = 0xFFFFFFFF
#define HASHER_FILE_STATE(words) std::memcpy(words, fileState, 16)

#include "hasher/hasher_input_impl.inc"
