// The packing converters of the six affine methods and the affine2x plain
// and output converters, byte for byte against the layout model: interleave
// groups of three, six and twelve with narrower last groups, tails and odd
// lengths, zero blocks and their checksum factor, chunk splits, an empty
// slice, sources and destinations that end at an inaccessible page, and the
// part-wise forms against the whole ones.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "affine_model.h"
#include "gf16/gf16_kernels.h"
#include "gf16/power_table_environment.h"
#include "support/guard_buffer.h"

namespace {

// A global test environment has to be registered before the tests start, which initialisation at
// namespace scope brings about.
const ::testing::Environment* const kPowerTable = gf16test::requirePowerTable();

using affinetest::Bytes;
using affinetest::Member;
using gf16test::AlignedBuffer;

struct Packers {
  const Member* member;
  Galois16PreparePackedFunc plain, checksummed;
  Galois16PreparePartialFunc partial;
};

// The order matters: PinnedPlacesOfTheWideMembers takes the two 512-bit methods by index, as
// kPackers[4] and kPackers[5].
const Packers kPackers[] = {
    {&affinetest::kAffineGfni, gf16_affine_prepare_packed_gfni, gf16_affine_prepare_packed_cksum_gfni,
     gf16_affine_prepare_partial_packsum_gfni},
    {&affinetest::kAffineAvx2, gf16_affine_prepare_packed_avx2, gf16_affine_prepare_packed_cksum_avx2,
     gf16_affine_prepare_partial_packsum_avx2},
    {&affinetest::kAffine2xGfni, gf16_affine2x_prepare_packed_gfni, gf16_affine2x_prepare_packed_cksum_gfni,
     gf16_affine2x_prepare_partial_packsum_gfni},
    {&affinetest::kAffine2xAvx2, gf16_affine2x_prepare_packed_avx2, gf16_affine2x_prepare_packed_cksum_avx2,
     gf16_affine2x_prepare_partial_packsum_avx2},
    {&affinetest::kAffineAvx512, gf16_affine_prepare_packed_avx512, gf16_affine_prepare_packed_cksum_avx512,
     gf16_affine_prepare_partial_packsum_avx512},
    {&affinetest::kAffine2xAvx512, gf16_affine2x_prepare_packed_avx512, gf16_affine2x_prepare_packed_cksum_avx512,
     gf16_affine2x_prepare_partial_packsum_avx512},
};

Bytes randomBytes(size_t len, std::mt19937& rng) {
  Bytes b(len);
  gf16test::fillRandom(b.data(), len, rng);
  return b;
}

// Lengths in blocks of the member, plus extra bytes for the source.
struct PackCase {
  const char* name;
  // Counted in blocks so that one case scales to each method: {2, 7, 9, 2} is a 39-byte source in
  // a 144-byte slice with 16-byte blocks, and a 263-byte source in a 1152-byte slice with 128-byte
  // blocks.
  size_t srcBlocks, srcExtra, sliceBlocks, chunkBlocks;
  bool checksumOnly;  // chunkLen beyond sliceLen: only the checksummed forms
};

// Slices of 6 blocks with chunks of 2 or 3 leave the checksum block in a chunk of its own; 9
// blocks with chunks of 4 put it behind the tail block in a short last chunk. With 7 blocks and
// chunks of 8 the checksum exactly fills the one chunk.
const PackCase kPackCases[] = {
    {"source fills the slice", 6, 0, 6, 2, false},
    {"empty source", 0, 0, 5, 2, false},
    {"one byte into the second block", 1, 1, 4, 4, false},
    {"odd length, zero blocks across chunks", 2, 7, 9, 2, false},
    {"tail in the last chunk", 8, 3, 9, 4, false},
    {"slice a multiple of the chunk", 3, 5, 6, 3, false},
    {"one chunk group with the checksum", 4, 9, 7, 8, true},
    {"empty slice: only the checksum block", 0, 0, 0, 1, true},
};

// The last chunk is as long as what remains of the stream, not padded to chunkLen, so the result
// comes to streamLen * packSize: 11 blocks of 16 bytes in chunks of 4 blocks for 7 inputs need (8
// + 3) * 16 * 7 = 1232 bytes. chunkLen must not be 0.
size_t bufferBytes(size_t streamLen, size_t chunkLen, unsigned packSize) {
  const size_t chunks = (streamLen + chunkLen - 1) / chunkLen;
  return ((chunks - 1) * chunkLen + (streamLen - (chunks - 1) * chunkLen)) * packSize;
}

TEST(AffinePacking, EveryInputOfAGroupAsTheLayoutModel) {
  std::mt19937 rng(4);
  for (const Packers& p : kPackers) {
    const Member& m = *p.member;
    if (!affinetest::runsHere(m)) continue;
    // The pack sizes leave last groups of different widths: 14 inputs split as 3, 3, 3, 3, 2 or as
    // 6, 6, 2 or as 12, 2, by the method's interleave.
    for (const PackCase& c : kPackCases)
      for (unsigned packSize : {1u, 4u, 5u, 8u, 14u, 20u})
        for (bool withChecksum : {false, true}) {
          if (c.checksumOnly && !withChecksum) continue;
          SCOPED_TRACE(testing::Message() << m.name << ", " << c.name << ", " << packSize << " inputs"
                                          << (withChecksum ? ", with checksum" : ""));
          const size_t srcLen = c.srcBlocks * m.block + c.srcExtra, sliceLen = c.sliceBlocks * m.block;
          const size_t chunkLen = c.chunkBlocks * m.block;
          const size_t bytes = bufferBytes(sliceLen + (withChecksum ? m.block : 0), chunkLen, packSize);
          AlignedBuffer actual(bytes);
          Bytes expected(bytes, 0xEE);
          std::memset(actual.get(), 0xEE, bytes);
          for (unsigned i = 0; i < packSize; ++i) {
            // Each input its own data and length; the source ends exactly at srcLen.
            const size_t len = i % 2 ? srcLen : (srcLen + i) % (sliceLen + 1);
            // Odd inputs have length srcLen and even ones (srcLen + i) modulo sliceLen + 1, which
            // stays within the slice. With srcLen and sliceLen both 96, input 0 takes 96 bytes and
            // input 2 wraps round to 1; an empty slice gives modulus 1 and length 0.
            const Bytes data = randomBytes(len, rng);
            affinetest::packModel(m, expected.data(), data.data(), len, sliceLen, packSize, i, chunkLen, withChecksum,
                                  m.interleave);
            std::vector<uint8_t> exact(data);  // no slack past the source
            (withChecksum ? p.checksummed : p.plain)(actual.get(), exact.data(), len, sliceLen, packSize, i, chunkLen);
          }
          // Compared once the whole group is packed, so an input that wrote over a neighbour's
          // earlier blocks is found as well.
          ASSERT_EQ(Bytes(actual.get(), actual.get() + bytes), expected);
        }
  }
}

// Parts of one input, each a whole number of blocks but the last, give the
// bytes of the checksummed operation on the whole input.
TEST(AffinePacking, PartsGiveTheWholeInput) {
  std::mt19937 rng(6);
  for (const Packers& p : kPackers) {
    const Member& m = *p.member;
    if (!affinetest::runsHere(m)) continue;
    // The checksummed stream is 11 blocks, in chunks of 4, 4 and 3. Where groups hold 3 or 6
    // inputs, input 5 is the last of a full group and input 6 is alone in the next one.
    const size_t sliceLen = 10 * m.block, chunkLen = 4 * m.block;
    const unsigned packSize = 7;
    struct Split {
      size_t srcLen;
      std::vector<size_t> parts;  // lengths; the last one ends at srcLen
    };
    // An empty source still takes one call with an empty part, because the zero blocks and the
    // checksum have to be written. The other splits cut at a chunk boundary (after 4 blocks), cut
    // inside a chunk (after 5), repeat an offset with an empty part, and end with a part of a
    // single byte.
    const Split kSplits[] = {
        {0, {0}},
        {7 * m.block + 3, {7 * m.block + 3}},
        {7 * m.block + 3, {m.block, 3 * m.block, 3 * m.block + 3}},
        {10 * m.block, {5 * m.block, 0, 5 * m.block}},
        {2 * m.block + 1, {2 * m.block, 1}},
    };
    for (const Split& s : kSplits)
      for (unsigned input : {0u, 5u, 6u}) {
        SCOPED_TRACE(testing::Message() << m.name << ", " << s.srcLen << " bytes in " << s.parts.size()
                                        << " parts, input " << input);
        const Bytes data = randomBytes(s.srcLen, rng);
        const size_t bytes = bufferBytes(sliceLen + m.block, chunkLen, packSize);
        AlignedBuffer whole(bytes), parts(bytes);
        // One input of seven is written, so the equal fill brings the places of the other six into
        // the comparison.
        std::memset(whole.get(), 0x3C, bytes);
        std::memset(parts.get(), 0x3C, bytes);
        p.checksummed(whole.get(), data.data(), s.srcLen, sliceLen, packSize, input, chunkLen);
        size_t offset = 0;
        for (size_t len : s.parts) {
          // The source pointer moves with the part, while srcLen and offset describe the part's
          // place in the whole input. Nothing but the packed buffer is handed from one call to the
          // next, so the parts go in order of offset.
          p.partial(parts.get(), data.data() + offset, s.srcLen, sliceLen, packSize, input, chunkLen, offset, len);
          offset += len;
        }
        ASSERT_EQ(Bytes(parts.get(), parts.get() + bytes), Bytes(whole.get(), whole.get() + bytes));
      }
  }
}

// More than 65535 zero blocks fold in with x^(count mod 65535).
TEST(AffinePacking, LongRunsOfZeroBlocksUseTheCountModulo65535) {
  std::mt19937 rng(8);
  for (const Packers& p : kPackers) {
    const Member& m = *p.member;
    if (m.block == 32 || !affinetest::runsHere(m)) continue;  // one 128-bit and every wider member
    SCOPED_TRACE(m.name);
    // The source covers 4 blocks, so 65540 - 4 = 65536 zero blocks follow, and 65536 mod 65535 = 1
    // leaves the factor x. Keeping just the low 16 bits of the count would give 0 and with it the
    // factor 1.
    const size_t sliceLen = 65540 * m.block, chunkLen = sliceLen + m.block, srcLen = 3 * m.block + 1;
    const Bytes data = randomBytes(srcLen, rng);
    AlignedBuffer actual(chunkLen);
    Bytes expected(chunkLen);
    p.checksummed(actual.get(), data.data(), srcLen, sliceLen, 1, 0, chunkLen);
    // With a single input the packed buffer is the bare stream, so the interleave of 1 gives the
    // same places as the method's own width and the checksum block begins at sliceLen.
    affinetest::packModel(m, expected.data(), data.data(), srcLen, sliceLen, 1, 0, chunkLen, true, 1);
    EXPECT_EQ(Bytes(actual.get() + sliceLen, actual.get() + chunkLen),
              Bytes(expected.begin() + sliceLen, expected.end()));
  }
}

// An empty slice has no data chunk: the checksummed forms write the input's
// zero checksum block and nothing else (the part-wise form with one empty
// part too), the plain form writes nothing.
TEST(AffinePacking, EmptySliceWritesOnlyTheChecksumBlock) {
  for (const Packers& p : kPackers) {
    const Member& m = *p.member;
    if (!affinetest::runsHere(m)) continue;
    SCOPED_TRACE(m.name);
    const unsigned packSize = 8;
    for (unsigned input : {0u, 7u}) {
      AlignedBuffer whole(packSize * m.block), parts(packSize * m.block);
      std::memset(whole.get(), 0xEE, packSize * m.block);
      std::memset(parts.get(), 0xEE, packSize * m.block);
      p.checksummed(whole.get(), nullptr, 0, 0, packSize, input, m.block);
      p.partial(parts.get(), nullptr, 0, 0, packSize, input, m.block, 0, 0);
      // Works on the buffer that already holds the zero checksum block, so anything it wrote to
      // another input's place would break the 0xEE fill.
      p.plain(whole.get(), nullptr, 0, 0, packSize, input, m.block);  // nothing to write
      for (size_t i = 0; i < packSize * m.block; ++i) {
        // With one block per input the place comes to input * m.block: for input 7 in groups of 3,
        // the group starts at 6 blocks and the input is second in it, 6 + 1 = 7.
        const size_t at = affinetest::packedOffset(m.block, 0, m.block, m.block, packSize, input, m.interleave);
        const uint8_t want = i >= at && i < at + m.block ? 0 : 0xEE;
        ASSERT_EQ(whole.get()[i], want) << "input " << input << ", byte " << i;
        ASSERT_EQ(parts.get()[i], want) << "part-wise, input " << input << ", byte " << i;
      }
    }
  }
}

// Sources that end where an inaccessible page begins: the tail of the last
// block is read from the source's own bytes only.
TEST(AffinePacking, SourceEndingAtAGuardPage) {
  std::mt19937 rng(14);
  for (const Packers& p : kPackers) {
    const Member& m = *p.member;
    if (!affinetest::runsHere(m)) continue;
    // With 16-byte blocks these are 1, 9, 15 and 35 bytes, so the short tail occurs both as the
    // sole block and after two full ones.
    for (size_t srcLen : {size_t(1), m.block / 2 + 1, m.block - 1, 2 * m.block + 3}) {
      SCOPED_TRACE(testing::Message() << m.name << ", " << srcLen << " bytes");
      const Bytes data = randomBytes(srcLen, rng);
      GuardBuffer source(srcLen);
      source.fill(data.data());
      const size_t sliceLen = 4 * m.block, chunkLen = 2 * m.block, bytes = bufferBytes(sliceLen + m.block, chunkLen, 3);
      AlignedBuffer actual(bytes);
      Bytes expected(bytes, 0);
      std::memset(actual.get(), 0, bytes);
      // Input 2 of 3 closes a full group where groups hold 3, and lies in a narrowed group where
      // they hold 6 or 12. Inputs 0 and 1 are not packed, so their places must keep the zero fill.
      p.checksummed(actual.get(), source.data(), srcLen, sliceLen, 3, 2, chunkLen);
      affinetest::packModel(m, expected.data(), data.data(), srcLen, sliceLen, 3, 2, chunkLen, true, m.interleave);
      ASSERT_EQ(Bytes(actual.get(), actual.get() + bytes), expected);
    }
  }
}

// Where the wide members put a block, in numbers: "Affine (GFNI+AVX512)" with
// 8 inputs in chunks of 512 bytes puts block b of input 7's chunk c at
// c * 8 * 512 + 6 * 512 + (2b + 1) * 128 (a group of 2 after one of 6);
// "Affine2x (GFNI+AVX512)" with 20 inputs in chunks of 4096 bytes puts block b
// of input 13's chunk c at c * 20 * 4096 + 12 * 4096 + (8b + 1) * 64.
TEST(AffinePacking, PinnedPlacesOfTheWideMembers) {
  // Places written out by hand, independent of packedOffset, so that a mistake shared by the model
  // and the packers would show. step is the distance between consecutive blocks of the input, its
  // group's width times the block size; member is the input's offset within the group.
  struct Pin {
    const Packers* packers;
    unsigned packSize, input;
    size_t sliceLen, chunkLen, groupStart, step, member;
  };
  const Pin kPins[] = {
      {&kPackers[4], 8, 7, 1024, 512, 6 * 512, 2 * 128, 128},
      {&kPackers[5], 20, 13, 8192, 4096, 12 * 4096, 8 * 64, 64},
  };
  std::mt19937 rng(16);
  for (const Pin& pin : kPins) {
    const Member& m = *pin.packers->member;
    if (!affinetest::runsHere(m)) continue;
    SCOPED_TRACE(m.name);
    const Bytes data = randomBytes(pin.sliceLen, rng);
    const Bytes laid = affinetest::toLayout(m, data.data(), pin.sliceLen);
    AlignedBuffer packed(pin.packSize * pin.sliceLen);
    pin.packers->plain(packed.get(), data.data(), pin.sliceLen, pin.sliceLen, pin.packSize, pin.input, pin.chunkLen);
    const size_t perChunk = pin.chunkLen / m.block;
    for (size_t c = 0; c < pin.sliceLen / pin.chunkLen; ++c)
      for (size_t b = 0; b < perChunk; ++b) {
        // For the first pin, chunk 1 and block 2 give 1 * 8 * 512 + 6 * 512 + 2 * 256 + 128 =
        // 7808, which must hold block 1 * 4 + 2 = 6 of the laid-out input.
        const uint8_t* at = packed.get() + c * pin.packSize * pin.chunkLen + pin.groupStart + b * pin.step + pin.member;
        ASSERT_EQ(Bytes(at, at + m.block),
                  Bytes(laid.begin() + (c * perChunk + b) * m.block, laid.begin() + (c * perChunk + b + 1) * m.block))
            << "chunk " << c << ", block " << b;
      }
  }
}

// ---- The affine2x plain and output converters.

struct Affine2xConverters {
  // Covers the affine2x methods, whose plain and output converters are their own. The tests below
  // expect the two checking functions to return 1 when the data agree with the packed checksum and
  // 0 when they do not.
  const Member* member;
  Galois16PrepareFunc prepare;
  Galois16FinishFunc finish;
  Galois16FinishPackedFunc finishPacked;
  Galois16FinishPackedCksumFunc finishChecked;
  Galois16FinishPartialFunc finishPartial;
};

const Affine2xConverters kConverters[] = {
    {&affinetest::kAffine2xGfni, gf16_affine2x_prepare_gfni, gf16_affine2x_finish_gfni,
     gf16_affine2x_finish_packed_gfni, gf16_affine2x_finish_packed_cksum_gfni,
     gf16_affine2x_finish_partial_packsum_gfni},
    {&affinetest::kAffine2xAvx2, gf16_affine2x_prepare_avx2, gf16_affine2x_finish_avx2,
     gf16_affine2x_finish_packed_avx2, gf16_affine2x_finish_packed_cksum_avx2,
     gf16_affine2x_finish_partial_packsum_avx2},
    {&affinetest::kAffine2xAvx512, gf16_affine2x_prepare_avx512, gf16_affine2x_finish_avx512,
     gf16_affine2x_finish_packed_avx512, gf16_affine2x_finish_packed_cksum_avx512,
     gf16_affine2x_finish_partial_packsum_avx512},
};

TEST(Affine2xConversion, PrepareAndFinishAsTheLayoutModel) {
  std::mt19937 rng(9);
  for (const Affine2xConverters& k : kConverters) {
    const Member& m = *k.member;
    if (!affinetest::runsHere(m)) continue;
    for (size_t srcLen : {size_t(0), size_t(1), size_t(17), m.block, 5 * m.block + 3, 6 * m.block}) {
      SCOPED_TRACE(testing::Message() << m.name << ", " << srcLen << " bytes");
      const Bytes data = randomBytes(srcLen, rng);
      // Rounded up to whole blocks: 17 bytes make two 16-byte blocks, but one block of 32 or 64.
      // Length 0 makes none, and prepare must then write nothing.
      const Bytes expected = affinetest::toLayout(m, data.data(), srcLen);
      AlignedBuffer out(expected.size() + m.block);
      std::memset(out.get(), 0xCD, expected.size() + m.block);
      Bytes exact(data);
      k.prepare(out.get(), exact.data(), srcLen);
      EXPECT_EQ(Bytes(out.get(), out.get() + expected.size()), expected);
      for (size_t i = expected.size(); i < expected.size() + m.block; ++i)
        ASSERT_EQ(out.get()[i], 0xCD) << "written past the last block";
      // In place, then back.
      AlignedBuffer inPlace(expected.size() ? expected.size() : 1);
      if (srcLen) std::memcpy(inPlace.get(), data.data(), srcLen);
      // The buffer is sized for the completed last block, since prepare writes beyond srcLen when
      // it pads in place.
      k.prepare(inPlace.get(), inPlace.get(), srcLen);
      EXPECT_EQ(Bytes(inPlace.get(), inPlace.get() + expected.size()), expected);
      k.finish(inPlace.get(), expected.size());
      // finish is given whole blocks and not the original length, so the zeros added by prepare
      // come back as part of the plain data.
      Bytes padded(data);
      padded.resize(expected.size(), 0);
      EXPECT_EQ(Bytes(inPlace.get(), inPlace.get() + expected.size()), padded);
    }
  }
  // The 17th byte is the low byte of word 0 of the second block.
  uint8_t src[17] = {};
  src[16] = 0x9A;
  AlignedBuffer out(32);
  gf16_affine2x_prepare_gfni(out.get(), src, 17);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out.get()[i], i == 16 ? 0x9A : 0) << i;
}

// The plain side ends where an inaccessible page begins: prepare reads only
// the source's bytes and the output converters write only sliceLen bytes.
TEST(Affine2xConversion, PlainSideEndingAtAGuardPage) {
  std::mt19937 rng(15);
  for (const Affine2xConverters& k : kConverters) {
    const Member& m = *k.member;
    if (!affinetest::runsHere(m)) continue;
    // The four lengths are even, a whole number of 16-bit words, and none is a multiple of the
    // block, so the output converters have to cut the last block short.
    for (size_t len : {size_t(2), m.block / 2 + 6, m.block - 2, 3 * m.block + 10}) {
      SCOPED_TRACE(testing::Message() << m.name << ", " << len << " bytes");
      const Bytes data = randomBytes(len, rng);
      GuardBuffer source(len);
      source.fill(data.data());
      const Bytes laid = affinetest::toLayout(m, data.data(), len);
      AlignedBuffer out(laid.size());
      k.prepare(out.get(), source.data(), len);
      EXPECT_EQ(Bytes(out.get(), out.get() + laid.size()), laid) << "prepare";

      // Chunks of a single block put each block of the stream in a chunk of its own: with 16-byte
      // blocks, block b of output 1 is at 32b + 16.
      const size_t aligned = laid.size(), streamLen = aligned + m.block, chunkLen = m.block;
      AlignedBuffer packed(bufferBytes(streamLen, chunkLen, 2));
      for (unsigned j = 0; j < 2; ++j)
        affinetest::packModel(m, packed.get(), data.data(), len, aligned, 2, j, chunkLen, true, 1);
      GuardBuffer plain(len), checked(len), parted(len);
      k.finishPacked(plain.data(), packed.get(), len, 2, 1, chunkLen);
      EXPECT_EQ(Bytes(plain.data(), plain.data() + len), data) << "finish_packed";
      EXPECT_EQ(k.finishChecked(checked.data(), packed.get(), len, 2, 1, chunkLen), 1);
      EXPECT_EQ(Bytes(checked.data(), checked.data() + len), data) << "finish_packed_cksum";
      EXPECT_EQ(k.finishPartial(parted.data(), packed.get(), len, 2, 1, chunkLen, 0, len), 1);
      EXPECT_EQ(Bytes(parted.data(), parted.data() + len), data) << "finish_partial_packsum";
    }
  }
}

// An output of 65535 blocks takes the factor x^65535 = 1 for its carried
// checksum; 65536 blocks take x^-1, not 1.
TEST(Affine2xConversion, OutputsOf65535BlocksVerify) {
  std::mt19937 rng(17);
  for (const Affine2xConverters& k : kConverters) {
    const Member& m = *k.member;
    if (m.block != 64 || !affinetest::runsHere(m)) continue;
    for (size_t blocks : {size_t(65535), size_t(65536)}) {
      SCOPED_TRACE(testing::Message() << m.name << ", " << blocks << " blocks");
      const size_t sliceLen = blocks * m.block, chunkLen = sliceLen + m.block;
      const Bytes data = randomBytes(sliceLen, rng);
      AlignedBuffer packed(chunkLen);
      affinetest::packModel(m, packed.get(), data.data(), sliceLen, sliceLen, 1, 0, chunkLen, true, 1);
      Bytes out(sliceLen);
      EXPECT_EQ(k.finishChecked(out.data(), packed.get(), sliceLen, 1, 0, chunkLen), 1);
      EXPECT_EQ(out, data);
      // Byte 5 of the checksum block is the low byte of its sixth word, hence part of one checksum
      // lane. The data stay intact, so the verdict has to come from the comparison with the stored
      // checksum.
      packed.get()[sliceLen + 5] ^= 0x20;
      EXPECT_EQ(k.finishChecked(out.data(), packed.get(), sliceLen, 1, 0, chunkLen), 0) << "checksum bit";
    }
  }
}

struct UnpackCase {
  size_t sliceBlocks, sliceExtra, chunkBlocks;
  unsigned outputs;
};

// {1, 2, 3, 3} is two blocks after rounding up, so without a checksum its chunk of three is capped
// at the stream's two. {6, 10, 8, 2} makes eight blocks with the checksum, exactly one chunk.
const UnpackCase kUnpackCases[] = {
    {1, 2, 1, 1}, {1, 2, 3, 3}, {4, 0, 2, 2}, {6, 10, 3, 4}, {6, 10, 8, 2}, {9, 6, 4, 5},
};

TEST(Affine2xConversion, OutputsUnpackedAndCheckedAsTheLayoutModel) {
  std::mt19937 rng(10);
  for (const Affine2xConverters& k : kConverters) {
    const Member& m = *k.member;
    if (!affinetest::runsHere(m)) continue;
    for (const UnpackCase& c : kUnpackCases)
      for (bool checked : {false, true}) {
        const size_t sliceLen = c.sliceBlocks * m.block + c.sliceExtra;
        const size_t aligned = (sliceLen + m.block - 1) / m.block * m.block;
        const size_t streamLen = aligned + (checked ? m.block : 0);
        const size_t chunkLen = std::min(c.chunkBlocks * m.block, streamLen);
        SCOPED_TRACE(testing::Message() << m.name << ", slice " << sliceLen << ", chunk " << chunkLen << ", "
                                        << c.outputs << " outputs" << (checked ? ", checked" : ""));
        const size_t bytes = bufferBytes(streamLen, chunkLen, c.outputs);
        AlignedBuffer packed(bytes);
        std::vector<Bytes> data;
        for (unsigned j = 0; j < c.outputs; ++j) {
          data.push_back(randomBytes(sliceLen, rng));
          affinetest::packModel(m, packed.get(), data[j].data(), sliceLen, aligned, c.outputs, j, chunkLen, checked, 1);
        }
        for (unsigned j = 0; j < c.outputs; ++j) {
          Bytes out(sliceLen + m.block, 0xB7);
          if (checked) {
            EXPECT_EQ(k.finishChecked(out.data(), packed.get(), sliceLen, c.outputs, j, chunkLen), 1);
          } else {
            k.finishPacked(out.data(), packed.get(), sliceLen, c.outputs, j, chunkLen);
          }
          EXPECT_EQ(Bytes(out.begin(), out.begin() + sliceLen), data[j]) << "output " << j;
          for (size_t i = sliceLen; i < out.size(); ++i) ASSERT_EQ(out[i], 0xB7) << "written past sliceLen";
        }
        if (!checked) continue;
        // Any changed byte of the delivered data or of the checksum block is
        // caught; the zero end of the last block past sliceLen is not read.
        const unsigned j = c.outputs - 1;
        const size_t lastBlock = aligned / m.block - 1;
        // Takes the first block, the last data block and the checksum block behind it. The odd
        // step of 5 reaches both low-byte and high-byte positions.
        for (size_t b : {size_t(0), lastBlock, lastBlock + 1})
          for (size_t byte = 0; byte < m.block; byte += 5) {
            uint8_t* at =
                packed.get() + affinetest::packedOffset(m.block, b, streamLen, chunkLen, c.outputs, j, 1) + byte;
            // Inverts bytePlaces by search to learn which plain byte the changed one holds: with
            // 16-byte blocks, byte 10 is the high byte of word 2, so plain byte 5.
            size_t lo = 0, hi = 0, plainByte = 0;
            for (size_t w = 0; w < m.block / 2; ++w) {
              affinetest::bytePlaces(m.layout, m.block, w, lo, hi);
              if (lo == byte) plainByte = 2 * w;
              if (hi == byte) plainByte = 2 * w + 1;
            }
            // For an 18-byte slice in 16-byte blocks, block 1 stands for plain bytes 16 to 31: a
            // change to byte 21 is past the end and the verdict stays 1, a change to byte 16 gives
            // 0.
            const bool delivered = b > lastBlock || b * m.block + plainByte < sliceLen;
            *at ^= 0x10;
            Bytes out(sliceLen);
            EXPECT_EQ(k.finishChecked(out.data(), packed.get(), sliceLen, c.outputs, j, chunkLen), delivered ? 0 : 1)
                << "block " << b << " byte " << byte;
            *at ^= 0x10;
          }
      }
  }
}

TEST(Affine2xConversion, OutputPartsGiveTheWholeOutputAndVerdict) {
  std::mt19937 rng(12);
  for (const Affine2xConverters& k : kConverters) {
    const Member& m = *k.member;
    if (!affinetest::runsHere(m)) continue;
    const size_t sliceLen = 9 * m.block + 6, aligned = 10 * m.block, chunkLen = 4 * m.block;
    const unsigned outputs = 3, j = 1;
    const size_t bytes = bufferBytes(aligned + m.block, chunkLen, outputs);
    // The cuts fall after block 1, inside the second chunk after block 5, and before the last 6
    // bytes, which then form a part shorter than a block.
    for (const std::vector<size_t>& parts :
         {std::vector<size_t>{sliceLen}, {m.block, 4 * m.block, 4 * m.block + 6}, {9 * m.block, 6}})
      for (bool damaged : {false, true}) {
        SCOPED_TRACE(testing::Message() << m.name << ", " << parts.size() << " parts" << (damaged ? ", damaged" : ""));
        AlignedBuffer packed(bytes);
        std::vector<Bytes> data;
        for (unsigned o = 0; o < outputs; ++o) {
          data.push_back(randomBytes(sliceLen, rng));
          affinetest::packModel(m, packed.get(), data[o].data(), sliceLen, aligned, outputs, o, chunkLen, true, 1);
        }
        // In the split {9 * m.block, 6} the damaged block 6 belongs to the first part, which must
        // still return 1: the damage is reported by the part that reaches the end of the slice.
        if (damaged)
          packed.get()[affinetest::packedOffset(m.block, 6, aligned + m.block, chunkLen, outputs, j, 1) + 3] ^= 1;
        const Bytes before(packed.get(), packed.get() + bytes);
        Bytes whole(sliceLen), pieces(sliceLen);
        const int verdict = k.finishChecked(whole.data(), packed.get(), sliceLen, outputs, j, chunkLen);
        EXPECT_EQ(verdict, damaged ? 0 : 1);
        size_t offset = 0;
        // -1 is neither verdict, so the comparison after the loop would fail if no part had been
        // converted.
        int last = -1;
        for (size_t len : parts) {
          last = k.finishPartial(pieces.data() + offset, packed.get(), sliceLen, outputs, j, chunkLen, offset, len);
          if (offset + len != sliceLen) {
            EXPECT_EQ(last, 1) << "a part before the end";
          }
          offset += len;
        }
        EXPECT_EQ(last, verdict);
        // Required for damaged input too: part-wise conversion has to deliver the same bytes as
        // the whole one, whatever the verdict.
        EXPECT_EQ(pieces, whole);
        // The copy was taken ahead of both conversions, so this covers the whole form and the
        // one-part form. With more parts the buffer is not compared; it is the one thing passed to
        // each call that could carry a running checksum.
        if (parts.size() == 1) {
          EXPECT_EQ(Bytes(packed.get(), packed.get() + bytes), before) << "buffer changed";
        }
      }
  }
}

}  // namespace
