// Between the parts of one packed input or output, every vector method keeps
// its running checksum in the item's checksum block as plain 16-bit lanes:
// the running sum of the blocks packed so far on the input side (the rest of
// the block zero), the running check followed by the plain form of the
// carried block's other words on the output side. Read there between two
// parts and compared with a sum worked out here from the plain words.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gf16/gf16mul.h"
#include "gf16/gfmat_coeff.h"
#include "gf16_test_support.h"
#include "support/gf16_reference.h"

namespace {

using gf16test::AlignedBuffer;

uint16_t timesX(uint16_t v) {
  return gf16ref::mul(v, 2);
}

// S <- S * x ^ F(block) for `blocks` plain blocks from `data`; F(block) lane l
// is the XOR of the block's words whose index is l modulo the lane count.
std::vector<uint16_t> foldBlocks(std::vector<uint16_t> sum, const uint8_t* data, size_t blocks, size_t stride) {
  for (size_t b = 0; b < blocks; ++b) {
    for (uint16_t& lane : sum) lane = timesX(lane);
    for (size_t w = 0; w < stride / 2; ++w) {
      uint16_t word;
      std::memcpy(&word, data + b * stride + 2 * w, 2);
      sum[w % sum.size()] ^= word;
    }
  }
  return sum;
}

std::vector<uint16_t> lanesAt(const uint8_t* block, size_t count) {
  std::vector<uint16_t> lanes(count);
  std::memcpy(lanes.data(), block, 2 * count);
  return lanes;
}

// Where an item's checksum block lies: the last block of its piece of the
// last chunk group, in its interleave group of `interleave` items.
size_t checksumBlockOffset(size_t streamLen, size_t chunkLen, unsigned items, unsigned item, unsigned interleave,
                           size_t stride) {
  const size_t lastGroup = (streamLen - 1) / chunkLen;
  const size_t width = streamLen - lastGroup * chunkLen;
  const unsigned groupStart = item / interleave * interleave;
  const unsigned members = items - groupStart < interleave ? items - groupStart : interleave;
  const size_t block = width / stride - 1;
  return lastGroup * chunkLen * items + groupStart * width + (block * members + item - groupStart) * stride;
}

class PartialPacking : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gfmat_init()); }
  void SetUp() override {
    gf = std::make_unique<Galois16Mul>(static_cast<Galois16Methods>(GetParam()));
    if (gf->info().id != GetParam()) GTEST_SKIP() << "not set up here";
    stride = gf->info().stride;
    lanes = gf->info().cksumSize / 2;
  }
  std::unique_ptr<Galois16Mul> gf;
  size_t stride = 0, lanes = 0;
};

// Five inputs, so that the last one is alone or in a narrower interleave group;
// the second part crosses from the first chunk group into the second.
TEST_P(PartialPacking, InputChecksumBlockHoldsThePlainRunningSum) {
  const size_t sliceLen = 6 * stride, chunkLen = 4 * stride, streamLen = sliceLen + stride;
  const unsigned items = 5, item = 4;
  std::mt19937 rng(GetParam());
  std::vector<uint8_t> data(sliceLen);
  gf16test::fillRandom(data.data(), data.size(), rng);
  const size_t srcLen = sliceLen - 6;
  AlignedBuffer packed(streamLen * items);
  const uint8_t* checksumBlock =
      packed.get() + checksumBlockOffset(streamLen, chunkLen, items, item, gf->info().idealInputMultiple, stride);
  size_t at = 0;
  for (size_t blocks : {2, 3}) {
    gf->prepare_partial_packsum(packed.get(), data.data() + at, srcLen, sliceLen, items, item, chunkLen, at,
                                blocks * stride);
    at += blocks * stride;
    SCOPED_TRACE(at / stride);
    EXPECT_EQ(lanesAt(checksumBlock, lanes),
              foldBlocks(std::vector<uint16_t>(lanes), data.data(), at / stride, stride));
    for (size_t b = 2 * lanes; b < stride; ++b) ASSERT_EQ(checksumBlock[b], 0) << "byte " << b;
  }
  gf->prepare_partial_packsum(packed.get(), data.data() + at, srcLen, sliceLen, items, item, chunkLen, at, srcLen - at);
  AlignedBuffer whole(streamLen * items);
  gf->prepare_packed_cksum(whole.get(), data.data(), srcLen, sliceLen, items, item, chunkLen);
  EXPECT_EQ(0, std::memcmp(packed.get(), whole.get(), whole.bytes()));
}

// One output (an input packed alone has the output layout); where the method's
// checksum block has words beyond its lanes, the first of them carries a mark.
TEST_P(PartialPacking, OutputChecksumBlockHoldsThePlainRunningCheck) {
  const size_t sliceLen = 6 * stride, chunkLen = 4 * stride, streamLen = sliceLen + stride;
  std::mt19937 rng(GetParam() + 100);
  std::vector<uint8_t> data(sliceLen);
  gf16test::fillRandom(data.data(), data.size(), rng);
  AlignedBuffer packed(streamLen);
  gf->prepare_packed_cksum(packed.get(), data.data(), sliceLen, sliceLen, 1, 0, chunkLen);
  const size_t checksumAt = checksumBlockOffset(streamLen, chunkLen, 1, 0, 1, stride);
  const bool hasPad = 2 * lanes < stride;
  if (hasPad) gf->replace_word(packed.get() + checksumAt, lanes, 0x5AA5);

  // The check starts as the carried checksum times x^-n, n the data blocks.
  const std::vector<uint16_t> carried = foldBlocks(std::vector<uint16_t>(lanes), data.data(), 6, stride);
  std::vector<uint16_t> check = carried;
  for (uint16_t& lane : check) lane = gf16ref::mul(lane, gf16ref::pow(2, 65535 - 6));
  std::vector<uint8_t> out(sliceLen);
  size_t at = 0;
  for (size_t blocks : {2, 3}) {
    // A part that does not end the slice reports 1 in the "Affine2x" methods, 0 in the others.
    EXPECT_EQ(gf->finish_partial_packsum(out.data() + at, packed.get(), sliceLen, 1, 0, chunkLen, at, blocks * stride),
              gf->info().id >= GF16_AFFINE2X_GFNI ? 1 : 0);
    check = foldBlocks(check, data.data() + at, blocks, stride);
    at += blocks * stride;
    SCOPED_TRACE(at / stride);
    const uint8_t* block = packed.get() + checksumAt;
    EXPECT_EQ(lanesAt(block, lanes), check);
    if (hasPad) {
      EXPECT_EQ(block[2 * lanes] | block[2 * lanes + 1] << 8, 0x5AA5);
    }
  }
  EXPECT_EQ(gf->finish_partial_packsum(out.data() + at, packed.get(), sliceLen, 1, 0, chunkLen, at, sliceLen - at),
            hasPad ? 0 : 1);
  EXPECT_EQ(out, data);
}

std::string methodName(const ::testing::TestParamInfo<int>& info) {
  std::string out;
  for (const char* c = Galois16MethodsText[info.param]; *c; ++c)
    if (isalnum(static_cast<unsigned char>(*c))) out += *c;
  return out;
}

// The methods of the vector families, "Shuffle (SSSE3)" to "Affine2x (GFNI+AVX512)".
INSTANTIATE_TEST_SUITE_P(VectorMethods, PartialPacking,
                         ::testing::Range<int>(GF16_SHUFFLE_SSSE3, GF16_AFFINE2X_AVX512 + 1), methodName);

}  // namespace
