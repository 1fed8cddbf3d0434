// The portable multi-region adds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gf16/gf16_lookup.h"
#include "gf16/gf_add_generic.h"
#include "gf16_test_support.h"

namespace {

// Compares the adds with a plain byte-by-byte XOR, for sources reached through an array of
// pointers and for sources laid end to end in one packed buffer. The lookup3 adds are tested
// apart, because their sources arrive with the bits in a rearranged order that has to be undone
// before the XOR reaches the destination.
TEST(AddMulti, XorOfEverySourceOverLengthsAndCounts) {
  std::mt19937 rng(8);
  for (unsigned regions : {1u, 2u, 3u, 4u, 5u, 8u, 9u}) {
    for (size_t len : {1u, 7u, 8u, 13u, 64u, 1001u}) {
      SCOPED_TRACE(testing::Message() << regions << " regions, len " << len);
      const size_t offset = 16;
      std::vector<std::vector<uint8_t>> src(regions, std::vector<uint8_t>(offset + len));
      std::vector<const void*> pointers;
      for (auto& s : src) {
        gf16test::fillRandom(s.data(), s.size(), rng);
        pointers.push_back(s.data());
      }
      std::vector<uint8_t> dst(offset + len), packedDst(len);
      gf16test::fillRandom(dst.data(), dst.size(), rng);
      // The packed add starts from the same bytes as the pointer add, so one expected result
      // serves both.
      std::memcpy(packedDst.data(), dst.data() + offset, len);
      std::vector<uint8_t> expected = dst;
      for (size_t i = 0; i < len; ++i)
        for (auto& s : src) expected[offset + i] ^= s[offset + i];

      gf_add_multi_generic(regions, offset, dst.data(), pointers.data(), len);
      EXPECT_EQ(dst, expected);  // bytes 0..15 untouched too

      // Room for one region more than is added. With 3 regions of 8 bytes the sources sit at 0, 8
      // and 16, and the slot at 24 stays zero.
      std::vector<uint8_t> packed(len * (regions + 1));
      for (unsigned k = 0; k < regions; ++k) std::memcpy(packed.data() + k * len, src[k].data() + offset, len);
      gf_add_multi_packpf_generic(regions + 1, regions, packedDst.data(), packed.data(), len, nullptr,
                                  reinterpret_cast<void*>(1));  // never dereferenced
      EXPECT_EQ(0, std::memcmp(packedDst.data(), expected.data() + offset, len));
    }
  }
}

TEST(AddMulti, AddingTwiceRestoresAndZeroRegionsTouchNothing) {
  std::vector<uint8_t> dst(24, 0x5A), src(24, 0x3C);
  const void* one[1] = {src.data()};
  gf_add_multi_generic(1, 0, dst.data(), one, 24);
  // The second add cancels the first: 0x5A ^ 0x3C = 0x66, and 0x66 ^ 0x3C = 0x5A.
  gf_add_multi_generic(1, 0, dst.data(), one, 24);
  EXPECT_EQ(dst, std::vector<uint8_t>(24, 0x5A));
  // With no regions to add, the null source pointer must not be read.
  gf_add_multi_generic(0, 0, dst.data(), nullptr, 24);
  gf_add_multi_packed_generic(1, 0, dst.data(), nullptr, 24);
  EXPECT_EQ(dst, std::vector<uint8_t>(24, 0x5A));
}

TEST(AddMultiLookup3, UndoesTheRearrangement) {
  struct Case {
    uint64_t source, added;
  };
  // Bits 0 to 10 and 27 to 31 stay where they are, bit 11 moves to 16, bit 21 to 26 and bit 22 to
  // 11. The last case, 43 to 48, is the move from 11 to 16 again, 32 bits higher.
  const Case cases[] = {
      {1ull << 11, 1ull << 16}, {1ull << 22, 1ull << 11},       {1ull << 21, 1ull << 26},
      {0x7FF, 0x7FF},           {0xF8000000ull, 0xF8000000ull}, {1ull << 43, 1ull << 48},
  };
  for (const Case& c : cases) {
    uint64_t dst = 0;
    gf_add_multi_packed_lookup3(1, 1, &dst, &c.source, 8);
    EXPECT_EQ(dst, c.added) << std::hex << c.source;
  }
  // Several sources: the XOR is rearranged back once.
  const uint64_t sources[3] = {gf16_lookup3_rearrange(0x1111222233334444ull), gf16_lookup3_rearrange(0xABCDull),
                               gf16_lookup3_rearrange(0xFFFF0000FFFF0000ull)};
  // The destination is in plain order from the start; only the sources are rearranged.
  uint64_t dst = 0x5555;
  gf_add_multi_packpf_lookup3(3, 3, &dst, sources, 8, nullptr, nullptr);
  EXPECT_EQ(dst, 0x5555ull ^ 0x1111222233334444ull ^ 0xABCDull ^ 0xFFFF0000FFFF0000ull);
}

}  // namespace
