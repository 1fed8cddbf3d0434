// Shared by the add kernel tests: the instruction set of each member, and
// whether this build and processor run it: natively where the processor has
// the set, always on SIMDe in the emulated build; the layout of packed chunk
// groups, and the checks of the plain and packed adds against a byte-wise
// XOR.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gf16/gf16_kernels.h"
#include "gf16/gf16_test_support.h"

namespace addtest {

enum class Isa { Sse2, Avx2, Avx512 };

inline bool runnable(Isa isa) {
#ifdef PAR2_EMULATED_BUILD
  (void)isa;
  return true;
#else
  switch (isa) {
    case Isa::Sse2:
      return true;
    case Isa::Avx2:
      return __builtin_cpu_supports("avx2");
    case Isa::Avx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
#endif
}

inline size_t widthOf(Isa isa) {
  return isa == Isa::Sse2 ? 16 : isa == Isa::Avx2 ? 32 : 64;
}

// Where byte p of input n lies in a chunk group packed for packSize inputs
// of len bytes each: interleave groups of `interleave` inputs (the last one
// narrower when packSize is not a multiple) whose blocks alternate.
inline size_t packedOffset(size_t block, unsigned interleave, unsigned packSize, size_t len, unsigned n, size_t p) {
  const unsigned group = n / interleave, member = n % interleave;
  const unsigned width = std::min(interleave, packSize - group * interleave);
  return static_cast<size_t>(group) * interleave * len + (p / block * width + member) * block + p % block;
}

// Every count of regions in `regionCounts`, every len and offset: add
// XORs each source into [offset, offset + len) of the destination and keeps
// the 64 bytes after it.
inline void expectPlainAddsWithOffsets(Galois16AddMultiFunc add, const std::vector<unsigned>& regionCounts,
                                       const std::vector<size_t>& lens, const std::vector<size_t>& offsets,
                                       size_t alignment, std::mt19937& rng) {
  using gf16test::AlignedBuffer;
  for (unsigned regions : regionCounts)
    for (size_t len : lens)
      for (size_t offset : offsets) {
        const size_t total = offset + len + 64;
        std::vector<AlignedBuffer> sources;
        std::vector<const void*> ptrs;
        for (unsigned r = 0; r < regions; ++r) {
          sources.emplace_back(total, alignment);
          gf16test::fillRandom(sources.back().get(), total, rng);
          ptrs.push_back(sources.back().get());
        }
        AlignedBuffer dst(total, alignment);
        gf16test::fillRandom(dst.get(), total, rng);
        std::vector<uint8_t> expected(dst.get(), dst.get() + total);
        for (size_t b = offset; b < offset + len; ++b)
          for (unsigned r = 0; r < regions; ++r) expected[b] ^= sources[r].get()[b];
        add(regions, offset, dst.get(), ptrs.data(), len);
        EXPECT_EQ(std::vector<uint8_t>(dst.get(), dst.get() + total), expected)
            << regions << " regions, len " << len << ", offset " << offset;
      }
}

// A packed member: its block and interleave, and both entries.
struct PackedEntries {
  size_t block;
  unsigned interleave;
  Galois16AddPackedFunc packed;
  Galois16AddPackPfFunc packpf;
};

// Chunk groups packed for each of packSizes inputs, every count of regions
// up to it, each len: both entries add the first `regions` inputs only
// (those past it hold poison), the prefetching one with and without a next
// input group.
inline void expectPackedAddsUpToRegions(const PackedEntries& m, const std::vector<unsigned>& packSizes,
                                        const std::vector<size_t>& lens, size_t alignment, std::mt19937& rng) {
  using gf16test::AlignedBuffer;
  for (unsigned pack : packSizes)
    for (unsigned regions = 0; regions <= pack; ++regions)
      for (size_t len : lens) {
        AlignedBuffer group(pack * len, alignment);
        gf16test::fillRandom(group.get(), pack * len, rng);
        AlignedBuffer dst(len, alignment), dstPf(len, alignment), pfArea(4 * len, alignment);
        gf16test::fillRandom(dst.get(), len, rng);
        std::memcpy(dstPf.get(), dst.get(), len);
        std::vector<uint8_t> expected(dst.get(), dst.get() + len);
        for (unsigned r = 0; r < regions; ++r)
          for (size_t b = 0; b < len; ++b)
            expected[b] ^= group.get()[packedOffset(m.block, m.interleave, pack, len, r, b)];
        m.packed(pack, regions, dst.get(), group.get(), len);
        m.packpf(pack, regions, dstPf.get(), group.get(), len, regions % 2 ? pfArea.get() : nullptr,
                 pfArea.get() + 2 * len);
        EXPECT_EQ(std::vector<uint8_t>(dst.get(), dst.get() + len), expected) << pack << "/" << regions;
        EXPECT_EQ(std::vector<uint8_t>(dstPf.get(), dstPf.get() + len), expected) << pack << "/" << regions;
      }
}

}  // namespace addtest

// Skips a test of members this build and processor cannot run.
#define SKIP_UNLESS_RUNNABLE(isa)                                                    \
  do {                                                                               \
    if (!addtest::runnable(isa)) GTEST_SKIP() << "processor lacks the instructions"; \
  } while (0)
