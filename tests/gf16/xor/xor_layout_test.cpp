// The bit-plane converters of every vector width against a model written from
// the layout's definition: single bits, whole regions at any length and
// alignment (sources end at a guard page), packed buffers byte for byte with
// their processing checksum, part-wise forms, and the checksum's verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "gf16/power_table_environment.h"
#include "support/guard_buffer.h"
#include "xor_support.h"

namespace {

using gf16test::AlignedBuffer;
using xortest::Member;

const ::testing::Environment* const kPowerTable = gf16test::requirePowerTable();

std::vector<uint8_t> randomBytes(size_t len, std::mt19937& rng) {
  std::vector<uint8_t> bytes(len);
  gf16test::fillRandom(bytes.data(), len, rng);
  return bytes;
}

// A copy of `bytes` that ends where an inaccessible page begins.
struct GuardedSource {
  GuardBuffer buffer;
  explicit GuardedSource(const std::vector<uint8_t>& bytes) : buffer(bytes.size()) { buffer.fill(bytes.data()); }
  const uint8_t* data() const { return buffer.data(); }
};

class BitPlanes : public ::testing::TestWithParam<size_t> {
 protected:
  const Member& m = xortest::members()[GetParam()];
};

// One set bit in the layout gives one bit of one word, and back.
TEST_P(BitPlanes, SingleBitsLandOnTheirWords) {
  SKIP_UNLESS_RUNS(m);
  const size_t V = m.vectorLen, B = m.block();
  struct Case {
    size_t plane, byte;
    unsigned bit;
    size_t word;
    uint16_t value;
  };
  const Case cases[] = {
      {15, 0, 0, 0, 0x0001},             // the bottom bit of word 0
      {0, V - 1, 7, 8 * V - 1, 0x8000},  // the top bit of the block's last word
      {4, 2, 3, 19, 0x0800},             // bit 15-4 of word 8*2+3
      {8, 1, 5, 13, 0x0080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "plane " << c.plane << " byte " << c.byte << " bit " << c.bit);
    AlignedBuffer block(B, 64), copy(B, 64), partial(B, 64);
    block.get()[c.plane * V + c.byte] = static_cast<uint8_t>(1u << c.bit);
    m.finishCopyBlock(copy.get(), block.get());
    for (size_t w = 0; w < B / 2; ++w) ASSERT_EQ(copy.words()[w], w == c.word ? c.value : 0) << w;
    // Converting back into the layout restores the single bit.
    AlignedBuffer again(B, 64);
    m.prepare(again.get(), copy.get(), B);
    EXPECT_EQ(0, std::memcmp(again.get(), block.get(), B));
    m.finishBlock(block.get());
    EXPECT_EQ(0, std::memcmp(block.get(), copy.get(), B));
  }
  // Worked words: 0x8001 alone sets byte 0 of planes 0 and 15; 0xFFFF
  // everywhere sets every byte.
  AlignedBuffer out(B, 64);
  const uint8_t word[2] = {0x01, 0x80};
  m.prepare(out.get(), word, 2);
  for (size_t i = 0; i < B; ++i) ASSERT_EQ(out.get()[i], (i == 0 || i == 15 * V) ? 1 : 0) << i;
  std::vector<uint8_t> ones(B, 0xFF);
  m.prepare(out.get(), ones.data(), B);
  for (size_t i = 0; i < B; ++i) ASSERT_EQ(out.get()[i], 0xFF) << i;
}

// Whole regions: any source length and alignment, out of place and in place,
// exactly the rounded length written, and finish restores the words.
TEST_P(BitPlanes, RegionsAtAnyLengthAndAlignment) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block();
  std::mt19937 rng(7);
  const size_t lengths[] = {0, 1, 2, 3, 31, 32, 33, B - 2, B - 1, B, B + 1, B + 2, 3 * B - 1, 5 * B + 7};
  for (size_t srcLen : lengths) {
    SCOPED_TRACE(testing::Message() << "srcLen " << srcLen);
    const std::vector<uint8_t> plain = randomBytes(srcLen, rng);
    const size_t blocks = (srcLen + B - 1) / B;
    const std::vector<uint8_t> expected = xortest::toPlanes(plain, m.vectorLen, blocks);
    GuardedSource source(plain);
    AlignedBuffer out(blocks * B + B, 64);
    std::memset(out.get(), 0xA5, out.bytes());
    m.prepare(out.get(), source.data(), srcLen);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.get()));
    for (size_t i = blocks * B; i < out.bytes(); ++i) ASSERT_EQ(out.get()[i], 0xA5) << "written past the region";

    AlignedBuffer inPlace(blocks * B + B, 64);
    std::memset(inPlace.get(), 0x5A, inPlace.bytes());
    if (srcLen) std::memcpy(inPlace.get(), plain.data(), srcLen);
    m.prepare(inPlace.get(), inPlace.get(), srcLen);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), inPlace.get()));

    m.finish(inPlace.get(), blocks * B);
    for (size_t i = 0; i < blocks * B; ++i) ASSERT_EQ(inPlace.get()[i], i < srcLen ? plain[i] : 0) << i;
    for (size_t i = blocks * B; i < inPlace.bytes(); ++i) ASSERT_EQ(inPlace.get()[i], 0x5A);
  }
}

TEST_P(BitPlanes, PartialBlockCopiesAndRegionFinish) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block();
  std::mt19937 rng(8);
  AlignedBuffer blocks(4 * B, 64), full(B, 64), part(B + 1, 64);
  gf16test::fillRandom(blocks.get(), 4 * B, rng);
  m.finishCopyBlock(full.get(), blocks.get());
  for (size_t len : {size_t(2), size_t(6), B - 2, B}) {
    std::memset(part.get(), 0xEE, B + 1);
    m.finishCopyBlocku(part.get() + 1, blocks.get(), len);  // any alignment
    EXPECT_EQ(0, std::memcmp(part.get() + 1, full.get(), len)) << len;
    for (size_t i = len + 1; i < B + 1; ++i) ASSERT_EQ(part.get()[i], 0xEE) << len;
  }
  // finish over three blocks converts exactly those; length 0 nothing.
  std::vector<uint8_t> before(blocks.get(), blocks.get() + 4 * B);
  m.finish(blocks.get(), 0);
  EXPECT_EQ(0, std::memcmp(blocks.get(), before.data(), 4 * B));
  m.finish(blocks.get(), 3 * B);
  EXPECT_EQ(0, std::memcmp(blocks.get(), full.get(), B));
  EXPECT_EQ(0, std::memcmp(blocks.get() + 3 * B, before.data() + 3 * B, B));
}

TEST_P(BitPlanes, ReplaceWordReadsAndWritesOneWord) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block();
  std::mt19937 rng(9);
  std::vector<uint8_t> plain = randomBytes(3 * B, rng);
  AlignedBuffer buf(3 * B, 64);
  m.prepare(buf.get(), plain.data(), 3 * B);
  for (size_t w = 0; w < 3 * B / 2; w += 1 + w % 5) {
    const uint16_t replacement = static_cast<uint16_t>(rng());
    ASSERT_EQ(m.replaceWord(buf.get(), w, replacement), xortest::wordAt(plain, w)) << w;
    plain[2 * w] = static_cast<uint8_t>(replacement);
    plain[2 * w + 1] = static_cast<uint8_t>(replacement >> 8);
  }
  EXPECT_EQ(m.replaceWord(buf.get(), 5, 0), xortest::wordAt(plain, 5));
  plain[10] = plain[11] = 0;
  m.finish(buf.get(), 3 * B);
  EXPECT_EQ(0, std::memcmp(buf.get(), plain.data(), 3 * B));
}

// Packed buffer shapes in blocks: slice, chunk, items. Chunks that divide the
// slice, that don't, the extended slice in one chunk, the checksum block
// alone in the last chunk.
struct Shape {
  size_t sliceBlocks, chunkBlocks;
  unsigned items;
};
// Eight and thirteen items: a full interleave group of six, then narrower ones.
const Shape kShapes[] = {{1, 1, 1}, {1, 2, 3}, {2, 3, 2}, {3, 2, 3}, {4, 2, 2}, {4, 3, 3},
                         {5, 6, 1}, {6, 4, 4}, {7, 7, 2}, {2, 1, 8}, {3, 2, 13}};

// Source lengths for a slice: empty, tiny, odd, around a block and a vector,
// and the whole slice.
std::vector<size_t> sourceLengths(size_t B, size_t V, size_t sliceLen) {
  std::vector<size_t> lengths = {0, 1, 3, V - 1, V + 1, B - 2, B - 1, B, B + 2, sliceLen - 1, sliceLen};
  std::vector<size_t> fitting;
  for (size_t len : lengths)
    if (len <= sliceLen) fitting.push_back(len);
  return fitting;
}

TEST_P(BitPlanes, PackedInputsMatchTheModelByteForByte) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block();
  std::mt19937 rng(10);
  for (const Shape& shape : kShapes)
    for (bool checksum : {false, true}) {
      const size_t sliceLen = shape.sliceBlocks * B;
      const size_t streamLen = sliceLen + (checksum ? B : 0);
      const size_t chunkLen = std::min(shape.chunkBlocks * B, streamLen);
      const std::vector<size_t> lengths = sourceLengths(B, m.vectorLen, sliceLen);
      AlignedBuffer buffer(streamLen * shape.items, 64);
      std::memset(buffer.get(), 0xC3, buffer.bytes());
      std::vector<uint8_t> expected(buffer.get(), buffer.get() + buffer.bytes());
      for (unsigned item = 0; item < shape.items; ++item) {
        const size_t srcLen = lengths[(item * 5 + shape.sliceBlocks) % lengths.size()];
        SCOPED_TRACE(testing::Message() << "slice " << shape.sliceBlocks << " chunk " << chunkLen / B << " item "
                                        << item << " srcLen " << srcLen << (checksum ? " with" : " without")
                                        << " checksum");
        const std::vector<uint8_t> plain = randomBytes(srcLen, rng);
        GuardedSource source(plain);
        if (checksum)
          m.preparePackedCksum(buffer.get(), source.data(), srcLen, sliceLen, shape.items, item, chunkLen);
        else
          m.preparePacked(buffer.get(), source.data(), srcLen, sliceLen, shape.items, item, chunkLen);
        xortest::expectedPacking(expected, plain, sliceLen, shape.items, item, chunkLen, checksum, m.vectorLen,
                                 m.interleave);
        // Only this item's bytes change, and they are the model's.
        ASSERT_EQ(0, std::memcmp(buffer.get(), expected.data(), expected.size()));
      }
    }
}

// The checksum block of a single set bit, and of the same after zero blocks.
TEST_P(BitPlanes, ChecksumBlockOfOneWord) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block(), V = m.vectorLen;
  std::vector<uint8_t> plain(B, 0);
  plain[0] = 1;  // word 0 = 0x0001
  for (size_t zeroBlocks : {size_t(0), size_t(1)}) {
    const size_t sliceLen = B * (1 + zeroBlocks);
    AlignedBuffer buffer(sliceLen + B, 64);
    m.preparePackedCksum(buffer.get(), plain.data(), B, sliceLen, 1, 0, sliceLen + B);
    // K lane 0 = 1, doubled once per zero block: plane 15, then plane 14.
    const size_t plane = 15 - zeroBlocks;
    for (size_t i = 0; i < B; ++i) ASSERT_EQ(buffer.get()[sliceLen + i], i == plane * V ? 1 : 0) << i;
  }
}

// Worked placements, in blocks from the buffer's start: inputs of three and
// two blocks among three and eight inputs (interleave groups of six make
// inputs 6 and 7 a group of two); an output of four blocks less 24 bytes
// with chunks of three among three outputs.
TEST_P(BitPlanes, WorkedPlacements) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block();
  std::mt19937 rng(16);
  struct Placement {
    unsigned interleave;
    size_t sliceBlocks, chunkBlocks;
    unsigned items, item;
    std::vector<size_t> dataAt;
    size_t checksumAt;
  };
  const Placement placements[] = {
      {1, 3, 2, 3, 1, {2, 3, 8}, 9},
      {6, 3, 2, 3, 1, {1, 4, 7}, 10},
      {6, 2, 2, 8, 7, {13, 15}, 23},
  };
  for (const Placement& p : placements) {
    if (p.interleave != m.interleave) continue;
    SCOPED_TRACE(testing::Message() << p.items << " inputs, input " << p.item);
    const size_t sliceLen = p.sliceBlocks * B, total = (p.sliceBlocks + 1) * p.items;
    AlignedBuffer buffer(total * B, 64);
    std::memset(buffer.get(), 0xC3, buffer.bytes());
    const std::vector<uint8_t> plain = randomBytes(sliceLen, rng);
    m.preparePackedCksum(buffer.get(), plain.data(), sliceLen, sliceLen, p.items, p.item, p.chunkBlocks * B);
    const std::vector<uint8_t> planes = xortest::toPlanes(plain, m.vectorLen, p.sliceBlocks);
    for (size_t b = 0; b < p.dataAt.size(); ++b)
      EXPECT_EQ(0, std::memcmp(buffer.get() + p.dataAt[b] * B, planes.data() + b * B, B)) << "data block " << b;
    for (size_t block = 0; block < total; ++block) {
      if (block == p.checksumAt || std::count(p.dataAt.begin(), p.dataAt.end(), block)) continue;
      for (size_t i = 0; i < B; ++i) ASSERT_EQ(buffer.get()[block * B + i], 0xC3) << "block " << block;
    }
    EXPECT_NE(std::count(buffer.get() + p.checksumAt * B, buffer.get() + (p.checksumAt + 1) * B, 0xC3),
              static_cast<long>(B))
        << "checksum";
  }
  {
    // Output 1 of three: data blocks at 3, 4, 5 and 11, checksum block at 12.
    const size_t sliceLen = 4 * B - 24;
    AlignedBuffer buffer(3 * 5 * B, 64);
    std::vector<std::vector<uint8_t>> plain;
    for (unsigned j = 0; j < 3; ++j) {
      plain.push_back(randomBytes(sliceLen, rng));
      xortest::packAsOutput(m, buffer.get(), plain[j].data(), sliceLen, 4 * B, 3, j, 3 * B);
    }
    const std::vector<uint8_t> planes = xortest::toPlanes(plain[1], m.vectorLen, 4);
    const size_t dataAt[4] = {3, 4, 5, 11};
    for (size_t b = 0; b < 4; ++b)
      EXPECT_EQ(0, std::memcmp(buffer.get() + dataAt[b] * B, planes.data() + b * B, B)) << "data block " << b;
    // Damage in block 12 is damage to output 1's checksum.
    std::vector<uint8_t> out(sliceLen);
    EXPECT_EQ(m.finishPackedCksum(out.data(), buffer.get(), sliceLen, 3, 1, 3 * B), 1);
    buffer.get()[12 * B + 5] ^= 4;
    EXPECT_EQ(m.finishPackedCksum(out.data(), buffer.get(), sliceLen, 3, 1, 3 * B), 0);
    EXPECT_EQ(m.finishPackedCksum(out.data(), buffer.get(), sliceLen, 3, 0, 3 * B), 1);
    EXPECT_EQ(out, plain[0]);
  }
}

// The same input packed in parts of one, two or three blocks (the last part
// ending at srcLen) gives the one-shot buffer.
TEST_P(BitPlanes, PartsGiveTheOneShotBuffer) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block();
  std::mt19937 rng(11);
  for (const Shape& shape : kShapes) {
    const size_t sliceLen = shape.sliceBlocks * B;
    const size_t chunkLen = std::min(shape.chunkBlocks * B, sliceLen + B);
    for (size_t srcLen : sourceLengths(B, m.vectorLen, sliceLen))
      for (size_t partBlocks : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "slice " << shape.sliceBlocks << " srcLen " << srcLen << " parts of "
                                        << partBlocks);
        const std::vector<uint8_t> plain = randomBytes(srcLen, rng);
        const unsigned item = shape.items - 1;
        AlignedBuffer whole((sliceLen + B) * shape.items, 64), parts((sliceLen + B) * shape.items, 64);
        m.preparePackedCksum(whole.get(), plain.data(), srcLen, sliceLen, shape.items, item, chunkLen);
        size_t offset = 0;
        do {
          const size_t len = std::min(partBlocks * B, srcLen - offset);
          GuardedSource part(std::vector<uint8_t>(plain.begin() + offset, plain.begin() + offset + len));
          m.preparePartial(parts.get(), part.data(), srcLen, sliceLen, shape.items, item, chunkLen, offset, len);
          offset += len;
        } while (offset < srcLen);
        ASSERT_EQ(0, std::memcmp(whole.get(), parts.get(), whole.bytes()));
      }
  }
}

// Outputs with their checksum blocks in a packed output buffer: every item
// comes back with verdict 1, only sliceLen bytes are written, and any
// flipped bit of its data or checksum block gives 0.
TEST_P(BitPlanes, UnpackingVerifiesTheChecksum) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block();
  std::mt19937 rng(12);
  for (const Shape& shape : kShapes) {
    const size_t sliceLen = shape.sliceBlocks * B;
    const size_t streamLen = sliceLen + B;
    const size_t chunkLen = std::min(shape.chunkBlocks * B, streamLen);
    AlignedBuffer buffer(streamLen * shape.items, 64);
    std::vector<std::vector<uint8_t>> plain;
    for (unsigned item = 0; item < shape.items; ++item) {
      plain.push_back(randomBytes(sliceLen, rng));
      xortest::packAsOutput(m, buffer.get(), plain.back().data(), sliceLen, sliceLen, shape.items, item, chunkLen);
    }
    for (unsigned item = 0; item < shape.items; ++item) {
      SCOPED_TRACE(testing::Message() << "slice " << shape.sliceBlocks << " chunk " << chunkLen / B << " item "
                                      << item);
      std::vector<uint8_t> out(sliceLen + 3, 0xEE);
      ASSERT_EQ(m.finishPackedCksum(out.data() + 1, buffer.get(), sliceLen, shape.items, item, chunkLen), 1);
      EXPECT_TRUE(std::equal(plain[item].begin(), plain[item].end(), out.begin() + 1));
      EXPECT_EQ(out[0], 0xEE);
      EXPECT_EQ(out[sliceLen + 1], 0xEE);
      // The plain form, from a buffer without checksum blocks.
      if (chunkLen <= sliceLen) {
        AlignedBuffer plainBuffer(sliceLen * shape.items, 64);
        for (unsigned i = 0; i < shape.items; ++i)
          xortest::packAsOutput(m, plainBuffer.get(), plain[i].data(), sliceLen, sliceLen, shape.items, i, chunkLen,
                                false);
        std::vector<uint8_t> other(sliceLen);
        m.finishPacked(other.data(), plainBuffer.get(), sliceLen, shape.items, item, chunkLen);
        EXPECT_EQ(other, plain[item]);
      }
      std::vector<size_t> flips = {0, sliceLen - 1, sliceLen, sliceLen + 1, sliceLen + B / 2, streamLen - 1};
      for (int n = 0; n < 8; ++n) flips.push_back(rng() % streamLen);
      for (size_t at : flips) {
        uint8_t& byte = buffer.get()[xortest::packedOffset(streamLen, chunkLen, shape.items, item, at)];
        const uint8_t bit = static_cast<uint8_t>(1u << (rng() % 8));
        byte ^= bit;
        EXPECT_EQ(m.finishPackedCksum(out.data() + 1, buffer.get(), sliceLen, shape.items, item, chunkLen), 0)
            << "stream byte " << at;
        byte ^= bit;
      }
    }
  }
}

// A slice two bytes short of the blocks: the last word is neither written nor
// counted, whatever the packed buffer holds there.
TEST_P(BitPlanes, ShortSliceWritesOnlyItsBytes) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block();
  std::mt19937 rng(13);
  const size_t blocks = 3, sliceLen = blocks * B - 2;
  std::vector<uint8_t> plain = randomBytes(sliceLen, rng);
  for (size_t chunkLen : {B, 2 * B, 3 * B, 4 * B}) {
    AlignedBuffer buffer(2 * (blocks + 1) * B, 64);
    for (unsigned item = 0; item < 2; ++item)
      xortest::packAsOutput(m, buffer.get(), plain.data(), sliceLen, blocks * B, 2, item, chunkLen);
    std::vector<uint8_t> out(blocks * B, 0xEE);
    ASSERT_EQ(m.finishPackedCksum(out.data(), buffer.get(), sliceLen, 2, 1, chunkLen), 1) << chunkLen;
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    EXPECT_EQ(out[sliceLen], 0xEE);
    EXPECT_EQ(out[sliceLen + 1], 0xEE);
    // A non-zero word past the slice's end, inside the last block.
    const size_t lastBlock = xortest::packedOffset((blocks + 1) * B, chunkLen, 2, 1, (blocks - 1) * B);
    m.replaceWord(buffer.get() + lastBlock, B / 2 - 1, 0xBEEF);
    EXPECT_EQ(m.finishPackedCksum(out.data(), buffer.get(), sliceLen, 2, 1, chunkLen), 1) << chunkLen;
    EXPECT_EQ(out[sliceLen], 0xEE);
  }
}

// Unpacking in parts: only the last part carries the verdict, which is the
// one-shot verdict; a single part leaves the packed buffer as it was.
TEST_P(BitPlanes, PartsGiveTheOneShotVerdict) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block();
  std::mt19937 rng(14);
  for (size_t sliceLen : {B, 2 * B, 3 * B - 6, 5 * B}) {
    const size_t aligned = (sliceLen + B - 1) / B * B;
    const size_t chunkLen = 2 * B <= aligned + B ? 2 * B : B;
    for (bool damaged : {false, true}) {
      SCOPED_TRACE(testing::Message() << "sliceLen " << sliceLen << (damaged ? " damaged" : ""));
      const std::vector<uint8_t> plain = randomBytes(sliceLen, rng);
      AlignedBuffer buffer(2 * (aligned + B), 64);
      for (unsigned item = 0; item < 2; ++item)
        xortest::packAsOutput(m, buffer.get(), plain.data(), sliceLen, aligned, 2, item, chunkLen);
      if (damaged) buffer.get()[xortest::packedOffset(aligned + B, chunkLen, 2, 0, sliceLen / 3)] ^= 0x10;
      std::vector<uint8_t> oneShot(sliceLen);
      const int verdict = m.finishPackedCksum(oneShot.data(), buffer.get(), sliceLen, 2, 0, chunkLen);
      EXPECT_EQ(verdict, damaged ? 0 : 1);

      std::vector<uint8_t> before(buffer.get(), buffer.get() + buffer.bytes());
      std::vector<uint8_t> single(sliceLen);
      EXPECT_EQ(m.finishPartial(single.data(), buffer.get(), sliceLen, 2, 0, chunkLen, 0, sliceLen), verdict);
      EXPECT_EQ(single, oneShot);
      EXPECT_EQ(0, std::memcmp(before.data(), buffer.get(), buffer.bytes())) << "a single part changed the buffer";

      std::vector<uint8_t> parts(sliceLen);
      for (size_t offset = 0; offset < sliceLen;) {
        const size_t len = std::min(B, sliceLen - offset);
        const int result = m.finishPartial(parts.data() + offset, buffer.get(), sliceLen, 2, 0, chunkLen, offset, len);
        EXPECT_EQ(result, offset + len == sliceLen ? verdict : 0) << offset;
        offset += len;
      }
      EXPECT_EQ(parts, oneShot);
    }
  }
}

// Slices of 65534 to 65536 blocks: the carried checksum is scaled by x^-n
// with n reduced modulo 65535 (x^65535 = 1).
TEST_P(BitPlanes, LongSlicesScaleByTheRightPower) {
  SKIP_UNLESS_RUNS(m);
  const size_t B = m.block();
  std::mt19937 rng(15);
  const std::vector<uint8_t> first = randomBytes(B + 6, rng);
  for (size_t blocks : {size_t(65534), size_t(65535), size_t(65536)}) {
    const size_t sliceLen = blocks * B;
    AlignedBuffer buffer(sliceLen + B, 64);
    m.preparePackedCksum(buffer.get(), first.data(), first.size(), sliceLen, 1, 0, sliceLen + B);
    std::vector<uint8_t> out(sliceLen);
    EXPECT_EQ(m.finishPackedCksum(out.data(), buffer.get(), sliceLen, 1, 0, sliceLen + B), 1) << blocks;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Members, BitPlanes, ::testing::Range<size_t>(0, 3),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::string(xortest::members()[info.param].name);
                         });

}  // namespace
