// The family body over a plain 16-byte vector that records its prefetch
// hints, so that the rule for shares of less than a line (one hint per block)
// is seen where no emulated member has such shares.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<const void*> hints;

// The operations of the vector vocabulary that the add body uses.
struct AddVector {
  struct V {
    uint8_t bytes[16];
  };
  static constexpr size_t kBytes = 16;
  static constexpr unsigned kPlainSources = 4;
  static V load(const char* p) {
    V v;
    std::memcpy(v.bytes, p, 16);
    return v;
  }
  static void store(char* p, V v) { std::memcpy(p, v.bytes, 16); }
  static V xorv(V a, V b) {
    for (int i = 0; i < 16; ++i) a.bytes[i] ^= b.bytes[i];
    return a;
  }
  static V xor3(V a, V b, V c) { return xorv(xorv(a, b), c); }
  static void prefetchT1(const char* p) { hints.push_back(p); }
  static void done() {}
};

}  // namespace

#define GF_ADD_ISA recorded
#include "gf16/add/gf_add_impl.inc"

GF_ADD_PLAIN()
GF_ADD_PACKED(2, 1)
GF_ADD_PACKED(1, 2)

namespace {

// Expected hints: `count` shares of `share` bytes from base + start.
void expectShares(std::vector<const void*>& expected, const char* base, size_t start, size_t count, size_t share) {
  for (size_t b = 0; b < count; ++b) expected.push_back(base + start + b * share);
}

TEST(PackedAddPrefetchBelowALine, OneHintPerBlock) {
  alignas(64) static char group[24 * 96];
  alignas(64) static char dst[96], next[256];
  std::vector<const void*> expected;

  // 32-byte blocks, s = 1: 16 bytes per block; three full passes of four
  // inputs and a remainder pass over one.
  hints.clear();
  gf_add_multi_packpf_v2i1_recorded(13, 13, dst, group, 96, next, dst + 96);
  expectShares(expected, dst + 96, 0, 3, 16);
  expectShares(expected, dst + 96, 48, 3, 16);
  expectShares(expected, next, 0, 3, 16);
  EXPECT_EQ(hints, expected);

  // 16-byte blocks, s = 0: the whole block; three full passes of eight.
  hints.clear();
  expected.clear();
  gf_add_multi_packpf_v1i2_recorded(24, 24, dst, group, 96, next, dst + 96);
  expectShares(expected, dst + 96, 0, 6, 16);
  expectShares(expected, next, 0, 6, 16);
  expectShares(expected, next, 96, 6, 16);
  EXPECT_EQ(hints, expected);
}

}  // namespace
