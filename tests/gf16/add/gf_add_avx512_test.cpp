// The AVX-512 multi-region adds against a byte-wise XOR: source counts around
// the six (plain) and twelve (packed) per pass, offsets, chunk groups in
// interleave groups of three whose last group is narrower, read only up to
// regions; and, in the emulated build, the lines they prefetch.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "gf16/add/gf_add.h"
#include "add_support.h"

#ifdef PAR2_EMULATED_BUILD
#include "emu/include/par2_prefetch_hook.h"
#endif

namespace {

using gf16test::AlignedBuffer;

TEST(AddMultiAvx512, PlainRegionsWithOffsets) {
  SKIP_UNLESS_RUNNABLE(addtest::Isa::Avx512);
  std::mt19937 rng(1);
  for (unsigned regions : {0u, 1u, 5u, 6u, 7u, 12u, 13u})
    for (size_t len : {size_t(0), size_t(64), size_t(128), size_t(192), size_t(1024)})
      for (size_t offset : {size_t(0), size_t(128)}) {
        const size_t total = offset + len + 64;
        std::vector<AlignedBuffer> sources;
        std::vector<const void*> ptrs;
        for (unsigned r = 0; r < regions; ++r) {
          sources.emplace_back(total, 64);
          gf16test::fillRandom(sources.back().get(), total, rng);
          ptrs.push_back(sources.back().get());
        }
        AlignedBuffer dst(total, 64);
        gf16test::fillRandom(dst.get(), total, rng);
        std::vector<uint8_t> expected(dst.get(), dst.get() + total);
        for (size_t b = offset; b < offset + len; ++b)
          for (unsigned r = 0; r < regions; ++r) expected[b] ^= sources[r].get()[b];
        gf_add_multi_avx512(regions, offset, dst.get(), ptrs.data(), len);
        EXPECT_EQ(std::vector<uint8_t>(dst.get(), dst.get() + total), expected)
            << regions << " regions, len " << len << ", offset " << offset;
      }
}

// Block b of input i of a chunk group: group g = i / 3 at 3g * len, member k
// of a group of m at (b * m + k) * 128 from its start.
size_t blockOffset(unsigned pack, size_t len, unsigned i, size_t b) {
  const unsigned g = i / 3, k = i % 3, m = std::min(3u, pack - 3 * g);
  return 3 * g * len + (b * m + k) * 128;
}

TEST(AddMultiAvx512, PackedInputsUpToRegions) {
  SKIP_UNLESS_RUNNABLE(addtest::Isa::Avx512);
  std::mt19937 rng(2);
  for (unsigned pack : {1u, 2u, 4u, 5u, 8u, 13u, 14u, 25u})
    for (unsigned regions = 0; regions <= pack; ++regions)
      for (size_t len : {size_t(128), size_t(384)}) {
        // Inputs past `regions` hold poison that must not reach the sum.
        AlignedBuffer group(pack * len, 64);
        gf16test::fillRandom(group.get(), pack * len, rng);
        AlignedBuffer dst(len, 64), dstPf(len, 64), pfArea(4 * len, 64);
        gf16test::fillRandom(dst.get(), len, rng);
        std::memcpy(dstPf.get(), dst.get(), len);
        std::vector<uint8_t> expected(dst.get(), dst.get() + len);
        for (unsigned r = 0; r < regions; ++r)
          for (size_t b = 0; b < len / 128; ++b)
            for (size_t i = 0; i < 128; ++i) expected[b * 128 + i] ^= group.get()[blockOffset(pack, len, r, b) + i];
        gf_add_multi_packed_v2i3_avx512(pack, regions, dst.get(), group.get(), len);
        gf_add_multi_packpf_v2i3_avx512(pack, regions, dstPf.get(), group.get(), len,
                                        regions % 2 ? pfArea.get() : nullptr, pfArea.get() + 2 * len);
        EXPECT_EQ(std::vector<uint8_t>(dst.get(), dst.get() + len), expected) << pack << "/" << regions;
        EXPECT_EQ(std::vector<uint8_t>(dstPf.get(), dstPf.get() + len), expected) << pack << "/" << regions;
      }
}

#ifdef PAR2_EMULATED_BUILD
std::vector<const void*>& seenHints() {
  static std::vector<const void*> seen;
  return seen;
}

// len 256: passes 0 and 1 take the output's halves; full passes after them
// (from 36 regions on) the input's; remainder passes after them nothing.
TEST(AddMultiAvx512, PackedPrefetchLines) {
  const size_t len = 256;
  const unsigned pack = 40;
  AlignedBuffer group(pack * len, 64), dst(len, 64);
  const char* out = reinterpret_cast<const char*>(uintptr_t(1) << 40);
  const char* in = reinterpret_cast<const char*>(uintptr_t(2) << 40);
  par2_prefetch_hook = [](const void* p, int) { seenHints().push_back(p); };
  struct Row {
    unsigned regions;
    size_t outLines, inLines;
  };
  // 1 and 12: one pass (half the output); 13, 15 and 24: two passes; 36:
  // three full passes; 37 and 40: three full passes and remainders after them.
  const Row rows[] = {{1, 2, 0}, {12, 2, 0}, {13, 4, 0}, {15, 4, 0}, {24, 4, 0}, {36, 4, 2}, {37, 4, 2}, {40, 4, 2}};
  for (const Row& row : rows) {
    for (const char* inputs : {in, static_cast<const char*>(nullptr)}) {
      seenHints().clear();
      gf_add_multi_packpf_v2i3_avx512(pack, row.regions, dst.get(), group.get(), len, inputs, out);
      std::vector<const void*> expected;
      for (size_t l = 0; l < row.outLines; ++l) expected.push_back(out + 64 * l);
      if (inputs)
        for (size_t l = 0; l < row.inLines; ++l) expected.push_back(in + 64 * l);
      EXPECT_EQ(seenHints(), expected) << row.regions << (inputs ? " with" : " without") << " input prefetch";
    }
  }
  seenHints().clear();
  gf_add_multi_packed_v2i3_avx512(pack, pack, dst.get(), group.get(), len);
  EXPECT_TRUE(seenHints().empty());
  par2_prefetch_hook = nullptr;
}
#endif

}  // namespace
