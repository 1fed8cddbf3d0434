// The shuffle methods' packed buffers: pack -> checksum -> unpack round trips
// over chunk and slice shapes, flipped bits that the checksum must catch,
// packing and unpacking in parts, and sums over a chunk group that still verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "shuffle_support.h"
#include "gf16/power_table_environment.h"
#include "support/gf16_reference.h"

namespace {

using gf16test::AlignedBuffer;
using shuffletest::ShuffleMethod;

const ::testing::Environment* const kPowerTable = gf16test::requirePowerTable();

struct Shape {
  size_t sliceLen, chunkLen;
  unsigned inputs;
};

const Shape kShapes[] = {
    {64, 64, 1},  {64, 128, 2},  {128, 192, 3},  {128, 128, 2},   {256, 128, 3},
    {256, 64, 4}, {640, 256, 5}, {1024, 320, 4}, {4096, 1024, 7}, {192, 256, 1},
};

size_t streamLen(const Shape& s, size_t stride, bool checksum) {
  return s.sliceLen + (checksum ? stride : 0);
}

// Byte offset of stream byte `at` of item `item` in a packed buffer whose
// items are not interleaved (every packed output buffer).
size_t itemOffset(const Shape& s, size_t stream, unsigned item, size_t at) {
  const size_t chunk = at / s.chunkLen;
  const size_t chunks = (stream + s.chunkLen - 1) / s.chunkLen;
  const size_t width = chunk + 1 == chunks ? stream - chunk * s.chunkLen : s.chunkLen;
  return chunk * s.chunkLen * s.inputs + item * width + at % s.chunkLen;
}

// The same in a packed input buffer whose inputs form interleave groups:
// group g at g * interleave * width, block b of member k of m at (b * m + k) * stride.
size_t inputOffset(const Shape& s, size_t stride, size_t stream, unsigned interleave, unsigned item, size_t at) {
  const size_t chunk = at / s.chunkLen;
  const size_t chunks = (stream + s.chunkLen - 1) / s.chunkLen;
  const size_t width = chunk + 1 == chunks ? stream - chunk * s.chunkLen : s.chunkLen;
  const unsigned first = item / interleave * interleave;
  const unsigned members = std::min(interleave, s.inputs - first);
  const size_t within = at % s.chunkLen;
  return chunk * s.chunkLen * s.inputs + first * width + (within / stride * members + (item - first)) * stride +
         within % stride;
}

struct Packed {
  std::vector<std::vector<uint8_t>> plain;  // each input, srcLen bytes
  AlignedBuffer buffer;
  // The same streams placed as in a packed output buffer, which is what the
  // unpacking converters read: the packed buffer itself where inputs are not
  // interleaved.
  AlignedBuffer outputs;
  Packed(const Shape& s, size_t stride, bool checksum)
      : buffer(s.inputs * streamLen(s, stride, checksum), 32), outputs(buffer.bytes(), 32) {}
};

Packed pack(const Galois16Mul& gf, const Shape& s, bool checksum, uint32_t seed, uint8_t fill = 0xCC) {
  Packed p(s, gf.info().stride, checksum);
  std::mt19937 rng(seed);
  std::memset(p.buffer.get(), fill, p.buffer.bytes());
  for (unsigned i = 0; i < s.inputs; ++i) {
    const size_t choices[] = {s.sliceLen, 0, 1, 2, 63, s.sliceLen - 2, s.sliceLen / 2 + 1, s.sliceLen - 64};
    const size_t srcLen = choices[(seed + i) % 8];
    std::vector<uint8_t> data(srcLen);
    gf16test::fillRandom(data.data(), srcLen, rng);
    // The source is unaligned, and nothing behind it may be read.
    std::vector<uint8_t> holder(srcLen + 1);
    if (srcLen) std::memcpy(holder.data() + 1, data.data(), srcLen);
    if (checksum)
      gf.prepare_packed_cksum(p.buffer.get(), holder.data() + 1, srcLen, s.sliceLen, s.inputs, i, s.chunkLen);
    else
      gf.prepare_packed(p.buffer.get(), holder.data() + 1, srcLen, s.sliceLen, s.inputs, i, s.chunkLen);
    p.plain.push_back(data);
  }
  const size_t stride = gf.info().stride, stream = streamLen(s, stride, checksum);
  for (unsigned i = 0; i < s.inputs; ++i)
    for (size_t at = 0; at < stream; at += stride)
      std::memcpy(p.outputs.get() + itemOffset(s, stream, i, at),
                  p.buffer.get() + inputOffset(s, stride, stream, gf.info().idealInputMultiple, i, at), stride);
  return p;
}

std::vector<uint8_t> padded(const std::vector<uint8_t>& data, size_t len) {
  std::vector<uint8_t> out(data);
  out.resize(len, 0);
  return out;
}

class ShufflePacked : public ::testing::TestWithParam<std::tuple<ShuffleMethod, Shape>> {
 protected:
  const ShuffleMethod& method() const { return std::get<0>(GetParam()); }
  // The shapes are written for 64-byte blocks: scaled up for wider blocks,
  // and those whose one chunk holds data and checksum block (chunkLen =
  // sliceLen + 64) keep that meaning for narrower ones.
  Shape shape() const {
    Shape s = std::get<1>(GetParam());
    const size_t stride = method().stride;
    if (stride > 64) {
      s.sliceLen = s.sliceLen * stride / 64;
      s.chunkLen = s.chunkLen * stride / 64;
    }
    if (s.chunkLen > s.sliceLen + stride) s.chunkLen = s.sliceLen + stride;
    return s;
  }
};

TEST_P(ShufflePacked, RoundTripsAndTheChecksumCatchesFlippedBits) {
  SKIP_UNLESS_KERNELS_RUN(method());
  Galois16Mul gf(method().id);
  const size_t kStride = method().stride;
  const Shape s = shape();
  for (uint32_t seed = 0; seed < 4; ++seed) {
    Packed p = pack(gf, s, true, seed);
    const size_t stream = streamLen(s, kStride, true);
    std::mt19937 rng(seed + 100);
    for (unsigned i = 0; i < s.inputs; ++i) {
      SCOPED_TRACE(testing::Message() << "input " << i << " srcLen " << p.plain[i].size() << " seed " << seed);
      std::vector<uint8_t> out(s.sliceLen + 1, 0xEE);
      ASSERT_EQ(gf.finish_packed_cksum(out.data(), p.outputs.get(), s.sliceLen, s.inputs, i, s.chunkLen), 1);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), padded(p.plain[i], s.sliceLen));
      EXPECT_EQ(out.back(), 0xEE);
      // Data bits, the checksum lanes and the checksum block's zero words.
      std::vector<size_t> flips = {
          0, s.sliceLen - 1, s.sliceLen, s.sliceLen + 8, s.sliceLen + kStride / 2 + 1, s.sliceLen + kStride - 1};
      for (int k = 0; k < 6; ++k) flips.push_back(rng() % stream);
      for (size_t at : flips) {
        uint8_t& byte = p.outputs.get()[itemOffset(s, stream, i, at)];
        const uint8_t bit = static_cast<uint8_t>(1u << (rng() % 8));
        byte ^= bit;
        EXPECT_EQ(gf.finish_packed_cksum(out.data(), p.outputs.get(), s.sliceLen, s.inputs, i, s.chunkLen), 0)
            << "flipped stream byte " << at;
        byte ^= bit;
      }
    }
    // Every byte of the buffer is written: what it held before does not show.
    Packed other = pack(gf, s, true, seed, 0x33);
    EXPECT_EQ(0, std::memcmp(p.buffer.get(), other.buffer.get(), p.buffer.bytes()));
  }
}

TEST_P(ShufflePacked, WithoutChecksumRoundTrips) {
  SKIP_UNLESS_KERNELS_RUN(method());
  Galois16Mul gf(method().id);
  Shape s = shape();
  if (s.chunkLen > s.sliceLen) s.chunkLen = s.sliceLen;
  Packed p = pack(gf, s, false, 9);
  for (unsigned i = 0; i < s.inputs; ++i) {
    std::vector<uint8_t> out(s.sliceLen);
    gf.finish_packed(out.data(), p.outputs.get(), s.sliceLen, s.inputs, i, s.chunkLen);
    EXPECT_EQ(out, padded(p.plain[i], s.sliceLen)) << i;
  }
}

// An output slice shorter than the rounded length: only sliceLen bytes are
// written, and what lay beyond it in the last block counts as lost.
TEST_P(ShufflePacked, ShortOutputSliceWritesOnlyItsBytes) {
  SKIP_UNLESS_KERNELS_RUN(method());
  Galois16Mul gf(method().id);
  const Shape s = shape();
  Packed p = pack(gf, s, true, 2);
  const size_t shortLen = s.sliceLen - 28;
  for (unsigned i = 0; i < s.inputs; ++i) {
    std::vector<uint8_t> out(s.sliceLen, 0xEE);
    const std::vector<uint8_t> full = padded(p.plain[i], s.sliceLen);
    bool tailZero = true;
    for (size_t b = shortLen; b < s.sliceLen; ++b) tailZero &= full[b] == 0;
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), p.outputs.get(), shortLen, s.inputs, i, s.chunkLen), tailZero ? 1 : 0);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + shortLen, full.begin()));
    for (size_t b = shortLen; b < s.sliceLen; ++b) ASSERT_EQ(out[b], 0xEE);
  }
}

TEST_P(ShufflePacked, PartsGiveTheSameBufferBytesAndVerdict) {
  SKIP_UNLESS_KERNELS_RUN(method());
  Galois16Mul gf(method().id);
  const size_t kStride = method().stride;
  const Shape s = shape();
  Packed whole = pack(gf, s, true, 1);
  AlignedBuffer parts(whole.buffer.bytes(), 32);
  for (unsigned i = 0; i < s.inputs; ++i) {
    const std::vector<uint8_t>& data = whole.plain[i];
    size_t at = 0;
    for (size_t step : {kStride, kStride, size_t(0)}) {
      const size_t len = step && at + step < data.size() ? step : data.size() - at;
      gf.prepare_partial_packsum(parts.get(), data.data() + at, data.size(), s.sliceLen, s.inputs, i, s.chunkLen, at,
                                 len);
      at += len;
      if (at == data.size()) break;
    }
  }
  ASSERT_EQ(0, std::memcmp(parts.get(), whole.buffer.get(), whole.buffer.bytes()));
  for (bool damage : {false, true}) {
    AlignedBuffer copy(whole.outputs.bytes(), 32);
    std::memcpy(copy.get(), whole.outputs.get(), whole.outputs.bytes());
    for (unsigned i = 0; i < s.inputs; ++i) {
      if (damage) copy.get()[itemOffset(s, streamLen(s, kStride, true), i, s.sliceLen + 9)] ^= 4;  // a zero word
      std::vector<uint8_t> out(s.sliceLen);
      int verdict = -1;
      for (size_t at = 0; at < s.sliceLen;) {
        const size_t len = at + kStride < s.sliceLen ? kStride : s.sliceLen - at;
        verdict = gf.finish_partial_packsum(out.data() + at, copy.get(), s.sliceLen, s.inputs, i, s.chunkLen, at, len);
        at += len;
        if (at < s.sliceLen) {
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
  SKIP_UNLESS_KERNELS_RUN(method());
  Galois16Mul gf(method().id);
  const Shape s = shape();
  Packed p = pack(gf, s, true, 3);
  const size_t stream = streamLen(s, method().stride, true);
  const size_t chunks = (stream + s.chunkLen - 1) / s.chunkLen;
  std::mt19937 rng(4);
  std::vector<uint16_t> coefs(s.inputs);
  for (auto& c : coefs) c = static_cast<uint16_t>(rng());
  for (unsigned regions = 1; regions <= s.inputs; ++regions) {
    AlignedBuffer xorOut(stream, 32), mulOut(stream, 32), pf(2 * stream, 32);
    for (size_t c = 0; c < chunks; ++c) {
      const size_t width = c + 1 == chunks ? stream - c * s.chunkLen : s.chunkLen;
      const uint8_t* group = p.buffer.get() + c * s.chunkLen * s.inputs;
      const bool last = c + 1 == chunks;
      gf.add_multi_packpf(s.inputs, regions, xorOut.get() + c * s.chunkLen, group, width,
                          last ? nullptr : group + s.chunkLen * s.inputs, xorOut.get() + c * s.chunkLen + width);
      gf.mul_add_multi_packpf(s.inputs, regions, mulOut.get() + c * s.chunkLen, group, width, coefs.data(), nullptr,
                              pf.get(), pf.get() + width);
    }
    std::vector<uint8_t> xorExpected(s.sliceLen, 0);
    std::vector<uint16_t> mulExpected(s.sliceLen / 2, 0);
    for (unsigned i = 0; i < regions; ++i) {
      const std::vector<uint8_t> data = padded(p.plain[i], s.sliceLen);
      const gf16ref::Multiplier ref(coefs[i]);
      for (size_t b = 0; b < s.sliceLen; ++b) xorExpected[b] ^= data[b];
      for (size_t w = 0; w < s.sliceLen / 2; ++w) mulExpected[w] ^= ref(shuffletest::plainWord(data.data(), w));
    }
    std::vector<uint8_t> out(s.sliceLen);
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), xorOut.get(), s.sliceLen, 1, 0, s.chunkLen), 1) << regions;
    EXPECT_EQ(out, xorExpected) << regions;
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), mulOut.get(), s.sliceLen, 1, 0, s.chunkLen), 1) << regions;
    for (size_t w = 0; w < s.sliceLen / 2; ++w)
      ASSERT_EQ(shuffletest::plainWord(out.data(), w), mulExpected[w]) << regions << " word " << w;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShufflePacked,
                         ::testing::Combine(::testing::ValuesIn(shuffletest::kShuffleMethods),
                                            ::testing::ValuesIn(kShapes)),
                         [](const auto& info) {
                           const Shape& s = std::get<1>(info.param);
                           return shuffletest::methodTestName(std::get<0>(info.param)) + "_slice" +
                                  std::to_string(s.sliceLen) + "_chunk" + std::to_string(s.chunkLen) + "_in" +
                                  std::to_string(s.inputs);
                         });

class ShufflePackedChecksum : public ::testing::TestWithParam<ShuffleMethod> {};

// The checksum block of one word 0x8000 in a slice of two blocks: K = 0x100B
// (0x8000 * x) in lane 0, that is 0x10 at the block's byte 0 (high plane) and
// 0x0B at the start of its low plane.
TEST_P(ShufflePackedChecksum, BlockOfOneTopBitWord) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  Galois16Mul gf(GetParam().id);
  const size_t stride = GetParam().stride, sliceLen = 2 * stride;
  for (size_t srcLen : {size_t(2), sliceLen}) {
    std::vector<uint8_t> src(srcLen, 0);
    src[1] = 0x80;
    AlignedBuffer buf(sliceLen + stride, 32);
    gf.prepare_packed_cksum(buf.get(), src.data(), srcLen, sliceLen, 1, 0, sliceLen + stride);
    for (size_t b = sliceLen; b < sliceLen + stride; ++b)
      EXPECT_EQ(buf.get()[b], b == sliceLen ? 0x10 : (b == sliceLen + stride / 2 ? 0x0B : 0))
          << srcLen << " byte " << b;
  }
}

// 65535 blocks: the correction factor x^-n is x^0 = 1, and 65536 blocks one
// step past it; both round trips verify and a damaged block does not.
TEST_P(ShufflePackedChecksum, BlockCountsAroundTheFieldOrder) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  Galois16Mul gf(GetParam().id);
  const size_t kStride = GetParam().stride;
  std::mt19937 rng(8);
  for (size_t blocks : {size_t(65535), size_t(65536)}) {
    const size_t sliceLen = blocks * kStride;
    std::vector<uint8_t> data(sliceLen - 100);
    gf16test::fillRandom(data.data(), data.size(), rng);
    const size_t chunkLen = 8192;
    AlignedBuffer buf(sliceLen + kStride, 32);
    gf.prepare_packed_cksum(buf.get(), data.data(), data.size(), sliceLen, 1, 0, chunkLen);
    std::vector<uint8_t> out(sliceLen);
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), buf.get(), sliceLen, 1, 0, chunkLen), 1) << blocks;
    EXPECT_EQ(out, padded(data, sliceLen));
    buf.get()[sliceLen / 2] ^= 0x40;
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), buf.get(), sliceLen, 1, 0, chunkLen), 0) << blocks;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, ShufflePackedChecksum, ::testing::ValuesIn(shuffletest::kShuffleMethods),
                         [](const auto& info) { return shuffletest::methodTestName(info.param); });

}  // namespace
