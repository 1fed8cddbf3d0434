// Shared by the bit-plane ("xor") tests: the converter members of each
// vector width, and an independent model of the layout and of the packed
// buffers with their processing checksum, written from the definitions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_avx512.h"
#include "support/gf16_reference.h"

namespace xortest {

struct Member {
  const char* name;
  size_t vectorLen;  // V; blocks of 16 V bytes
  bool (*runs)();
  void (*prepare)(void*, const void*, size_t);
  void (*preparePacked)(void*, const void*, size_t, size_t, unsigned, unsigned, size_t);
  void (*preparePackedCksum)(void*, const void*, size_t, size_t, unsigned, unsigned, size_t);
  void (*preparePartial)(void*, const void*, size_t, size_t, unsigned, unsigned, size_t, size_t, size_t);
  void (*finishBlock)(void*);
  void (*finishCopyBlock)(void*, const void*);
  void (*finishCopyBlocku)(void*, const void*, size_t);
  void (*finish)(void*, size_t);
  void (*finishPacked)(void*, const void*, size_t, unsigned, unsigned, size_t);
  int (*finishPackedCksum)(void*, const void*, size_t, unsigned, unsigned, size_t);
  int (*finishPartial)(void*, void*, size_t, unsigned, unsigned, size_t, size_t, size_t);
  uint16_t (*replaceWord)(void*, size_t, uint16_t);
  unsigned interleave = 1;  // width of the interleave groups of packed inputs

  size_t block() const { return 16 * vectorLen; }
};

inline bool always() {
  return true;
}
// The emulated build runs the AVX2 and AVX-512 members on SIMDe.
inline bool hasAvx2() {
#ifdef PAR2_EMULATED_BUILD
  return true;
#else
  return __builtin_cpu_supports("avx2");
#endif
}
inline bool hasAvx512() {
#ifdef PAR2_EMULATED_BUILD
  return true;
#else
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
}

inline const std::vector<Member>& members() {
  static const std::vector<Member> list = {
      {"SSE2", 16, always, gf16_xor_prepare_sse2, gf16_xor_prepare_packed_sse2, gf16_xor_prepare_packed_cksum_sse2,
       gf16_xor_prepare_partial_packsum_sse2, gf16_xor_finish_block_sse2, gf16_xor_finish_copy_block_sse2,
       gf16_xor_finish_copy_blocku_sse2, gf16_xor_finish_sse2, gf16_xor_finish_packed_sse2,
       gf16_xor_finish_packed_cksum_sse2, gf16_xor_finish_partial_packsum_sse2, gf16_xor16_replace_word},
      {"AVX2", 32, hasAvx2, gf16_xor_prepare_avx2, gf16_xor_prepare_packed_avx2, gf16_xor_prepare_packed_cksum_avx2,
       gf16_xor_prepare_partial_packsum_avx2, gf16_xor_finish_block_avx2, gf16_xor_finish_copy_block_avx2,
       gf16_xor_finish_copy_blocku_avx2, gf16_xor_finish_avx2, gf16_xor_finish_packed_avx2,
       gf16_xor_finish_packed_cksum_avx2, gf16_xor_finish_partial_packsum_avx2, gf16_xor32_replace_word},
      {"AVX512", 64, hasAvx512, gf16_xor_prepare_avx512, gf16_xor_prepare_packed_avx512,
       gf16_xor_prepare_packed_cksum_avx512, gf16_xor_prepare_partial_packsum_avx512, gf16_xor_finish_block_avx512,
       gf16_xor_finish_copy_block_avx512, gf16_xor_finish_copy_blocku_avx512, gf16_xor_finish_avx512,
       gf16_xor_finish_packed_avx512, gf16_xor_finish_packed_cksum_avx512, gf16_xor_finish_partial_packsum_avx512,
       gf16_xor64_replace_word, 6},
  };
  return list;
}

inline uint16_t wordAt(const std::vector<uint8_t>& plain, size_t w) {
  const uint8_t lo = 2 * w < plain.size() ? plain[2 * w] : 0;
  const uint8_t hi = 2 * w + 1 < plain.size() ? plain[2 * w + 1] : 0;
  return static_cast<uint16_t>(lo | (hi << 8));
}

// The layout by its definition: plane k of a block holds bit 15-k of every
// word, word w at bit w%8 of byte w/8. Plain bytes past the end count as 0.
inline std::vector<uint8_t> toPlanes(const std::vector<uint8_t>& plain, size_t vectorLen, size_t blocks) {
  const size_t blockLen = 16 * vectorLen, words = 8 * vectorLen;
  std::vector<uint8_t> out(blocks * blockLen, 0);
  for (size_t b = 0; b < blocks; ++b)
    for (size_t w = 0; w < words; ++w) {
      const uint16_t word = wordAt(plain, b * words + w);
      for (unsigned k = 0; k < 16; ++k)
        if ((word >> (15 - k)) & 1) out[b * blockLen + k * vectorLen + w / 8] |= static_cast<uint8_t>(1u << (w % 8));
    }
  return out;
}

// The processing checksum of plain data zero-filled to sliceLen: V/2 lanes,
// K <- K*x ^ F per block, F lane l the XOR of the words w with w % (V/2) = l.
inline std::vector<uint16_t> checksumOf(const std::vector<uint8_t>& plain, size_t sliceLen, size_t vectorLen) {
  const size_t lanes = vectorLen / 2, blockWords = 8 * vectorLen;
  std::vector<uint16_t> k(lanes, 0);
  for (size_t b = 0; b < sliceLen / (16 * vectorLen); ++b) {
    for (auto& lane : k) lane = gf16ref::mul(lane, 2);
    for (size_t w = 0; w < blockWords; ++w) k[w % lanes] ^= wordAt(plain, b * blockWords + w);
  }
  return k;
}

// Byte offset of stream offset `at` of item `index` in a packed buffer of
// interleave 1 (chunk c of width L at c*chunkLen*items + index*L).
inline size_t packedOffset(size_t streamLen, size_t chunkLen, unsigned items, unsigned index, size_t at) {
  const size_t start = at / chunkLen * chunkLen;
  const size_t width = std::min(chunkLen, streamLen - start);
  return start * items + index * width + (at - start);
}

// The same in a packed input buffer whose items form interleave groups of
// `interleave` (the last one narrower): in chunk group c, group G starts at
// G*L, and block b of member k of a group of width m at (b*m + k)*blockLen.
inline size_t interleavedOffset(size_t streamLen, size_t chunkLen, unsigned items, unsigned index, size_t at,
                                size_t blockLen, unsigned interleave) {
  const size_t start = at / chunkLen * chunkLen;
  const size_t width = std::min(chunkLen, streamLen - start);
  const unsigned group = index / interleave * interleave;
  const unsigned members = index < items / interleave * interleave ? interleave : items % interleave;
  const size_t block = (at - start) / blockLen;
  return start * items + group * width + (block * members + index % interleave) * blockLen + (at - start) % blockLen;
}

// Writes what a packer must write for one input into `buffer`.
inline void expectedPacking(std::vector<uint8_t>& buffer, const std::vector<uint8_t>& plain, size_t sliceLen,
                            unsigned items, unsigned index, size_t chunkLen, bool checksum, size_t vectorLen,
                            unsigned interleave) {
  const size_t blockLen = 16 * vectorLen;
  const size_t streamLen = sliceLen + (checksum ? blockLen : 0);
  std::vector<uint8_t> stream = toPlanes(plain, vectorLen, sliceLen / blockLen);
  if (checksum) {
    const std::vector<uint16_t> k = checksumOf(plain, sliceLen, vectorLen);
    std::vector<uint8_t> kPlain(2 * k.size());
    std::memcpy(kPlain.data(), k.data(), kPlain.size());
    const std::vector<uint8_t> kBlock = toPlanes(kPlain, vectorLen, 1);
    stream.insert(stream.end(), kBlock.begin(), kBlock.end());
  }
  for (size_t at = 0; at < streamLen; ++at)
    buffer[interleavedOffset(streamLen, chunkLen, items, index, at, blockLen, interleave)] = stream[at];
}

// Writes an output (with its checksum block when asked) into a packed output
// buffer, whose items are never interleaved: what the multiplication leaves
// there for the plain words `plain`. The member's packer places it directly
// where its inputs are not interleaved either; otherwise the output is
// packed alone and moved into place.
inline void packAsOutput(const Member& m, uint8_t* buffer, const uint8_t* plain, size_t srcLen, size_t sliceLen,
                         unsigned items, unsigned item, size_t chunkLen, bool checksum = true) {
  auto pack = checksum ? m.preparePackedCksum : m.preparePacked;
  if (m.interleave == 1) {
    pack(buffer, plain, srcLen, sliceLen, items, item, chunkLen);
    return;
  }
  const size_t blockLen = m.block(), streamLen = sliceLen + (checksum ? blockLen : 0);
  std::vector<uint8_t> alone(streamLen + 64);
  uint8_t* stream = alone.data() + (64 - reinterpret_cast<uintptr_t>(alone.data()) % 64) % 64;
  pack(stream, plain, srcLen, sliceLen, 1, 0, streamLen);
  for (size_t at = 0; at < streamLen; at += blockLen)
    std::memcpy(buffer + packedOffset(streamLen, chunkLen, items, item, at), stream + at, blockLen);
}

}  // namespace xortest

#define SKIP_UNLESS_RUNS(member)                                                 \
  do {                                                                           \
    if (!(member).runs()) GTEST_SKIP() << (member).name << " does not run here"; \
  } while (0)
