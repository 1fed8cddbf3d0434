// Test-side models of the affine methods: the GF2P8AFFINEQB instruction as
// documented, the layouts of the six methods, and the packed buffers with
// their processing checksum, all written from plain words without the
// production code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_methods.h"
#include "support/gf16_reference.h"

#ifdef PAR2_EMULATED_BUILD
#define SKIP_WITHOUT_GFNI() \
  do {                      \
  } while (0)
#else
#define SKIP_WITHOUT_GFNI()                                                       \
  do {                                                                            \
    if (!__builtin_cpu_supports("gfni")) GTEST_SKIP() << "processor has no GFNI"; \
  } while (0)
#endif

namespace affinetest {

typedef std::vector<uint8_t> Bytes;

// GF2P8AFFINEQB with immediate 0 on one byte: result bit i is the parity of
// matrix byte 7 - i AND x.
inline uint8_t affineByte(uint64_t matrix, uint8_t x) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    const uint8_t row = static_cast<uint8_t>(matrix >> (8 * (7 - i)));
    if (__builtin_parity(row & x)) r |= static_cast<uint8_t>(1u << i);
  }
  return r;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The four matrices (LL, HH, LH, HL) of coefficient c from a table.
struct Matrices {
  uint64_t ll, hh, lh, hl;
};

inline Matrices coefficientMatrices(const uint8_t* table, uint16_t c) {
  Matrices m{0, 0, 0, 0};
  for (int p = 0; p < 4; ++p) {
    const uint8_t* slot = table + 128 * ((c >> (4 * p)) & 15) + 32 * p;
    m.ll ^= load64(slot);
    m.hh ^= load64(slot + 8);
    m.lh ^= load64(slot + 16);
    m.hl ^= load64(slot + 24);
  }
  return m;
}

// The product the matrices give for one word.
inline uint16_t applyMatrices(const Matrices& m, uint16_t w) {
  const uint8_t lo = static_cast<uint8_t>(w), hi = static_cast<uint8_t>(w >> 8);
  const uint8_t plo = affineByte(m.ll, lo) ^ affineByte(m.hl, hi);
  const uint8_t phi = affineByte(m.hh, hi) ^ affineByte(m.lh, lo);
  return static_cast<uint16_t>(plo | (phi << 8));
}

// ---- Layouts. A layout maps word w of a block to the positions of its low
// and high bytes within the block.
enum class Layout { Planes16, Planes32, Planes64, Affine2x };

struct Member {
  const char* name;
  Layout layout;
  size_t block;  // stride
  unsigned interleave;
  unsigned cksumLanes;
  bool needsAvx512 = false;  // its kernels and packers use AVX-512BW
};

inline const Member kAffineGfni = {"Affine (GFNI)", Layout::Planes16, 32, 3, 8};
inline const Member kAffineAvx2 = {"Affine (GFNI+AVX2)", Layout::Planes32, 64, 3, 16};
inline const Member kAffine2xGfni = {"Affine2x (GFNI)", Layout::Affine2x, 16, 6, 8};
inline const Member kAffine2xAvx2 = {"Affine2x (GFNI+AVX2)", Layout::Affine2x, 32, 6, 16};
inline const Member kAffineAvx512 = {"Affine (GFNI+AVX512)", Layout::Planes64, 128, 6, 32, true};
inline const Member kAffine2xAvx512 = {"Affine2x (GFNI+AVX512)", Layout::Affine2x, 64, 12, 32, true};

// Whether this test executable can call functions that use AVX-512BW: always
// in the emulated build, natively only on a processor that has it.
inline bool avx512Here() {
#ifdef PAR2_EMULATED_BUILD
  return true;
#else
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
}

inline bool runsHere(const Member& m) {
  return !m.needsAvx512 || avx512Here();
}

inline bool runsHere(Galois16Methods method) {
  return (method != GF16_AFFINE_AVX512 && method != GF16_AFFINE2X_AVX512) || avx512Here();
}

// Byte offsets within a block of word w's low and high bytes.
inline void bytePlaces(Layout layout, size_t block, size_t w, size_t& low, size_t& high) {
  switch (layout) {
    case Layout::Planes16:
      high = w;
      low = 16 + w;
      return;
    case Layout::Planes32: {
      const size_t p = (w & ~size_t(0x18)) | ((w & 8) << 1) | ((w & 16) >> 1);
      high = p;
      low = 32 + p;
      return;
    }
    case Layout::Planes64: {
      // Words 8i..8i+7 open 16-byte lane i of each plane, words 32+8i.. close it.
      const size_t p = (w & 7) | ((w >> 3) & 3) << 4 | ((w >> 5) & 1) << 3;
      high = p;
      low = 64 + p;
      return;
    }
    case Layout::Affine2x:
      low = 16 * (w / 8) + w % 8;
      high = low + 8;
      (void)block;
      return;
  }
}

// Plain words to the layout, the last block completed with zeros.
inline Bytes toLayout(const Member& m, const uint8_t* plain, size_t len) {
  const size_t blocks = (len + m.block - 1) / m.block;
  Bytes out(blocks * m.block, 0);
  for (size_t b = 0; b < blocks; ++b)
    for (size_t w = 0; w < m.block / 2; ++w) {
      const size_t at = b * m.block + 2 * w;
      size_t lo = 0, hi = 0;
      bytePlaces(m.layout, m.block, w, lo, hi);
      out[b * m.block + lo] = at < len ? plain[at] : 0;
      out[b * m.block + hi] = at + 1 < len ? plain[at + 1] : 0;
    }
  return out;
}

inline Bytes toPlain(const Member& m, const uint8_t* laid, size_t len) {
  Bytes out(len, 0);
  for (size_t b = 0; b < len / m.block; ++b)
    for (size_t w = 0; w < m.block / 2; ++w) {
      size_t lo = 0, hi = 0;
      bytePlaces(m.layout, m.block, w, lo, hi);
      out[b * m.block + 2 * w] = laid[b * m.block + lo];
      out[b * m.block + 2 * w + 1] = laid[b * m.block + hi];
    }
  return out;
}

inline uint16_t word(const uint8_t* p, size_t i) {
  return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

// The processing checksum of plain data zero-padded to `blocks` blocks:
// K <- K*x ^ F(block), F the XOR of the block's pieces of cksumLanes words.
inline std::vector<uint16_t> checksum(const Member& m, const uint8_t* plain, size_t len, size_t blocks) {
  std::vector<uint16_t> k(m.cksumLanes, 0);
  const size_t words = m.block / 2;
  for (size_t b = 0; b < blocks; ++b) {
    for (auto& lane : k) lane = gf16ref::mul(lane, 2);
    for (size_t w = 0; w < words; ++w) {
      const size_t at = b * m.block + 2 * w;
      const uint16_t v = static_cast<uint16_t>((at < len ? plain[at] : 0) | ((at + 1 < len ? plain[at + 1] : 0) << 8));
      k[w % m.cksumLanes] ^= v;
    }
  }
  return k;
}

// The checksum block in the layout: the lanes as the first words, zero after.
inline Bytes checksumBlock(const Member& m, const std::vector<uint16_t>& lanes) {
  Bytes plain(m.block, 0);
  for (size_t l = 0; l < lanes.size(); ++l) {
    plain[2 * l] = static_cast<uint8_t>(lanes[l]);
    plain[2 * l + 1] = static_cast<uint8_t>(lanes[l] >> 8);
  }
  return toLayout(m, plain.data(), m.block);
}

// Offset of stream block b of input i in a packed input buffer (interleave
// groups of m.interleave; interleave 1 for outputs).
inline size_t packedOffset(size_t block, size_t b, size_t streamLen, size_t chunkLen, unsigned packSize, unsigned index,
                           unsigned interleave) {
  const size_t offset = b * block;
  const size_t chunk = offset / chunkLen;
  const size_t len = std::min(chunkLen, streamLen - chunk * chunkLen);
  const unsigned first = index / interleave * interleave;
  const unsigned width = std::min(interleave, packSize - first);
  return chunk * chunkLen * packSize + first * len +
         ((offset - chunk * chunkLen) / block * width + (index - first)) * block;
}

// Writes input `index` into a packed buffer as the packers must: its blocks
// in the layout, zero blocks up to sliceLen, then (withChecksum) the
// checksum block. Outputs use the same stream with interleave 1.
inline void packModel(const Member& m, uint8_t* buffer, const uint8_t* plain, size_t len, size_t sliceLen,
                      unsigned packSize, unsigned index, size_t chunkLen, bool withChecksum, unsigned interleave) {
  const size_t blocks = sliceLen / m.block;
  const size_t streamLen = sliceLen + (withChecksum ? m.block : 0);
  const Bytes laid = toLayout(m, plain, len);
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* at = buffer + packedOffset(m.block, b, streamLen, chunkLen, packSize, index, interleave);
    if ((b + 1) * m.block <= laid.size())
      std::memcpy(at, laid.data() + b * m.block, m.block);
    else
      std::memset(at, 0, m.block);
  }
  if (withChecksum) {
    const Bytes block = checksumBlock(m, checksum(m, plain, len, blocks));
    std::memcpy(buffer + packedOffset(m.block, blocks, streamLen, chunkLen, packSize, index, interleave), block.data(),
                m.block);
  }
}

}  // namespace affinetest
