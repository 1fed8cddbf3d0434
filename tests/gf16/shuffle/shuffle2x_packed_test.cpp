// The two-plane packed buffers against a model of their layout: packing with
// and without the processing checksum over chunk and slice shapes, packing
// and unpacking in parts, exactly sliceLen bytes unpacked, the checksum's
// verdicts on sound and damaged outputs, and sums over chunk groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "gf16/power_table_environment.h"
#include "shuffle2x_support.h"
#include "support/gf16_reference.h"

namespace {

using gf16test::AlignedBuffer;
using shuffle2xtest::Method;

const ::testing::Environment* const kPowerTable = gf16test::requirePowerTable();

// Shapes in blocks of the method: slice, chunk, items.
struct Shape {
  size_t sliceBlocks, chunkBlocks;
  unsigned items;
  const char* what;
};

const Shape kShapes[] = {
    {1, 1, 1, "one block, one input"},
    {2, 1, 3, "chunks of one block, a last group of one (AVX2)"},
    {4, 5, 3, "one chunk group holds the slice and the checksums"},
    {4, 2, 3, "slice a multiple of the chunk: the last chunk is the checksum"},
    {5, 3, 2, "checksum ends a full chunk"},
    {8, 3, 8, "eight inputs: groups of 6 and 2 (AVX-512)"},
    {7, 4, 5, "odd slice, uneven groups"},
    {3, 4, 13, "more inputs than blocks"},
};

// Where stream byte `at` of item n lies in a packed buffer of `items` items
// with interleave I: chunk c, interleave group g of width m, member k.
size_t packedOffset(size_t S, size_t streamLen, size_t chunkLen, unsigned items, unsigned interleave, unsigned n,
                    size_t at) {
  const size_t chunk = at / chunkLen;
  const size_t chunks = (streamLen + chunkLen - 1) / chunkLen;
  const size_t width = chunk + 1 == chunks ? streamLen - chunk * chunkLen : chunkLen;
  const unsigned first = n / interleave * interleave;
  const unsigned groupWidth = items - first < interleave ? items - first : interleave;
  const size_t block = (at % chunkLen) / S;
  return chunk * chunkLen * items + first * width + (block * groupWidth + (n - first)) * S + at % S;
}

// The checksum lanes of plain blocks, folded one block at a time with the
// reference multiply: H = H * x ^ block.
std::vector<uint16_t> checksumModel(const std::vector<uint8_t>& plain, size_t S) {
  std::vector<uint16_t> h(S / 2, 0);
  for (size_t b = 0; b < plain.size() / S; ++b)
    for (size_t l = 0; l < S / 2; ++l)
      h[l] = static_cast<uint16_t>(gf16ref::mul(h[l], 2) ^ plain[b * S + 2 * l] ^ (plain[b * S + 2 * l + 1] << 8));
  return h;
}

// Writes item n's stream: `plain` (a multiple of S bytes) in the layout and,
// with a checksum, its checksum block.
void modelItem(uint8_t* buffer, size_t S, const std::vector<uint8_t>& plain, bool checksum, size_t chunkLen,
               unsigned items, unsigned interleave, unsigned n) {
  std::vector<uint8_t> stream(plain);
  if (checksum) {
    const std::vector<uint16_t> h = checksumModel(plain, S);
    for (uint16_t lane : h) {
      stream.push_back(static_cast<uint8_t>(lane));
      stream.push_back(static_cast<uint8_t>(lane >> 8));
    }
  }
  const std::vector<uint8_t> layout = shuffle2xtest::toLayoutModel(stream.data(), stream.size(), S);
  for (size_t at = 0; at < layout.size(); ++at)
    buffer[packedOffset(S, layout.size(), chunkLen, items, interleave, n, at)] = layout[at];
}

// A source of srcLen random bytes that ends its heap block, so that a read
// past its end shows in the sanitizer build; one byte in, so it is unaligned.
struct Source {
  std::unique_ptr<uint8_t[]> holder;
  uint8_t* bytes;
  size_t len;
  Source(size_t srcLen, std::mt19937& rng) : holder(new uint8_t[srcLen + 1]), bytes(holder.get() + 1), len(srcLen) {
    gf16test::fillRandom(bytes, srcLen, rng);
  }
  std::vector<uint8_t> padded(size_t to) const {
    std::vector<uint8_t> v(bytes, bytes + len);
    v.resize(to, 0);
    return v;
  }
};

size_t sourceLength(size_t sliceLen, size_t S, unsigned pick) {
  const size_t choices[] = {sliceLen, 0, 1, S - 1, S + 3, sliceLen - S, sliceLen / 2 + 1, sliceLen - 2};
  const size_t len = choices[pick % 8];
  return len > sliceLen ? sliceLen : len;
}

// Each test on one method, skipped where it does not run.
class Shuffle2xPacked : public ::testing::TestWithParam<Method> {
 protected:
  void SetUp() override { SKIP_UNLESS_RUNS(m); }

  const Method m = GetParam();
  const size_t S = m.block;
  Galois16Mul gf{m.id};
};

// Every input of every shape, whole and in parts, equals the model; packing
// all inputs writes every byte of the buffer.
TEST_P(Shuffle2xPacked, PackingMatchesTheLayoutModel) {
  std::mt19937 rng(21);
  for (const Shape& shape : kShapes)
    for (int form = 0; form < 3; ++form) {  // plain, with checksum, in parts
      SCOPED_TRACE(testing::Message() << shape.what << ", form " << form);
      const bool checksum = form != 0;
      const size_t sliceLen = shape.sliceBlocks * S;
      const size_t streamLen = sliceLen + (checksum ? S : 0);
      size_t chunkLen = shape.chunkBlocks * S;
      if (chunkLen > streamLen) chunkLen = streamLen;
      const size_t total = shape.items * streamLen;
      AlignedBuffer packed(total, S), model(total, S);
      std::memset(packed.get(), 0xCC, total);
      for (unsigned n = 0; n < shape.items; ++n) {
        const Source src(sourceLength(sliceLen, S, n + form), rng);
        if (form == 0)
          gf.prepare_packed(packed.get(), src.bytes, src.len, sliceLen, shape.items, n, chunkLen);
        else if (form == 1)
          gf.prepare_packed_cksum(packed.get(), src.bytes, src.len, sliceLen, shape.items, n, chunkLen);
        else {
          // Parts cut at block boundaries: single blocks first, then the rest.
          size_t at = 0;
          for (size_t part = S; at + part < src.len; at += part, part += S)
            gf.prepare_partial_packsum(packed.get(), src.bytes + at, src.len, sliceLen, shape.items, n, chunkLen, at,
                                       part);
          gf.prepare_partial_packsum(packed.get(), src.bytes + at, src.len, sliceLen, shape.items, n, chunkLen, at,
                                     src.len - at);
        }
        modelItem(model.get(), S, src.padded(sliceLen), checksum, chunkLen, shape.items, m.interleave, n);
      }
      for (size_t i = 0; i < total; ++i) ASSERT_EQ(packed.get()[i], model.get()[i]) << "byte " << i;
    }
}

// A packed output buffer (interleave 1) as the compute workers leave it.
struct PackedOutputs {
  size_t sliceLen, chunkLen, streamLen;
  unsigned count;
  std::vector<std::vector<uint8_t>> data;  // sliceLen bytes each
  AlignedBuffer buffer;
  PackedOutputs(const Method& m, size_t sliceLen, size_t chunkLen, unsigned count, bool checksum, std::mt19937& rng)
      : sliceLen(sliceLen),
        chunkLen(chunkLen),
        streamLen((sliceLen + m.block - 1) / m.block * m.block + (checksum ? m.block : 0)),
        count(count),
        buffer(count * streamLen, m.block) {
    const size_t aligned = (sliceLen + m.block - 1) / m.block * m.block;
    for (unsigned j = 0; j < count; ++j) {
      std::vector<uint8_t> d(sliceLen);
      gf16test::fillRandom(d.data(), sliceLen, rng);
      std::vector<uint8_t> padded(d);
      padded.resize(aligned, 0);
      modelItem(buffer.get(), m.block, padded, checksum, chunkLen, count, 1, j);
      data.push_back(d);
    }
  }
  // Byte `at` of output j's plain stream, where the layout keeps it.
  uint8_t& byte(const Method& m, unsigned j, size_t at) {
    const size_t S = m.block;
    const size_t inLayout = at / S * S + (at % S) / 2 + (at % 2) * (S / 2);
    return buffer.get()[packedOffset(S, streamLen, chunkLen, count, 1, j, inLayout)];
  }
};

// Output j unpacked into `parts` one block of S bytes at a time, the last
// part ending at sliceLen: the verdict of the last part (every earlier one
// gives 0).
int finishInBlockParts(Galois16Mul& gf, size_t S, std::vector<uint8_t>& parts, PackedOutputs& out, unsigned j) {
  size_t at = 0;
  for (; at + S < out.sliceLen; at += S)
    EXPECT_EQ(
        gf.finish_partial_packsum(parts.data() + at, out.buffer.get(), out.sliceLen, out.count, j, out.chunkLen, at, S),
        0)
        << "part at " << at;
  return gf.finish_partial_packsum(parts.data() + at, out.buffer.get(), out.sliceLen, out.count, j, out.chunkLen, at,
                                   out.sliceLen - at);
}

// Unpacking writes exactly sliceLen bytes (the destination unaligned, what
// follows it kept); sound outputs verify, whole or in parts; a flipped bit in
// the data or the checksum fails; bytes past sliceLen are not part of it.
TEST_P(Shuffle2xPacked, UnpackingAndItsVerdicts) {
  std::mt19937 rng(5);
  struct Case {
    size_t sliceLen, chunkBlocks;
    unsigned outputs;
  };
  const Case cases[] = {{2, 1, 1},         {S, 1, 2},     {S + 2, 1, 3}, {3 * S, 2, 2},
                        {5 * S - 6, 3, 4}, {8 * S, 9, 3}, {7 * S, 4, 1}};
  for (const Case& c : cases)
    for (bool checksum : {false, true}) {
      SCOPED_TRACE(testing::Message() << "sliceLen " << c.sliceLen << (checksum ? " with" : " without") << " checksum");
      const size_t aligned = (c.sliceLen + S - 1) / S * S;
      size_t chunkLen = c.chunkBlocks * S;
      if (chunkLen > aligned + (checksum ? S : 0)) chunkLen = aligned + (checksum ? S : 0);
      PackedOutputs out(m, c.sliceLen, chunkLen, c.outputs, checksum, rng);
      for (unsigned j = 0; j < c.outputs; ++j) {
        std::vector<uint8_t> dst(c.sliceLen + 2, 0xEE);
        if (!checksum) {
          gf.finish_packed(dst.data() + 1, out.buffer.get(), c.sliceLen, c.outputs, j, chunkLen);
        } else {
          ASSERT_EQ(gf.finish_packed_cksum(dst.data() + 1, out.buffer.get(), c.sliceLen, c.outputs, j, chunkLen), 1);
        }
        EXPECT_EQ(dst.front(), 0xEE);
        EXPECT_EQ(dst.back(), 0xEE);
        ASSERT_EQ(0, std::memcmp(dst.data() + 1, out.data[j].data(), c.sliceLen)) << "output " << j;
        if (!checksum) continue;

        // In parts: the same bytes, 0 until the last part, then the verdict;
        // one call over the whole output leaves the packed buffer as it was.
        const std::vector<uint8_t> before(out.buffer.get(), out.buffer.get() + out.buffer.bytes());
        ASSERT_EQ(gf.finish_partial_packsum(dst.data() + 1, out.buffer.get(), c.sliceLen, c.outputs, j, chunkLen, 0,
                                            c.sliceLen),
                  1);
        EXPECT_EQ(0, std::memcmp(before.data(), out.buffer.get(), before.size()));
        std::vector<uint8_t> parts(c.sliceLen, 0);
        EXPECT_EQ(finishInBlockParts(gf, S, parts, out, j), 1);
        EXPECT_EQ(parts, out.data[j]);
        std::memcpy(out.buffer.get(), before.data(), before.size());

        // Flipped bits: first and last data byte, a random one, checksum lanes.
        const size_t flips[] = {0, c.sliceLen - 1, rng() % c.sliceLen, aligned, aligned + S - 1, aligned + rng() % S};
        for (size_t flip : flips) {
          uint8_t& b = out.byte(m, j, flip);
          b ^= static_cast<uint8_t>(1u << (rng() % 8));
          EXPECT_EQ(gf.finish_packed_cksum(dst.data() + 1, out.buffer.get(), c.sliceLen, c.outputs, j, chunkLen), 0)
              << "flipped plain byte " << flip;
          EXPECT_EQ(finishInBlockParts(gf, S, parts, out, j), 0) << "in parts, flipped plain byte " << flip;
          std::memcpy(out.buffer.get(), before.data(), before.size());
        }
        // The last block's bytes past sliceLen are neither delivered nor checked.
        if (aligned > c.sliceLen) {
          out.byte(m, j, aligned - 1) ^= 0x40;
          EXPECT_EQ(gf.finish_packed_cksum(dst.data() + 1, out.buffer.get(), c.sliceLen, c.outputs, j, chunkLen), 1);
          EXPECT_EQ(dst.back(), 0xEE);
          std::memcpy(out.buffer.get(), before.data(), before.size());
        }
      }
    }
}

// Packed and unpacked again, the data comes back and verifies; with 65535
// blocks the carried checksum's factor x^-n is 1.
TEST_P(Shuffle2xPacked, RoundTripsUpTo65535Blocks) {
  std::mt19937 rng(9);
  for (size_t blocks : {size_t(1), size_t(65534), size_t(65535)}) {
    SCOPED_TRACE(testing::Message() << blocks << " blocks");
    const size_t sliceLen = blocks * S;
    const size_t chunkLen = blocks > 1 ? 1024 * S : S;
    const Source src(sliceLen - 3 * (blocks > 1), rng);
    AlignedBuffer packed(sliceLen + S, S);
    gf.prepare_packed_cksum(packed.get(), src.bytes, src.len, sliceLen, 1, 0, chunkLen);
    std::vector<uint8_t> out(sliceLen);
    ASSERT_EQ(gf.finish_packed_cksum(out.data(), packed.get(), sliceLen, 1, 0, chunkLen), 1);
    ASSERT_EQ(out, src.padded(sliceLen));
  }
}

// Sums over every chunk group of a packed input buffer, by the add kernels
// (an output whose coefficients are all 1) and by the multiply-adds, for each
// count of inputs added: both verify and equal the sums of the inputs, so a
// kernel that reads another interleave than the packing wrote, or misplaces
// the narrower last group, shows here.
TEST_P(Shuffle2xPacked, ChunkGroupSumsVerify) {
  std::mt19937 rng(13);
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.what);
    const size_t sliceLen = shape.sliceBlocks * S, streamLen = sliceLen + S;
    const size_t chunkLen = std::min(shape.chunkBlocks * S, streamLen);
    const size_t chunks = (streamLen + chunkLen - 1) / chunkLen;
    AlignedBuffer packed(shape.items * streamLen, S);
    std::vector<std::vector<uint8_t>> plain;
    for (unsigned n = 0; n < shape.items; ++n) {
      const Source src(sourceLength(sliceLen, S, n), rng);
      gf.prepare_packed_cksum(packed.get(), src.bytes, src.len, sliceLen, shape.items, n, chunkLen);
      plain.push_back(src.padded(sliceLen));
    }
    std::vector<uint16_t> coefs(shape.items);
    for (auto& c : coefs) c = static_cast<uint16_t>(rng());
    for (unsigned regions = 1; regions <= shape.items; ++regions) {
      SCOPED_TRACE(testing::Message() << regions << " of " << shape.items << " inputs");
      AlignedBuffer sum(streamLen, S), product(streamLen, S), prefetch(2 * streamLen, S);
      for (size_t c = 0; c < chunks; ++c) {
        const size_t width = c + 1 == chunks ? streamLen - c * chunkLen : chunkLen;
        const uint8_t* group = packed.get() + c * chunkLen * shape.items;
        gf.add_multi_packpf(shape.items, regions, sum.get() + c * chunkLen, group, width, prefetch.get(),
                            prefetch.get() + width);
        gf.mul_add_multi_packpf(shape.items, regions, product.get() + c * chunkLen, group, width, coefs.data(), nullptr,
                                prefetch.get(), prefetch.get() + width);
      }
      std::vector<uint8_t> sumExpected(sliceLen, 0), productExpected(sliceLen, 0);
      for (unsigned i = 0; i < regions; ++i) {
        const gf16ref::Multiplier ref(coefs[i]);
        for (size_t b = 0; b < sliceLen; b += 2) {
          sumExpected[b] ^= plain[i][b];
          sumExpected[b + 1] ^= plain[i][b + 1];
          const uint16_t p = ref(static_cast<uint16_t>(plain[i][b] | (plain[i][b + 1] << 8)));
          productExpected[b] ^= static_cast<uint8_t>(p);
          productExpected[b + 1] ^= static_cast<uint8_t>(p >> 8);
        }
      }
      std::vector<uint8_t> out(sliceLen);
      EXPECT_EQ(gf.finish_packed_cksum(out.data(), sum.get(), sliceLen, 1, 0, chunkLen), 1) << "add";
      EXPECT_EQ(out, sumExpected) << "add";
      EXPECT_EQ(gf.finish_packed_cksum(out.data(), product.get(), sliceLen, 1, 0, chunkLen), 1) << "multiply-add";
      EXPECT_EQ(out, productExpected) << "multiply-add";
      if (HasFailure()) return;
    }
  }
}

// An empty slice without a checksum has nothing to write either way.
TEST_P(Shuffle2xPacked, EmptySliceWithoutChecksumTouchesNothing) {
  AlignedBuffer buffer(m.block, m.block);
  std::memset(buffer.get(), 0x5A, m.block);
  uint8_t plain[4] = {1, 2, 3, 4};
  gf.prepare_packed(buffer.get(), plain, 0, 0, 1, 0, 0);
  gf.finish_packed(plain, buffer.get(), 0, 1, 0, 0);
  for (size_t i = 0; i < m.block; ++i) ASSERT_EQ(buffer.get()[i], 0x5A);
  EXPECT_EQ(plain[0], 1);
}

INSTANTIATE_TEST_SUITE_P(Methods, Shuffle2xPacked, ::testing::ValuesIn(shuffle2xtest::methods()),
                         shuffle2xtest::methodName);

}  // namespace
