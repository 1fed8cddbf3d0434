// The packed input and output buffers and their processing checksum, in the
// general form (any block, checksum width and interleave) and through the
// lookup methods' entries.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gf16/gf16_global.h"
#include "gf16/gf16_lookup.h"
#include "gf16/gf16_packed_generic.h"
#include "gf16/gfmat_coeff.h"
#include "gf16_test_support.h"
#include "support/gf16_reference.h"

namespace {

using gf16test::AlignedBuffer;

// Packs slices into interleaved buffers, unpacks them again, and holds both directions against two
// models: referenceChecksum for the checksum and blockOffset for where a block lies. Packing
// appends one checksum block to the slice, so a stream is sliceLen + blockLen bytes; unpacking
// returns 1 when the checksum agrees and 0 when it does not. The tests go from the general
// gf16_prepare_packed to the lookup entries, then to packing in parts and to asserted
// preconditions. Their shared set-up is gfmat_init, run once for the suite.
class Packed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gfmat_init()); }
};

// Reference checksum: Horner over the blocks of the zero-completed slice,
// each block folded to K lanes.
std::vector<uint16_t> referenceChecksum(const std::vector<uint16_t>& slice, size_t blockLen, unsigned lanes) {
  std::vector<uint16_t> sum(lanes, 0);
  const size_t wordsPerBlock = blockLen / 2;
  // The slice must be a whole number of blocks: the bound looks only at a block's first word, so a
  // short tail would be read past its end.
  for (size_t b = 0; b * wordsPerBlock < slice.size(); ++b) {
    // Multiplying before adding scales block b of n by 2^(n-1-b). With 64 bytes in 8-byte blocks,
    // n is 8: the first block gets 2^7 and the last gets 1.
    for (auto& l : sum) l = gf16ref::mul(l, 2);
    // There may be fewer lanes than words: with 32-byte blocks and 8 lanes, words 0 and 8 both
    // land in lane 0.
    for (size_t w = 0; w < wordsPerBlock; ++w) sum[w % lanes] ^= slice[b * wordsPerBlock + w];
  }
  return sum;
}

// Where the packed input layout puts block b of input k.
size_t blockOffset(size_t b, unsigned k, size_t blockLen, size_t chunkLen, size_t streamLen, unsigned packSize,
                   unsigned interleave) {
  const size_t chunks = (streamLen + chunkLen - 1) / chunkLen;
  const size_t chunk = b * blockLen / chunkLen;
  const size_t width = chunk + 1 == chunks ? streamLen - chunk * chunkLen : chunkLen;
  const unsigned group = k / interleave, position = k % interleave;
  // The last group holds what is left: 5 inputs by 3 give groups of 3 and 2. k must be below
  // packSize, or the unsigned subtraction could wrap.
  const unsigned members = std::min(interleave, packSize - group * interleave);
  const size_t within = (b * blockLen - chunk * chunkLen) / blockLen;
  // Earlier chunks of all inputs come first, then the groups before this one, then the group's
  // interleaved blocks. With 64-byte blocks, one 192-byte chunk, 5 inputs and interleave 3, block
  // 2 of input 4 is at position 1 of 2 members: 1 * 3 * 192 + (2 * 2 + 1) * 64 = 896, the last
  // block of the 960-byte buffer.
  return chunk * chunkLen * packSize + group * interleave * width + (within * members + position) * blockLen;
}

// Lengths are in bytes. Rows keep sliceLen and chunkLen multiples of blockLen, as packing asserts,
// and cksumSize at most blockLen, so that the checksum fits in one block.
struct LayoutCase {
  size_t blockLen;
  unsigned cksumSize, interleave, packSize;
  size_t sliceLen, chunkLen;
};

TEST_F(Packed, GeneralLayoutPlacesBlocksAndChecksum) {
  const LayoutCase cases[] = {
      {8, 8, 1, 3, 64, 24},    {16, 16, 1, 2, 48, 64}, {32, 16, 3, 5, 96, 64},    {64, 32, 3, 5, 128, 192},
      {16, 16, 6, 7, 160, 48}, {32, 32, 2, 4, 64, 96}, {128, 64, 4, 4, 256, 128}, {8, 8, 1, 1, 8, 16},
  };
  std::mt19937 rng(5);
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.blockLen << " cksum " << c.cksumSize << " I " << c.interleave
                                    << " pack " << c.packSize << " slice " << c.sliceLen << " chunk " << c.chunkLen);
    const Gf16PackedLayout layout{c.blockLen, c.cksumSize, c.interleave, nullptr, nullptr};
    const size_t streamLen = c.sliceLen + c.blockLen;
    AlignedBuffer packed(streamLen * c.packSize);
    // A fill other than zero shows up any padding or checksum word that packing should have
    // cleared but left alone.
    std::memset(packed.get(), 0xCC, packed.bytes());
    std::vector<std::vector<uint16_t>> slices(c.packSize);
    for (unsigned k = 0; k < c.packSize; ++k) {
      // Input 0 fills the slice; the others get a random even length from 0 to sliceLen.
      const size_t srcLen = k == 0 ? c.sliceLen : (rng() % (c.sliceLen / 2 + 1)) * 2;
      std::vector<uint16_t> data(c.sliceLen / 2, 0);
      gf16test::fillRandom(data.data(), srcLen, rng);
      slices[k] = data;
      gf16_prepare_packed(layout, Gf16PackMode::Checksum, packed.get(), data.data(), srcLen, c.sliceLen, c.packSize, k,
                          c.chunkLen, 0, 0);
    }
    // Checked only after all inputs are packed, so that an input written over another's blocks is
    // caught.
    for (unsigned k = 0; k < c.packSize; ++k) {
      const size_t blocks = c.sliceLen / c.blockLen;
      for (size_t b = 0; b < blocks; ++b) {
        const size_t at = blockOffset(b, k, c.blockLen, c.chunkLen, streamLen, c.packSize, c.interleave);
        ASSERT_EQ(std::memcmp(packed.get() + at, slices[k].data() + b * c.blockLen / 2, c.blockLen), 0)
            << "input " << k << " block " << b;
      }
      const size_t at = blockOffset(blocks, k, c.blockLen, c.chunkLen, streamLen, c.packSize, c.interleave);
      const std::vector<uint16_t> sum = referenceChecksum(slices[k], c.blockLen, c.cksumSize / 2);
      const uint16_t* stored = reinterpret_cast<const uint16_t*>(packed.get() + at);
      for (unsigned l = 0; l < c.cksumSize / 2; ++l) ASSERT_EQ(stored[l], sum[l]) << "input " << k << " lane " << l;
      // Words after the lanes must be zero: with a 32-byte block and a 16-byte checksum these are
      // words 8 to 15.
      for (size_t w = c.cksumSize / 2; w < c.blockLen / 2; ++w) ASSERT_EQ(stored[w], 0);
    }
  }
}

struct RoundTripCase {
  size_t srcLen, sliceLen, chunkLen;
  unsigned packSize, index;
};

// Pack an input as the single output of a pass (coefficient 1), unpack it
// and check it; a flipped bit anywhere in the data or the checksum fails.
TEST_F(Packed, RoundTripAndFlippedBits) {
  const RoundTripCase cases[] = {
      {0, 64, 64, 1, 0},  {6, 8, 16, 1, 0},        {64, 64, 32, 2, 1}, {64, 64, 72, 1, 0},
      {50, 96, 40, 3, 2}, {1000, 1024, 256, 1, 0}, {2, 16, 24, 1, 0},  {10, 16, 8, 1, 0},
  };
  for (bool wide : {false, true}) {
    const size_t blockLen = wide ? 16 : 8;
    auto prepare = wide ? gf16_lookup_prepare_packed_cksum_sse2 : gf16_lookup_prepare_packed_cksum_generic;
    auto finish = wide ? gf16_lookup_finish_packed_cksum_sse2 : gf16_lookup_finish_packed_cksum_generic;
    std::mt19937 rng(11);
    for (const RoundTripCase& c : cases) {
      const size_t sliceLen = (c.sliceLen + blockLen - 1) / blockLen * blockLen;
      const size_t chunkLen = (c.chunkLen + blockLen - 1) / blockLen * blockLen;
      if (chunkLen > sliceLen + blockLen) continue;
      SCOPED_TRACE(testing::Message() << "block " << blockLen << " src " << c.srcLen << " slice " << sliceLen
                                      << " chunk " << chunkLen);
      // The extra byte keeps the buffer non-empty for srcLen 0 and puts a random value right
      // behind the source, which would turn up in the output if packing read too far.
      std::vector<uint8_t> src(c.srcLen + 1);
      gf16test::fillRandom(src.data(), src.size(), rng);
      const size_t streamLen = sliceLen + blockLen;
      AlignedBuffer packed(streamLen * c.packSize);
      prepare(packed.get(), src.data(), c.srcLen, sliceLen, c.packSize, c.index, chunkLen);
      std::vector<uint8_t> out(sliceLen, 0xAB);
      ASSERT_EQ(finish(out.data(), packed.get(), sliceLen, c.packSize, c.index, chunkLen), 1);
      EXPECT_EQ(std::memcmp(out.data(), src.data(), c.srcLen), 0);
      for (size_t i = c.srcLen; i < sliceLen; ++i) ASSERT_EQ(out[i], 0) << i;
      // Any flipped bit of this input's stream makes the check fail.
      for (size_t pos = 0; pos < streamLen; pos += 3) {
        const size_t b = pos / blockLen;
        const size_t at = blockOffset(b, c.index, blockLen, chunkLen, streamLen, c.packSize, 1) + pos % blockLen;
        packed.get()[at] ^= 1u << (pos % 8);
        EXPECT_EQ(finish(out.data(), packed.get(), sliceLen, c.packSize, c.index, chunkLen), 0) << "byte " << pos;
        packed.get()[at] ^= 1u << (pos % 8);
      }
    }
  }
}

TEST_F(Packed, OddOutputLengthCopiesExactly) {
  // sliceLen 10 with 8-byte blocks: the output stream holds 16 data bytes.
  const size_t alignedSlice = 16, chunkLen = 24;
  uint16_t words[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  AlignedBuffer packed(alignedSlice + 8);
  gf16_lookup_prepare_packed_cksum_generic(packed.get(), words, 10, alignedSlice, 1, 0, chunkLen);
  uint8_t out[12];
  std::memset(out, 0x77, sizeof out);
  // The true length 10 is passed, not the aligned 16, as unpacking asks only for an even length.
  // The guard bytes behind it must keep 0x77.
  EXPECT_EQ(gf16_lookup_finish_packed_cksum_generic(out, packed.get(), 10, 1, 0, chunkLen), 1);
  EXPECT_EQ(std::memcmp(out, words, 10), 0);
  EXPECT_EQ(out[10], 0x77);
  EXPECT_EQ(out[11], 0x77);
}

TEST_F(Packed, SliceOf65535BlocksStillChecks) {
  // Nonzero elements of GF(2^16) satisfy v^65535 = 1, so the power of 2 that belongs to n = 65535
  // blocks wraps round to 2^0 = 1, the edge of the exponent range.
  const size_t sliceLen = 65535 * 8;
  std::vector<uint8_t> src(sliceLen);
  std::mt19937 rng(3);
  gf16test::fillRandom(src.data(), src.size(), rng);
  AlignedBuffer packed(sliceLen + 8);
  // The source stops 6 bytes short, so the last block has one data word and three zero words. The
  // stream is 65536 * 8 bytes, exactly 8 chunks.
  gf16_lookup_prepare_packed_cksum_generic(packed.get(), src.data(), sliceLen - 6, sliceLen, 1, 0, 65536);
  std::vector<uint8_t> out(sliceLen);
  EXPECT_EQ(gf16_lookup_finish_packed_cksum_generic(out.data(), packed.get(), sliceLen, 1, 0, 65536), 1);
}

TEST_F(Packed, SixBytesInEightByteBlocks) {
  // S = block x x^(n-1) for one data block among n.
  const uint16_t data[3] = {0x1234, 0xABCD, 0x0F0F};
  const size_t sliceLen = 32;  // n = 4
  AlignedBuffer packed(sliceLen + 8);
  gf16_lookup_prepare_packed_cksum_generic(packed.get(), data, 6, sliceLen, 1, 0, 40);
  const uint16_t* sum = reinterpret_cast<const uint16_t*>(packed.get() + sliceLen);
  // Three zero blocks follow the data block and each multiplies the sum by 2, giving 2^3. Lane 0
  // is 0x1234 * 8 = 0x91A0, which needs no reduction.
  const uint16_t factor = gf16ref::pow(2, 3);
  EXPECT_EQ(sum[0], gf16ref::mul(data[0], factor));
  EXPECT_EQ(sum[1], gf16ref::mul(data[1], factor));
  EXPECT_EQ(sum[2], gf16ref::mul(data[2], factor));
  EXPECT_EQ(sum[3], 0);
}

// Linearity: the checksum of sum(c_i * input_i) equals sum(c_i * checksum_i),
// which is what lets an output carry a checkable checksum.
TEST_F(Packed, ChecksumIsLinear) {
  std::mt19937 rng(77);
  const Gf16PackedLayout layout{32, 16, 1, nullptr, nullptr};
  const size_t sliceLen = 320;
  for (int round = 0; round < 20; ++round) {
    std::vector<uint16_t> a(sliceLen / 2), b(sliceLen / 2), combined(sliceLen / 2);
    gf16test::fillRandom(a.data(), sliceLen, rng);
    gf16test::fillRandom(b.data(), sliceLen, rng);
    const uint16_t ca = static_cast<uint16_t>(rng()), cb = static_cast<uint16_t>(rng());
    for (size_t i = 0; i < a.size(); ++i) combined[i] = gf16ref::mul(a[i], ca) ^ gf16ref::mul(b[i], cb);
    const auto sa = referenceChecksum(a, 32, 8), sb = referenceChecksum(b, 32, 8);
    AlignedBuffer packed(sliceLen + 32);
    gf16_prepare_packed(layout, Gf16PackMode::Checksum, packed.get(), combined.data(), sliceLen, sliceLen, 1, 0,
                        sliceLen + 32, 0, 0);
    const uint16_t* stored = reinterpret_cast<const uint16_t*>(packed.get() + sliceLen);
    for (int l = 0; l < 8; ++l) ASSERT_EQ(stored[l], gf16ref::mul(sa[l], ca) ^ gf16ref::mul(sb[l], cb));
  }
}

// Part-wise packing and unpacking give the same buffer and verdict as whole.
TEST_F(Packed, PartialFormsMatchTheWholeForms) {
  std::mt19937 rng(123);
  const size_t sliceLen = 256, chunkLen = 96, srcLen = 250;
  std::vector<uint8_t> src(srcLen);
  gf16test::fillRandom(src.data(), srcLen, rng);
  AlignedBuffer whole((sliceLen + 8) * 2), parts((sliceLen + 8) * 2);
  gf16_lookup_prepare_packed_cksum_generic(whole.get(), src.data(), srcLen, sliceLen, 2, 1, chunkLen);
  // Inner cuts are multiples of the 8-byte block; only the last part, 50 bytes, ends inside one.
  // The part from 40 to 136 crosses the chunk border at 96. Parts go in rising order, since the
  // checksum runs on from one to the next.
  const size_t cuts[] = {0, 40, 136, 200, srcLen};
  for (int p = 0; p < 4; ++p)
    gf16_lookup_prepare_partial_packsum_generic(parts.get(), src.data() + cuts[p], srcLen, sliceLen, 2, 1, chunkLen,
                                                cuts[p], cuts[p + 1] - cuts[p]);
  EXPECT_EQ(std::memcmp(whole.get(), parts.get(), whole.bytes()), 0);

  std::vector<uint8_t> out(sliceLen), outParts(sliceLen);
  ASSERT_EQ(gf16_lookup_finish_packed_cksum_generic(out.data(), whole.get(), sliceLen, 2, 1, chunkLen), 1);
  const size_t outCuts[] = {0, 64, 128, sliceLen};
  // -1 is neither verdict. Each call overwrites it, so the value tested comes from the part that
  // ends the slice.
  int verdict = -1;
  for (int p = 0; p < 3; ++p)
    verdict = gf16_lookup_finish_partial_packsum_generic(outParts.data() + outCuts[p], parts.get(), sliceLen, 2, 1,
                                                         chunkLen, outCuts[p], outCuts[p + 1] - outCuts[p]);
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(out, outParts);
}

TEST_F(Packed, Lookup3PackedInputsAreRearrangedWithTheirChecksum) {
  const uint16_t data[4] = {0xFFFF, 0x0000, 0x1234, 0x8001};
  AlignedBuffer plain(16), rearranged(16);
  // With a single data block the checksum equals that block, so both blocks compared below hold
  // the same four words.
  gf16_lookup_prepare_packed_cksum_generic(plain.get(), data, 8, 8, 1, 0, 16);
  gf16_lookup3_prepare_packed_cksum_generic(rearranged.get(), data, 8, 8, 1, 0, 16);
  for (int block = 0; block < 2; ++block)
    EXPECT_EQ(gf16_load_u64(rearranged.get() + 8 * block),
              gf16_lookup3_rearrange(gf16_load_u64(plain.get() + 8 * block)));
  uint32_t unit;
  std::memcpy(&unit, rearranged.get(), 4);
  // A word of all ones followed by a zero word shows the split: eleven ones at bits 0 to 10 and
  // the other five at bits 22 to 26.
  EXPECT_EQ(unit, 0x07C007FFu);
  EXPECT_EQ(gf16_lookup3_unrearrange(gf16_lookup3_rearrange(0x0123456789ABCDEFull)), 0x0123456789ABCDEFull);
}

TEST(PackedDeathTest, PreconditionsAreAsserted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AlignedBuffer buf(256);
  // Each call breaks one precondition and keeps the others, so the message matched belongs to that
  // condition: here 72 source bytes for a 64-byte slice.
  EXPECT_DEATH(gf16_lookup_prepare_packed_cksum_generic(buf.get(), buf.get(), 72, 64, 1, 0, 64),
               "gf16_prepare_packed: .*`srcLen <= sliceLen'");
  EXPECT_DEATH(gf16_lookup_prepare_packed_cksum_generic(buf.get(), buf.get(), 8, 60, 1, 0, 8),
               "`sliceLen % blockLen == 0'");
  EXPECT_DEATH(gf16_lookup_prepare_packed_cksum_generic(buf.get(), buf.get(), 8, 64, 1, 0, 12),
               "`chunkLen % blockLen == 0'");
  EXPECT_DEATH(gf16_lookup_finish_packed_cksum_generic(buf.get(), buf.get(), 11, 1, 0, 8), "`sliceLen % 2 == 0'");
  EXPECT_DEATH(gf16_lookup_finish_packed_cksum_generic(buf.get(), buf.get(), 16, 1, 1, 8),
               "gf16_finish_packed: .*`outputNum < numOutputs'");
}

}  // namespace
