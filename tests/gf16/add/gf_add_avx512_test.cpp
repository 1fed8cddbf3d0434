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
  addtest::expectPlainAddsWithOffsets(gf_add_multi_avx512, {0, 1, 5, 6, 7, 12, 13}, {0, 64, 128, 192, 1024}, {0, 128},
                                      64, rng);
}

// Block b of input i of a chunk group: group g = i / 3 at 3g * len, member k
// of a group of m at (b * m + k) * 128 from its start.
TEST(AddMultiAvx512, PackedInputsUpToRegions) {
  SKIP_UNLESS_RUNNABLE(addtest::Isa::Avx512);
  std::mt19937 rng(2);
  const addtest::PackedEntries v2i3 = {128, 3, gf_add_multi_packed_v2i3_avx512, gf_add_multi_packpf_v2i3_avx512};
  addtest::expectPackedAddsUpToRegions(v2i3, {1, 2, 4, 5, 8, 13, 14, 25}, {128, 384}, 64, rng);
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
