// The AVX2 multi-region adds against a byte-wise XOR: source counts around
// the six per pass, offsets, and packed chunk groups read only up to regions.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "gf16/add/gf_add.h"
#include "add_support.h"

namespace {

using gf16test::AlignedBuffer;

TEST(AddMultiAvx2, PlainRegionsWithOffsets) {
  SKIP_UNLESS_RUNNABLE(addtest::Isa::Avx2);
  std::mt19937 rng(1);
  for (unsigned regions : {0u, 1u, 5u, 6u, 7u, 12u, 13u})
    for (size_t len : {size_t(0), size_t(32), size_t(64), size_t(96), size_t(1024)})
      for (size_t offset : {size_t(0), size_t(64)}) {
        const size_t total = offset + len + 64;
        std::vector<AlignedBuffer> sources;
        std::vector<const void*> ptrs;
        for (unsigned r = 0; r < regions; ++r) {
          sources.emplace_back(total, 32);
          gf16test::fillRandom(sources.back().get(), total, rng);
          ptrs.push_back(sources.back().get());
        }
        AlignedBuffer dst(total, 32);
        gf16test::fillRandom(dst.get(), total, rng);
        std::vector<uint8_t> expected(dst.get(), dst.get() + total);
        for (size_t b = offset; b < offset + len; ++b)
          for (unsigned r = 0; r < regions; ++r) expected[b] ^= sources[r].get()[b];
        gf_add_multi_avx2(regions, offset, dst.get(), ptrs.data(), len);
        EXPECT_EQ(std::vector<uint8_t>(dst.get(), dst.get() + total), expected)
            << regions << " regions, len " << len << ", offset " << offset;
      }
}

TEST(AddMultiAvx2, PackedInputsUpToRegions) {
  SKIP_UNLESS_RUNNABLE(addtest::Isa::Avx2);
  std::mt19937 rng(2);
  for (unsigned pack : {1u, 6u, 7u, 13u, 19u})
    for (unsigned regions = 0; regions <= pack; ++regions)
      for (size_t len : {size_t(64), size_t(192)}) {
        // Inputs past `regions` hold poison that must not reach the sum.
        AlignedBuffer group(pack * len, 32);
        gf16test::fillRandom(group.get(), pack * len, rng);
        AlignedBuffer dst(len, 32), dstPf(len, 32), pfArea(4 * len, 32);
        gf16test::fillRandom(dst.get(), len, rng);
        std::memcpy(dstPf.get(), dst.get(), len);
        std::vector<uint8_t> expected(dst.get(), dst.get() + len);
        for (unsigned r = 0; r < regions; ++r)
          for (size_t b = 0; b < len; ++b) expected[b] ^= group.get()[r * len + b];
        gf_add_multi_packed_v2i1_avx2(pack, regions, dst.get(), group.get(), len);
        gf_add_multi_packpf_v2i1_avx2(pack, regions, dstPf.get(), group.get(), len,
                                      regions % 2 ? pfArea.get() : nullptr, pfArea.get() + 2 * len);
        EXPECT_EQ(std::vector<uint8_t>(dst.get(), dst.get() + len), expected) << pack << "/" << regions;
        EXPECT_EQ(std::vector<uint8_t>(dstPf.get(), dstPf.get() + len), expected) << pack << "/" << regions;
      }
}

}  // namespace
