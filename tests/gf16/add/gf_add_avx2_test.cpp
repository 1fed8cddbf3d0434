// The AVX2 multi-region adds against a byte-wise XOR: source counts around
// the six per pass, offsets, and packed chunk groups read only up to regions.
#include <gtest/gtest.h>

#include <random>

#include "gf16/add/gf_add.h"
#include "add_support.h"

namespace {

TEST(AddMultiAvx2, PlainRegionsWithOffsets) {
  SKIP_UNLESS_RUNNABLE(addtest::Isa::Avx2);
  std::mt19937 rng(1);
  addtest::expectPlainAddsWithOffsets(gf_add_multi_avx2, {0, 1, 5, 6, 7, 12, 13}, {0, 32, 64, 96, 1024}, {0, 64}, 32,
                                      rng);
}

TEST(AddMultiAvx2, PackedInputsUpToRegions) {
  SKIP_UNLESS_RUNNABLE(addtest::Isa::Avx2);
  std::mt19937 rng(2);
  const addtest::PackedEntries v2i1 = {64, 1, gf_add_multi_packed_v2i1_avx2, gf_add_multi_packpf_v2i1_avx2};
  addtest::expectPackedAddsUpToRegions(v2i1, {1, 6, 7, 13, 19}, {64, 192}, 32, rng);
}

}  // namespace
