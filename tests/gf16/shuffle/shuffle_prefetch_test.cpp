// The lines the prefetching shuffle kernels name in their hints, observed in
// the emulated build (where a hint reports its address instead of reaching
// the processor): single-region multiply-adds at every width, and the
// multi-region kernels' output and input streams.
#include <gtest/gtest.h>

#include <vector>

#include "gf16/gf16_test_support.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "shuffle_prefetch_hints.h"
#include "shuffle_support.h"

namespace {

using gf16test::AlignedBuffer;

// The base fixture skips in SetUp outside the emulated build, so these tests call the kernels
// directly with no processor check of their own.
class PrefetchHints : public shuffletest::PrefetchHintTest {};

TEST_F(PrefetchHints, SingleRegionMultiplyAddCoversHalfTheRegion) {
  struct Row {
    Galois16Methods method;
    size_t len;
    std::vector<size_t> offsets;
  };
  const Row rows[] = {
      {GF16_SHUFFLE_SSSE3, 0, {0}},          {GF16_SHUFFLE_SSSE3, 160, {0, 16}},
      {GF16_SHUFFLE_SSSE3, 256, {0, 0, 64}}, {GF16_SHUFFLE_AVX, 160, {0, 16}},
      {GF16_SHUFFLE_AVX2, 192, {0, 32}},     {GF16_SHUFFLE_AVX2, 320, {0, 32, 96}},
      {GF16_SHUFFLE_AVX2, 256, {0, 0, 64}},  {GF16_SHUFFLE_AVX512, 384, {0, 0, 64, 128}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << Galois16MethodsText[row.method] << " len " << row.len);
    Galois16Mul gf(row.method);
    // Set-up may settle on another method than the one asked for, whose hints would not match the
    // row.
    ASSERT_EQ(gf.info().id, row.method);
    AlignedBuffer dst(row.len + 128, 64), src(row.len + 128, 64);
    hints().clear();
    gf._mul_add_pf(gf.getScratch(), dst.get(), src.get(), row.len, 0x1234, nullptr, kOut);
    EXPECT_EQ(offsetsFrom(kOut), row.offsets);
  }
}

TEST_F(PrefetchHints, MultiRegionStreams) {
  const size_t len = 256;
  const unsigned packSize = 13;
  AlignedBuffer dst(len, 64), src(packSize * len, 64);
  std::vector<uint16_t> coefs(packSize, 0x4321);
  std::unique_ptr<void, gf16test::FreeDeleter> table(gf16_shuffle_init_x86(static_cast<int>(GF16_POLYNOMIAL)));
  // A prefetching pass over 256 bytes names two lines, so half is one pass's share of a stream and
  // whole is two passes'.
  const std::vector<size_t> half = {0, 64}, whole = {0, 64, 128, 192}, none = {};
  for (unsigned regions = 1; regions <= packSize; ++regions) {
    SCOPED_TRACE(testing::Message() << regions << " regions");
    hints().clear();
    gf16_shuffle_muladd_multi_stridepf_avx512(table.get(), regions, len, dst.get(), src.get(), len, coefs.data(),
                                              nullptr, kOut);
    EXPECT_EQ(offsetsFrom(kOut), regions <= 3 ? half : whole);

    hints().clear();
    gf16_shuffle_muladd_multi_packpf_avx512(table.get(), packSize, regions, dst.get(), src.get(), len, coefs.data(),
                                            nullptr, kIn, kOut);
    EXPECT_EQ(offsetsFrom(kOut), regions <= 3 ? half : whole);
    // Full groups after the first two passes take the input stream.
    EXPECT_EQ(offsetsFrom(kIn), regions >= 12 ? whole : regions >= 9 ? half : none);

    hints().clear();
    gf16_shuffle_muladd_multi_packpf_avx512(table.get(), packSize, regions, dst.get(), src.get(), len, coefs.data(),
                                            nullptr, nullptr, kOut);
    EXPECT_EQ(offsetsFrom(kOut), regions <= 3 ? half : whole);
    // The total count matters here: a hint derived from the null input pointer would fall outside
    // the kOut window and go unseen by offsetsFrom.
    EXPECT_EQ(hints().size(), regions <= 3 ? 2u : 4u);

    // The forms without prefetch arguments must stay silent for every region count.
    hints().clear();
    const void* ptrs[packSize];
    for (unsigned r = 0; r < packSize; ++r) ptrs[r] = src.get() + r * len;
    gf16_shuffle_muladd_multi_avx512(table.get(), regions, 0, dst.get(), ptrs, len, coefs.data(), nullptr);
    gf16_shuffle_muladd_multi_packed_avx512(table.get(), packSize, regions, dst.get(), src.get(), len, coefs.data(),
                                            nullptr);
    EXPECT_TRUE(hints().empty());
  }
  // Nothing at all for an empty region.
  hints().clear();
  // Five regions would name four output lines at len 256, so the silence comes from the zero
  // length alone.
  gf16_shuffle_muladd_multi_packpf_avx512(table.get(), packSize, 5, dst.get(), src.get(), 0, coefs.data(), nullptr, kIn,
                                          kOut);
  EXPECT_TRUE(hints().empty());
}

}  // namespace
