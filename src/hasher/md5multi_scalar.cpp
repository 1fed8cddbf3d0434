// Multi-buffer MD5 in general-purpose registers: one region, or two whose
// chains are interleaved step by step so that both run in parallel. The
// state is region-major: region i's A, B, C, D are words 4i to 4i+3.
#include <cstring>

#include "hasher/md5_steps.h"
#include "hasher/md5multi_backends.h"

namespace {

void scalarReset(uint8_t* state, int regions) {
  const uint32_t initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (int r = 0; r < regions; ++r) std::memcpy(state + 16 * r, initial, 16);
}

void scalarBlock1(uint8_t* state, const void* const* blocks, size_t offset) {
  uint32_t words[4];
  std::memcpy(words, state, 16);
  md5_compress_scalar(words, static_cast<const uint8_t*>(blocks[0]) + offset);
  std::memcpy(state, words, 16);
}

void scalarBlock2(uint8_t* state, const void* const* blocks, size_t offset) {
  uint32_t first[4], second[4];
  std::memcpy(first, state, 16);
  std::memcpy(second, state + 16, 16);
  md5_compress2_scalar(first, second, static_cast<const uint8_t*>(blocks[0]) + offset,
                       static_cast<const uint8_t*>(blocks[1]) + offset);
  std::memcpy(state, first, 16);
  std::memcpy(state + 16, second, 16);
}

// Consecutive blocks: the scalar steps take their constants as immediates,
// so a run shares nothing.
template <void (*Block)(uint8_t*, const void* const*, size_t)>
void scalarRun(uint8_t* state, const void* const* blocks, size_t offset, size_t count) {
  for (; count; --count, offset += 64) Block(state, blocks, offset);
}

}  // namespace

#define MD5MULTI_CLASS MD5Multi_Scalar
#define MD5MULTI_REGIONS 1
#define MD5MULTI_TAIL_BLOCK(state, ptrs) scalarBlock1(state, ptrs, 0)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) scalarRun<scalarBlock1>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) scalarReset(state, 1)
#define MD5MULTI_GET(state, out) std::memcpy(out, state, 16)
#include "hasher/md5multi_impl.inc"

#define MD5MULTI_CLASS MD5Multi2_Scalar
#define MD5MULTI_REGIONS 2
#define MD5MULTI_TAIL_BLOCK(state, ptrs) scalarBlock2(state, ptrs, 0)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) scalarRun<scalarBlock2>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) scalarReset(state, 2)
#define MD5MULTI_GET(state, out) std::memcpy(out, state, 32)
#include "hasher/md5multi_impl.inc"
