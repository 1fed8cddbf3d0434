// "Shuffle (AVX2)" packed buffers: pack -> checksum -> unpack round trips over
// chunk and slice shapes, flipped bits that the checksum must catch, packing
// and unpacking in parts, and sums over a chunk group that still verify.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../gf16/gf16_test_support.h"
#include "shuffle_support.h"
#include "gf16/gfmat_coeff.h"
#include "support/gf16_reference.h"

namespace {

using gf16test::AlignedBuffer;
using shuffletest::kStride;

// The checksum's zero-run factors come from the process-wide power table.
class PowerTable : public ::testing::Environment {
public:
  // Global environments are set up before the first test runs, so the table exists by the time a
  // test packs or verifies. A failed assertion here is fatal and keeps the tests from running.
  void SetUp() override { ASSERT_TRUE(gfmat_init()); }
};
// The framework takes ownership of the object, so it must not be deleted here. Registration
// happens during static initialisation, ahead of the test run.
const ::testing::Environment* const kPowerTable = ::testing::AddGlobalTestEnvironment(new PowerTable);

// All lengths are in bytes. The tests count on sliceLen and chunkLen being multiples of kStride
// and on a slice of at least one stride, so a new row has to keep to that.
struct Shape {
  size_t sliceLen, chunkLen;
  unsigned inputs;
};

// With its checksum block a slice may fill one chunk exactly (64 + 64 in a chunk of 128), spill
// the block into a chunk of its own (256 + 64 in chunks of 128), or end in a shorter mixed chunk
// (640 + 64 in chunks of 256 leaves 192).
const Shape kShapes[] = {
    {64, 64, 1},     {64, 128, 2},   {128, 192, 3},  {128, 128, 2},  {256, 128, 3},
    {256, 64, 4},    {640, 256, 5},  {1024, 320, 4}, {4096, 1024, 7}, {192, 256, 1},
};

// Bytes that one input takes up in the packed buffer: its slice and, when asked for, one stride of
// checksum right behind it.
size_t streamLen(const Shape& s, bool checksum) {
  return s.sliceLen + (checksum ? kStride : 0);
}

// Byte offset of stream byte `at` of item `item` in a packed buffer.
size_t itemOffset(const Shape& s, size_t stream, unsigned item, size_t at) {
  // Chunks of all inputs lie side by side, group after group, and only the last group may be
  // narrower. For {640, 256, 5}, item 2 and stream byte 600: the stream is 704, chunk is 2 of 3,
  // width is 704 - 512 = 192, and the offset is 2 * 256 * 5 + 2 * 192 + 88 = 3032.
  const size_t chunk = at / s.chunkLen;
  const size_t chunks = (stream + s.chunkLen - 1) / s.chunkLen;
  const size_t width = chunk + 1 == chunks ? stream - chunk * s.chunkLen : s.chunkLen;
  return chunk * s.chunkLen * s.inputs + item * width + at % s.chunkLen;
}

// The inputs are kept at their own, possibly shorter length, so a test has to pad them before
// comparing with an unpacked slice.
struct Packed {
  std::vector<std::vector<uint8_t>> plain;  // each input, srcLen bytes
  AlignedBuffer buffer;
  Packed(const Shape& s, bool checksum) : buffer(s.inputs * streamLen(s, checksum), 32) {}
};

// Packs random inputs one by one into a buffer that is first filled with `fill`. Lengths and data
// depend only on the shape and the seed, so two calls that differ in `fill` pack identical inputs.
Packed pack(const Galois16Mul& gf, const Shape& s, bool checksum, uint32_t seed, uint8_t fill = 0xCC) {
  Packed p(s, checksum);
  std::mt19937 rng(seed);
  std::memset(p.buffer.get(), fill, p.buffer.bytes());
  for(unsigned i = 0; i < s.inputs; ++i) {
    // Lengths run from full and empty to odd ones and ones just short of a word or a stride. The
    // seed shifts the starting point: with seed 3, input 2 takes entry 5, sliceLen - 2. A slice
    // under 64 bytes would wrap the last entry round to a huge size.
    const size_t choices[] = {s.sliceLen, 0, 1, 2, 63, s.sliceLen - 2, s.sliceLen / 2 + 1, s.sliceLen - 64};
    const size_t srcLen = choices[(seed + i) % 8];
    std::vector<uint8_t> data(srcLen);
    gf16test::fillRandom(data.data(), srcLen, rng);
    // The source is unaligned, and nothing behind it may be read.
    std::vector<uint8_t> holder(srcLen + 1);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if(srcLen) std::memcpy(holder.data() + 1, data.data(), srcLen);
    if(checksum)
      gf.prepare_packed_cksum(p.buffer.get(), holder.data() + 1, srcLen, s.sliceLen, s.inputs, i, s.chunkLen);
    else
      gf.prepare_packed(p.buffer.get(), holder.data() + 1, srcLen, s.sliceLen, s.inputs, i, s.chunkLen);
    p.plain.push_back(data);
  }
  return p;
}

// A packed slice always spans sliceLen bytes, so a shorter input reads back with zeros behind it.
// The inputs are never longer than len, so resize does not cut any of them.
std::vector<uint8_t> padded(const std::vector<uint8_t>& data, size_t len) {
  std::vector<uint8_t> out(data);
  out.resize(len, 0);
  return out;
}

class ShufflePacked : public ::testing::TestWithParam<Shape> {};

TEST_P(ShufflePacked, RoundTripsAndTheChecksumCatchesFlippedBits) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  const Shape s = GetParam();
  // Four seeds move the length table along, so even the one-input shapes see a full, an empty, a
  // one-byte and a two-byte input.
  for(uint32_t seed = 0; seed < 4; ++seed) {
    Packed p = pack(gf, s, true, seed);
    const size_t stream = streamLen(s, true);
    std::mt19937 rng(seed + 100);
    for(unsigned i = 0; i < s.inputs; ++i) {
      SCOPED_TRACE(testing::Message() << "input " << i << " srcLen " << p.plain[i].size() << " seed " << seed);
      // The extra byte is a sentinel that shows a write past the end of the slice.
      std::vector<uint8_t> out(s.sliceLen + 1, 0xEE);
      // The undamaged buffer has to verify first, or the zero verdicts below would prove nothing.
      ASSERT_EQ(gf.finish_packed_cksum(out.data(), p.buffer.get(), s.sliceLen, s.inputs, i, s.chunkLen), 1);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), padded(p.plain[i], s.sliceLen));
      EXPECT_EQ(out.back(), 0xEE);
      // Data bits, the checksum lanes and the checksum block's zero words.
      std::vector<size_t> flips = {0, s.sliceLen - 1, s.sliceLen, s.sliceLen + 8, s.sliceLen + 33,
                                   s.sliceLen + 63};
      // Random positions may repeat an earlier one, which does no harm because each flip is undone
      // before the next.
      for(int k = 0; k < 6; ++k) flips.push_back(rng() % stream);
      for(size_t at : flips) {
        uint8_t& byte = p.buffer.get()[itemOffset(s, stream, i, at)];
        const uint8_t bit = static_cast<uint8_t>(1u << (rng() % 8));
        byte ^= bit;
        EXPECT_EQ(gf.finish_packed_cksum(out.data(), p.buffer.get(), s.sliceLen, s.inputs, i, s.chunkLen), 0)
            << "flipped stream byte " << at;
        // XOR with the same bit restores the byte, so each flip is judged alone and the buffer is
        // intact again for the comparison with `other`.
        byte ^= bit;
      }
    }
    // Every byte of the buffer is written: what it held before does not show.
    Packed other = pack(gf, s, true, seed, 0x33);
    EXPECT_EQ(0, std::memcmp(p.buffer.get(), other.buffer.get(), p.buffer.bytes()));
  }
}

TEST_P(ShufflePacked, WithoutChecksumRoundTrips) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  Shape s = GetParam();
  // No checksum block follows the slice here, so a longer chunk is cut to the slice: {64, 128, 2}
  // runs with chunks of 64.
  if(s.chunkLen > s.sliceLen) s.chunkLen = s.sliceLen;
  Packed p = pack(gf, s, false, 9);
  for(unsigned i = 0; i < s.inputs; ++i) {
    std::vector<uint8_t> out(s.sliceLen);
    gf.finish_packed(out.data(), p.buffer.get(), s.sliceLen, s.inputs, i, s.chunkLen);
    EXPECT_EQ(out, padded(p.plain[i], s.sliceLen)) << i;
  }
}

// An output slice shorter than the rounded length: only sliceLen bytes are
// written, and what lay beyond it in the last block counts as lost.
TEST_P(ShufflePacked, ShortOutputSliceWritesOnlyItsBytes) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  const Shape s = GetParam();
  Packed p = pack(gf, s, true, 2);
  // Rounded up to a stride this is sliceLen again (64 - 28 = 36 goes back to 64), so the buffer
  // layout stays the one that pack used.
  const size_t shortLen = s.sliceLen - 28;
  for(unsigned i = 0; i < s.inputs; ++i) {
    std::vector<uint8_t> out(s.sliceLen, 0xEE);
    const std::vector<uint8_t> full = padded(p.plain[i], s.sliceLen);
    bool tailZero = true;
    // The expected verdict depends on the input's length. For {256, 64, 4} the tail starts at byte
    // 228: input 0 has one byte and leaves it zero, while input 3 has 254 bytes and reaches into
    // it. Random data can be zero too, hence the look at the bytes themselves.
    for(size_t b = shortLen; b < s.sliceLen; ++b) tailZero &= full[b] == 0;
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), p.buffer.get(), shortLen, s.inputs, i, s.chunkLen),
              tailZero ? 1 : 0);
    // The bytes that are written must be right even where the verdict is 0.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + shortLen, full.begin()));
    for(size_t b = shortLen; b < s.sliceLen; ++b) ASSERT_EQ(out[b], 0xEE);
  }
}

TEST_P(ShufflePacked, PartsGiveTheSameBufferBytesAndVerdict) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  const Shape s = GetParam();
  Packed whole = pack(gf, s, true, 1);
  AlignedBuffer parts(whole.buffer.bytes(), 32);
  for(unsigned i = 0; i < s.inputs; ++i) {
    const std::vector<uint8_t>& data = whole.plain[i];
    size_t at = 0;
    for(size_t step : {kStride, kStride, size_t(0)}) {
      // Two strides, then the rest: 254 bytes go in as 64, 64 and 126. An input of at most one
      // stride goes in as a single part, and an empty one still gets one call with len 0, without
      // which its slice and checksum would not be packed.
      const size_t len = step && at + step < data.size() ? step : data.size() - at;
      gf.prepare_partial_packsum(parts.get(), data.data() + at, data.size(), s.sliceLen, s.inputs, i, s.chunkLen,
                                 at, len);
      at += len;
      if(at == data.size()) break;
    }
  }
  ASSERT_EQ(0, std::memcmp(parts.get(), whole.buffer.get(), whole.buffer.bytes()));
  for(bool damage : {false, true}) {
    AlignedBuffer copy(whole.buffer.bytes(), 32);
    std::memcpy(copy.get(), whole.buffer.get(), whole.buffer.bytes());
    for(unsigned i = 0; i < s.inputs; ++i) {
      // Only the checksum block is damaged, so the data still has to come out right below while
      // the verdict turns to 0.
      if(damage) copy.get()[itemOffset(s, streamLen(s, true), i, s.sliceLen + 9)] ^= 4;  // a zero word
      std::vector<uint8_t> out(s.sliceLen);
      // Neither verdict is -1, so a loop that made no call could not pass for a result.
      int verdict = -1;
      for(size_t at = 0; at < s.sliceLen;) {
        const size_t len = at + kStride < s.sliceLen ? kStride : s.sliceLen - at;
        verdict = gf.finish_partial_packsum(out.data() + at, copy.get(), s.sliceLen, s.inputs, i, s.chunkLen, at,
                                            len);
        at += len;
        // Parts before the last return 0 even for an intact buffer, so a caller may judge only by
        // the result of the final part.
        if(at < s.sliceLen) {
          EXPECT_EQ(verdict, 0);
        }
      }
      EXPECT_EQ(verdict, damage ? 0 : 1) << i;
      EXPECT_EQ(out, padded(whole.plain[i], s.sliceLen));
    }
  }
}

// Sums of the inputs over each chunk group (the add kernels, and the
// multiply-add wrappers) carry a checksum that verifies the sum's bytes.
TEST_P(ShufflePacked, ChunkGroupSumsVerify) {
  SKIP_WITHOUT_NATIVE_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  const Shape s = GetParam();
  Packed p = pack(gf, s, true, 3);
  const size_t stream = streamLen(s, true);
  const size_t chunks = (stream + s.chunkLen - 1) / s.chunkLen;
  std::mt19937 rng(4);
  std::vector<uint16_t> coefs(s.inputs);
  for(auto& c : coefs) c = static_cast<uint16_t>(rng());
  for(unsigned regions = 1; regions <= s.inputs; ++regions) {
    // pf takes two regions of up to one chunk width each, and a width is never more than the
    // stream.
    AlignedBuffer xorOut(stream, 32), mulOut(stream, 32), pf(2 * stream, 32);
    for(size_t c = 0; c < chunks; ++c) {
      const size_t width = c + 1 == chunks ? stream - c * s.chunkLen : s.chunkLen;
      // Every group before this one has full-width chunks, so its start needs no correction for
      // the narrower last group.
      const uint8_t* group = p.buffer.get() + c * s.chunkLen * s.inputs;
      const bool last = c + 1 == chunks;
      // The sum of a group is written where chunk c of a one-input buffer would lie. That is why
      // the result can be unpacked below with inputs 1 and index 0. The last group has no
      // successor to point to, so it passes null.
      gf.add_multi_packpf(s.inputs, regions, xorOut.get() + c * s.chunkLen, group, width,
                          last ? nullptr : group + s.chunkLen * s.inputs, xorOut.get() + c * s.chunkLen + width);
      gf.mul_add_multi_packpf(s.inputs, regions, mulOut.get() + c * s.chunkLen, group, width, coefs.data(), nullptr,
                              pf.get(), pf.get() + width);
    }
    std::vector<uint8_t> xorExpected(s.sliceLen, 0);
    std::vector<uint16_t> mulExpected(s.sliceLen / 2, 0);
    // Only the first `regions` inputs went into the sums, so the expected values leave out the
    // others.
    for(unsigned i = 0; i < regions; ++i) {
      const std::vector<uint8_t> data = padded(p.plain[i], s.sliceLen);
      const gf16ref::Multiplier ref(coefs[i]);
      for(size_t b = 0; b < s.sliceLen; ++b) xorExpected[b] ^= data[b];
      for(size_t w = 0; w < s.sliceLen / 2; ++w) mulExpected[w] ^= ref(shuffletest::plainWord(data.data(), w));
    }
    std::vector<uint8_t> out(s.sliceLen);
    // The checksum blocks were summed and multiplied along with the data, with no new checksum
    // computed. A verdict of 1 therefore shows that the checksum is linear under XOR and under
    // multiplication by a coefficient.
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), xorOut.get(), s.sliceLen, 1, 0, s.chunkLen), 1) << regions;
    EXPECT_EQ(out, xorExpected) << regions;
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), mulOut.get(), s.sliceLen, 1, 0, s.chunkLen), 1) << regions;
    for(size_t w = 0; w < s.sliceLen / 2; ++w)
      ASSERT_EQ(shuffletest::plainWord(out.data(), w), mulExpected[w]) << regions << " word " << w;
  }
}

// Names come out like slice640_chunk256_in5. They must be unique within the suite, so two equal
// rows in kShapes would clash.
INSTANTIATE_TEST_SUITE_P(Shapes, ShufflePacked, ::testing::ValuesIn(kShapes), [](const auto& info) {
  return "slice" + std::to_string(info.param.sliceLen) + "_chunk" + std::to_string(info.param.chunkLen) + "_in" +
         std::to_string(info.param.inputs);
});

// The checksum block of one word 0x8000 in a 128-byte slice: K = 0x100B in
// lane 0, that is 0x10 at byte 0 and 0x0B at byte 32 of the block.
TEST(ShufflePackedChecksum, BlockOfOneTopBitWord) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  // Both lengths describe the same slice, once zero-filled by the packing and once by the source,
  // so the block must be identical.
  for(size_t srcLen : {size_t(2), size_t(128)}) {
    std::vector<uint8_t> src(srcLen, 0);
    // The high byte of little-endian word 0, making it 0x8000. Doubling that in the field gives
    // 0x10000 ^ 0x1100B = 0x100B, the K expected below.
    src[1] = 0x80;
    AlignedBuffer buf(192, 32);
    // A chunk of 192 holds the 128-byte slice and the checksum block together, so the block starts
    // at byte 128.
    gf.prepare_packed_cksum(buf.get(), src.data(), srcLen, 128, 1, 0, 192);
    for(size_t b = 128; b < 192; ++b)
      EXPECT_EQ(buf.get()[b], b == 128 ? 0x10 : (b == 160 ? 0x0B : 0)) << srcLen << " byte " << b;
  }
}

}  // namespace

namespace {

// 65535 blocks: the correction factor x^-n is x^0 = 1, and 65536 blocks one
// step past it; both round trips verify and a damaged block does not.
TEST(ShufflePackedChecksum, BlockCountsAroundTheFieldOrder) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  std::mt19937 rng(8);
  for(size_t blocks : {size_t(65535), size_t(65536)}) {
    const size_t sliceLen = blocks * kStride;
    // The source ends 100 bytes early, so the whole last block and 36 bytes of the one before it
    // are zero padding.
    std::vector<uint8_t> data(sliceLen - 100);
    gf16test::fillRandom(data.data(), data.size(), rng);
    // A chunk holds 128 blocks. 65535 blocks and the checksum fill 512 chunks exactly, while with
    // 65536 the checksum lies alone in a 64-byte chunk.
    const size_t chunkLen = 8192;
    AlignedBuffer buf(sliceLen + kStride, 32);
    gf.prepare_packed_cksum(buf.get(), data.data(), data.size(), sliceLen, 1, 0, chunkLen);
    std::vector<uint8_t> out(sliceLen);
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), buf.get(), sliceLen, 1, 0, chunkLen), 1) << blocks;
    EXPECT_EQ(out, padded(data, sliceLen));
    // With a single input the packed offset equals the stream offset, so this hits data in the
    // middle of the slice.
    buf.get()[sliceLen / 2] ^= 0x40;
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), buf.get(), sliceLen, 1, 0, chunkLen), 0) << blocks;
  }
}

}  // namespace
