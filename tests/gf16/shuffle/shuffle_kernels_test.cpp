// The shuffle methods against the shift-and-XOR reference through the
// multiplier's interface: prepare -> multiply -> finish for every coefficient,
// the byte-plane positions, lengths, unaligned and in-place conversion; the
// SSSE3 and AVX members byte for byte; nothing read or written past a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "shuffle_support.h"
#include "support/gf16_reference.h"
#include "support/guard_buffer.h"

namespace {

using gf16test::AlignedBuffer;
using shuffletest::plainWord;
using shuffletest::ShuffleMethod;

class ShuffleKernels : public ::testing::TestWithParam<ShuffleMethod> {};

// Words that put every value into every nibble, the field's corner values,
// then random words: 2048 words, 64 blocks.
std::vector<uint16_t> fixedWords() {
  std::vector<uint16_t> words;
  for (uint32_t v = 0; v < 16; ++v)
    for (uint32_t n = 0; n < 4; ++n) words.push_back(static_cast<uint16_t>(v << (4 * n)));
  for (uint16_t w : {0x0000, 0x0001, 0x8000, 0xFFFF, 0x1234, 0x5678, 0x4000, 0x2000}) words.push_back(w);
  std::mt19937 rng(12);
  while (words.size() < 2048) words.push_back(static_cast<uint16_t>(rng()));
  return words;
}

// The reduction table every shuffle kernel derives its nibble tables from:
// pinned for the field's polynomial, the carry-less products for the others
// accepted, none for polynomials outside 0x11000..0x1101F.
TEST(ShuffleReductionTable, EntriesAreLowBytesOfCarryLessProducts) {
  const uint8_t field[16] = {0x00, 0x0B, 0x16, 0x1D, 0x2C, 0x27, 0x3A, 0x31,
                             0x58, 0x53, 0x4E, 0x45, 0x74, 0x7F, 0x62, 0x69};
  for (int poly = 0x11000; poly <= 0x1101F; ++poly) {
    std::unique_ptr<uint8_t, gf16test::FreeDeleter> table(static_cast<uint8_t*>(gf16_shuffle_init_x86(poly)));
    ASSERT_NE(table, nullptr) << std::hex << poly;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.get()) % 16, 0u);
    for (unsigned n = 0; n < 16; ++n) {
      uint32_t product = 0;
      for (unsigned bit = 0; bit < 4; ++bit)
        if (n & (1u << bit)) product ^= static_cast<uint32_t>(poly) << bit;
      EXPECT_EQ(table.get()[n], static_cast<uint8_t>(product)) << std::hex << poly << " entry " << n;
      if (poly == static_cast<int>(GF16_POLYNOMIAL)) {
        EXPECT_EQ(table.get()[n], field[n]) << n;
      }
    }
  }
  for (int poly : {0, 0x1000B, 0x10FFF, 0x11020, 0x1102B, 0x1200B, 0x2100B})
    EXPECT_EQ(gf16_shuffle_init_x86(poly), nullptr) << std::hex << poly;
}

TEST_P(ShuffleKernels, IsSetUpWithItsDescription) {
  const ShuffleMethod& m = GetParam();
  SKIP_UNLESS_KERNELS_RUN(m);
  Galois16Mul gf(m.id);
  EXPECT_EQ(gf.info().id, m.id);
  EXPECT_STREQ(gf.info().name, Galois16MethodsText[m.id]);
  EXPECT_EQ(gf.info().alignment, m.alignment);
  EXPECT_EQ(gf.info().stride, m.stride);
  EXPECT_EQ(gf.info().cksumSize, m.cksumSize);
  EXPECT_EQ(gf.info().prefetchDownscale, 1u);
  EXPECT_EQ(gf.info().idealInputMultiple, m.interleave);
  ASSERT_NE(gf.getScratch(), nullptr);
  // "Shuffle (VBMI)" has a table of its own (shuffle_vbmi_test.cpp).
  if (m.id == GF16_SHUFFLE_VBMI) return;
  const uint8_t expected[16] = {0x00, 0x0B, 0x16, 0x1D, 0x2C, 0x27, 0x3A, 0x31,
                                0x58, 0x53, 0x4E, 0x45, 0x74, 0x7F, 0x62, 0x69};
  EXPECT_EQ(0, std::memcmp(gf.getScratch(), expected, 16));
  void* none = gf16_shuffle_init_x86(0x1200B);
  EXPECT_EQ(none, nullptr);
}

// Methods that share the family's flag but are not built in are neither
// listed nor set up under their own number. A method listed for a processor
// with every feature may refuse set-up on this one.
TEST(ShuffleAvx2, OnlyTheBuiltInMethodOfTheFlagIsOffered) {
  const std::vector<Galois16Methods> runnable = Galois16Mul::availableMethods(true);
  for (bool checkCpu : {true, false})
    for (Galois16Methods m : Galois16Mul::availableMethods(checkCpu)) {
      if (std::find(runnable.begin(), runnable.end(), m) == runnable.end()) continue;
      Galois16Mul gf(m);
      EXPECT_EQ(gf.info().id, m) << Galois16MethodsText[m];
    }
}

TEST_P(ShuffleKernels, EveryCoefficientMultipliesAsTheReference) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  Galois16Mul gf(GetParam().id);
  const std::vector<uint16_t> words = fixedWords();
  const size_t len = words.size() * 2;
  AlignedBuffer src(len, 32), product(len, 32), sum(len, 32), sumPf(len, 32), inPlace(len, 32);
  gf.prepare(src.get(), words.data(), len);
  // A base pattern for the multiply-adds, in the layout.
  std::vector<uint16_t> base(words.size());
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint16_t>(words[i] * 40503u + 7);
  AlignedBuffer baseLayout(len, 32);
  gf.prepare(baseLayout.get(), base.data(), len);
  AlignedBuffer prefetchArea(len, 32);

  for (uint32_t c = 0; c < 65536; ++c) {
    const uint16_t coef = static_cast<uint16_t>(c);
    // The kernels themselves, so that 0 and 1 are not taken by the wrappers.
    gf._mul(gf.getScratch(), product.get(), src.get(), len, coef, nullptr);
    std::memcpy(sum.get(), baseLayout.get(), len);
    gf._mul_add(gf.getScratch(), sum.get(), src.get(), len, coef, nullptr);
    std::memcpy(sumPf.get(), baseLayout.get(), len);
    gf._mul_add_pf(gf.getScratch(), sumPf.get(), src.get(), len, coef, nullptr, prefetchArea.get());
    std::memcpy(inPlace.get(), src.get(), len);
    gf._mul(gf.getScratch(), inPlace.get(), inPlace.get(), len, coef, nullptr);
    gf.finish(product.get(), len);
    gf.finish(sum.get(), len);
    gf.finish(sumPf.get(), len);
    gf.finish(inPlace.get(), len);
    const gf16ref::Multiplier ref(coef);
    for (size_t i = 0; i < words.size(); ++i) {
      const uint16_t p = ref(words[i]);
      if (product.words()[i] != p || sum.words()[i] != (p ^ base[i]) || sumPf.words()[i] != (p ^ base[i]) ||
          inPlace.words()[i] != p) {
        ADD_FAILURE() << "coefficient " << coef << " word " << words[i] << ": mul " << product.words()[i] << " muladd "
                      << sum.words()[i] << " muladd_pf " << sumPf.words()[i] << " in place " << inPlace.words()[i]
                      << ", expected " << p;
        return;
      }
    }
  }
}

TEST_P(ShuffleKernels, FieldCornerProducts) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  Galois16Mul gf(GetParam().id);
  const size_t stride = GetParam().stride;
  struct Row {
    uint16_t coef, word, product;
  };
  const Row rows[] = {
      {0x8000, 0x0002, 0x100B}, {0x0002, 0x8000, 0x100B}, {0xFFFF, 0xFFFF, 0x0733}, {0x1234, 0x5678, 0x6324}};
  for (const Row& r : rows) {
    std::vector<uint16_t> words(stride / 2, r.word);
    AlignedBuffer buf(stride, 32);
    gf.prepare(buf.get(), words.data(), stride);
    gf.mul(buf.get(), buf.get(), stride, r.coef, nullptr);
    gf.finish(buf.get(), stride);
    for (size_t i = 0; i < stride / 2; ++i) EXPECT_EQ(buf.words()[i], r.product) << r.coef << " * " << r.word;
  }
}

// Word w of a block stands at plane position w (128-bit layout), w with bits
// 3 and 4 exchanged (256-bit layout) or w with bit 5 moved to bit 3 and bits
// 3-4 to 4-5 (512-bit layout); the replace-word entry addresses the same
// places, and finish shows what it stored.
TEST_P(ShuffleKernels, PlanePositionsAndReplaceWord) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  Galois16Mul gf(GetParam().id);
  const size_t stride = GetParam().stride, plane = stride / 2;
  // Three blocks.
  std::vector<uint16_t> words(3 * plane);
  const size_t bytes = 3 * stride;
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x0101 * i + 0x8000);
  AlignedBuffer buf(bytes, 32);
  gf.prepare(buf.get(), words.data(), bytes);
  for (size_t i = 0; i < words.size(); ++i) {
    const size_t w = i % plane;
    const size_t p = plane == 16   ? w
                     : plane == 32 ? (w & 7) | ((w & 8) << 1) | ((w & 16) >> 1)
                                   : (w & 7) | ((w >> 5) & 1) << 3 | ((w >> 3) & 3) << 4;
    const uint8_t* block = buf.get() + (i / plane) * stride;
    EXPECT_EQ(block[p], words[i] >> 8) << i;
    EXPECT_EQ(block[plane + p], words[i] & 0xFF) << i;
  }
  // Spot positions: index, where its high byte and its low byte lie.
  struct Spot {
    size_t stride, index, high, low;
  };
  const Spot spots[] = {{32, 0, 0, 16},    {32, 15, 15, 31},   {32, 17, 33, 49},   {32, 47, 79, 95},
                        {64, 8, 16, 48},   {64, 16, 8, 40},    {64, 31, 31, 63},   {64, 40, 80, 112},
                        {128, 8, 16, 80},  {128, 16, 32, 96},  {128, 31, 55, 119}, {128, 32, 8, 72},
                        {128, 40, 24, 88}, {128, 63, 63, 127}, {128, 64, 128, 192}};
  for (const Spot& spot : spots) {
    if (spot.stride != stride) continue;
    EXPECT_EQ(buf.get()[spot.high], words[spot.index] >> 8) << spot.index;
    EXPECT_EQ(buf.get()[spot.low], words[spot.index] & 0xFF) << spot.index;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(gf.replace_word(buf.get(), i, static_cast<uint16_t>(~words[i])), words[i]) << i;
    // Put back and take again: the old word returns, the buffer is restored.
    EXPECT_EQ(gf.replace_word(buf.get(), i, words[i]), static_cast<uint16_t>(~words[i])) << i;
    EXPECT_EQ(gf.replace_word(buf.get(), i, static_cast<uint16_t>(~words[i])), words[i]) << i;
  }
  gf.finish(buf.get(), bytes);
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(buf.words()[i], static_cast<uint16_t>(~words[i])) << i;
}

// Lengths of 1 to 41 blocks, any source length and alignment, in place too:
// finish(prepare(x)) is x followed by zeros, and a multiply-add over the
// rounded length matches the reference.
TEST_P(ShuffleKernels, LengthsAlignmentsAndInPlaceConversion) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  Galois16Mul gf(GetParam().id);
  const size_t kStride = GetParam().stride;
  std::mt19937 rng(3);
  const size_t srcLens[] = {0, 1, 2, 3, 63, 64, 65, 100, 127, 128, 130, 640, 1000, 2623, 2624};
  for (size_t srcLen : srcLens)
    for (size_t misalign : {0, 1, 3, 17, 31}) {
      SCOPED_TRACE(testing::Message() << "srcLen " << srcLen << " misalign " << misalign);
      const size_t rounded = (srcLen + kStride - 1) / kStride * kStride;
      std::vector<uint8_t> plain(srcLen + misalign + 1);
      gf16test::fillRandom(plain.data(), plain.size(), rng);
      const uint8_t* in = plain.data() + misalign;
      AlignedBuffer layout(rounded + kStride, 32), inPlace(rounded + kStride, 32);
      std::memset(layout.get(), 0xA5, rounded + kStride);
      gf.prepare(layout.get(), in, srcLen);
      // Nothing written past the rounded length.
      for (size_t i = rounded; i < rounded + kStride; ++i) ASSERT_EQ(layout.get()[i], 0xA5);
      std::memset(inPlace.get(), 0x5A, rounded + kStride);
      std::memcpy(inPlace.get(), in, srcLen);
      gf.prepare(inPlace.get(), inPlace.get(), srcLen);
      ASSERT_EQ(0, std::memcmp(layout.get(), inPlace.get(), rounded));
      if (rounded == 0) continue;
      const uint16_t coef = static_cast<uint16_t>(rng() | 1);
      AlignedBuffer acc(rounded, 32);
      gf.mul_add(acc.get(), layout.get(), rounded, coef, nullptr);
      gf.finish(layout.get(), rounded);
      for (size_t i = 0; i < rounded; ++i) ASSERT_EQ(layout.get()[i], i < srcLen ? in[i] : 0) << i;
      gf.finish(acc.get(), rounded);
      const gf16ref::Multiplier ref(coef);
      for (size_t w = 0; w < rounded / 2; ++w) ASSERT_EQ(acc.words()[w], ref(plainWord(layout.get(), w))) << w;
    }
}

// The multi-region operations the inverter and the back end use (served one
// region at a time by the methods without multi-region kernels): regions 1 to
// 13 with distinct data, every width of the last interleave group, inputs at
// an offset, and a destination that is also the pass's first input.
TEST_P(ShuffleKernels, MultiRegionOperationsMatchTheReference) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  Galois16Mul gf(GetParam().id);
  const size_t kStride = GetParam().stride;
  std::mt19937 rng(5);
  for (size_t blocks : {1, 2, 3, 8}) {
    const size_t len = blocks * kStride;
    for (unsigned regions = 1; regions <= 13; ++regions) {
      SCOPED_TRACE(testing::Message() << blocks << " blocks, " << regions << " regions");
      AlignedBuffer plainIn(regions * len, 32), inputs(regions * len, 32), pf(2 * len, 32);
      gf16test::fillRandom(plainIn.get(), regions * len, rng);
      gf.prepare(inputs.get(), plainIn.get(), regions * len);
      std::vector<uint16_t> coefs(regions);
      for (auto& c : coefs) c = static_cast<uint16_t>(rng());
      coefs[0] = 1;
      if (regions > 2) coefs[2] = 0;
      std::vector<uint16_t> base(len / 2);
      for (auto& w : base) w = static_cast<uint16_t>(rng());
      AlignedBuffer baseLayout(len, 32);
      gf.prepare(baseLayout.get(), base.data(), len);
      std::vector<uint16_t> expected(base);
      for (unsigned r = 0; r < regions; ++r) {
        const gf16ref::Multiplier ref(coefs[r]);
        for (size_t w = 0; w < len / 2; ++w) expected[w] ^= ref(plainWord(plainIn.get() + r * len, w));
      }
      auto check = [&](AlignedBuffer& out, const char* form) {
        gf.finish(out.get(), len);
        for (size_t w = 0; w < len / 2; ++w) ASSERT_EQ(out.words()[w], expected[w]) << form << " word " << w;
      };
      auto fresh = [&]() {
        auto out = std::make_unique<AlignedBuffer>(len + kStride, 32);
        std::memcpy(out->get(), baseLayout.get(), len);
        return out;
      };
      // Inputs by pointer, one block into their buffers (and the destination's).
      AlignedBuffer shifted(regions * (len + kStride), 32);
      std::vector<const void*> ptrs(regions);
      for (unsigned r = 0; r < regions; ++r) {
        std::memcpy(shifted.get() + r * (len + kStride) + kStride, inputs.get() + r * len, len);
        ptrs[r] = shifted.get() + r * (len + kStride);
      }
      AlignedBuffer atOffset(len + kStride, 32);
      std::memcpy(atOffset.get() + kStride, baseLayout.get(), len);
      gf.mul_add_multi(regions, kStride, atOffset.get(), ptrs.data(), len, coefs.data(), nullptr);
      std::memmove(atOffset.get(), atOffset.get() + kStride, len);
      check(atOffset, "by pointer");
      auto strided = fresh();
      gf.mul_add_multi_stridepf(regions, len, strided->get(), inputs.get(), len, coefs.data(), nullptr, pf.get());
      check(*strided, "strided");
      // One chunk group of every pack size that leaves the last group narrower.
      for (unsigned packSize = regions; packSize <= regions + GetParam().interleave; ++packSize) {
        SCOPED_TRACE(testing::Message() << "pack size " << packSize);
        AlignedBuffer packed(packSize * len, 32);
        for (unsigned r = 0; r < packSize; ++r)
          gf.prepare_packed(packed.get(), plainIn.get() + (r % regions) * len, len, len, packSize, r, len);
        auto sum = fresh(), sumPf = fresh();
        gf.mul_add_multi_packed(packSize, regions, sum->get(), packed.get(), len, coefs.data(), nullptr);
        check(*sum, "packed");
        gf.mul_add_multi_packpf(packSize, regions, sumPf->get(), packed.get(), len, coefs.data(), nullptr, pf.get(),
                                pf.get() + len);
        check(*sumPf, "packed with prefetch");
      }
      // len 0: the kernels themselves (the wrappers refuse it) touch nothing.
      auto untouched = fresh();
      if (gf._mul_add_multi)
        gf._mul_add_multi(gf.getScratch(), regions, 0, untouched->get(), ptrs.data(), 0, coefs.data(), nullptr);
      if (gf._mul_add_multi_stridepf)
        gf._mul_add_multi_stridepf(gf.getScratch(), regions, len, untouched->get(), inputs.get(), 0, coefs.data(),
                                   nullptr, pf.get());
      if (gf._mul_add_multi_packpf)
        gf._mul_add_multi_packpf(gf.getScratch(), regions, regions, untouched->get(), inputs.get(), 0, coefs.data(),
                                 nullptr, pf.get(), pf.get());
      ASSERT_EQ(0, std::memcmp(untouched->get(), baseLayout.get(), len));
      if (regions <= 3) {
        // In place: the destination is the first input of the only pass.
        AlignedBuffer inPlace(regions * len, 32);
        std::memcpy(inPlace.get(), inputs.get(), regions * len);
        std::vector<const void*> own(regions);
        for (unsigned r = 0; r < regions; ++r) own[r] = inPlace.get() + r * len;
        gf.mul_add_multi(regions, 0, inPlace.get(), own.data(), len, coefs.data(), nullptr);
        gf.finish(inPlace.get(), len);
        for (size_t w = 0; w < len / 2; ++w)
          ASSERT_EQ(inPlace.words()[w], static_cast<uint16_t>(expected[w] ^ base[w] ^ plainWord(plainIn.get(), w)))
              << "in place word " << w;
      }
    }
  }
}

// A source that ends where an inaccessible page begins, at every tail length
// of the last block: the converters read none of the bytes behind it. The
// plain side of the unpacking converters ends there too: nothing is written
// past the slice.
TEST_P(ShuffleKernels, NothingIsReadOrWrittenPastThePlainBuffer) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  Galois16Mul gf(GetParam().id);
  const size_t stride = GetParam().stride;
  std::mt19937 rng(21);
  for (size_t srcLen : {size_t(1), size_t(2), size_t(3), size_t(15), size_t(17), stride - 3, stride - 1, stride + 1,
                        2 * stride + 5, 3 * stride - 2, 3 * stride}) {
    SCOPED_TRACE(testing::Message() << "srcLen " << srcLen);
    std::vector<uint8_t> data(srcLen);
    gf16test::fillRandom(data.data(), srcLen, rng);
    const size_t sliceLen = (srcLen + stride - 1) / stride * stride;
    GuardBuffer source(srcLen);
    source.fill(data.data());
    // The same source starting right behind an inaccessible page: nothing
    // before it is read either.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    GuardBuffer pageStart(srcLen, page - srcLen % page);
    pageStart.fill(data.data());
    ASSERT_EQ(reinterpret_cast<uintptr_t>(pageStart.data()) % page, 0u);
    {
      AlignedBuffer fromStart(sliceLen + stride, 32), fromEnd(sliceLen + stride, 32);
      gf.prepare_packed_cksum(fromStart.get(), pageStart.data(), srcLen, sliceLen, 1, 0, sliceLen + stride);
      gf.prepare_packed_cksum(fromEnd.get(), source.data(), srcLen, sliceLen, 1, 0, sliceLen + stride);
      EXPECT_EQ(0, std::memcmp(fromStart.get(), fromEnd.get(), sliceLen + stride));
      gf.prepare(fromStart.get(), pageStart.data(), srcLen);
      gf.prepare(fromEnd.get(), source.data(), srcLen);
      EXPECT_EQ(0, std::memcmp(fromStart.get(), fromEnd.get(), sliceLen));
    }
    AlignedBuffer layout(sliceLen, 32), plainPacked(sliceLen, 32), packed(sliceLen + stride, 32),
        parts(sliceLen + stride, 32);
    gf.prepare(layout.get(), source.data(), srcLen);
    gf.prepare_packed(plainPacked.get(), source.data(), srcLen, sliceLen, 1, 0, sliceLen);
    EXPECT_EQ(0, std::memcmp(plainPacked.get(), layout.get(), sliceLen));
    gf.finish(layout.get(), sliceLen);
    for (size_t i = 0; i < sliceLen; ++i) ASSERT_EQ(layout.get()[i], i < srcLen ? data[i] : 0) << i;

    gf.prepare_packed_cksum(packed.get(), source.data(), srcLen, sliceLen, 1, 0, sliceLen + stride);
    // In parts: one block, then the rest (which ends at the guard).
    const size_t first = srcLen > stride ? stride : srcLen;
    gf.prepare_partial_packsum(parts.get(), source.data(), srcLen, sliceLen, 1, 0, sliceLen + stride, 0, first);
    if (first < srcLen)
      gf.prepare_partial_packsum(parts.get(), source.data() + first, srcLen, sliceLen, 1, 0, sliceLen + stride, first,
                                 srcLen - first);
    EXPECT_EQ(0, std::memcmp(parts.get(), packed.get(), sliceLen + stride));

    // Output slices are whole words: an odd source ends in a zero high byte.
    const size_t outLen = (srcLen + 1) & ~size_t(1);
    std::vector<uint8_t> expected(data);
    expected.resize(outLen, 0);
    GuardBuffer out(outLen), outParts(outLen);
    EXPECT_EQ(gf.finish_packed_cksum(out.data(), packed.get(), outLen, 1, 0, sliceLen + stride), 1);
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), outLen));
    const size_t firstOut = outLen > stride ? stride : outLen;
    int verdict = gf.finish_partial_packsum(outParts.data(), parts.get(), outLen, 1, 0, sliceLen + stride, 0, firstOut);
    if (firstOut < outLen)
      verdict = gf.finish_partial_packsum(outParts.data() + firstOut, parts.get(), outLen, 1, 0, sliceLen + stride,
                                          firstOut, outLen - firstOut);
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(0, std::memcmp(outParts.data(), expected.data(), outLen));
  }
}

// A region length that is not a whole number of blocks is outside the
// kernels' contract: a debug build stops on it, and otherwise the whole blocks
// are processed and nothing past the region is touched.
TEST_P(ShuffleKernels, PartialBlockLengthNeverReachesPastTheRegion) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  Galois16Mul gf(GetParam().id);
  const size_t stride = GetParam().stride;
  // Two blocks and a piece, so that the region starts aligned and ends at the guard.
  const size_t len = 2 * stride + GetParam().alignment;
  std::vector<uint8_t> pattern(len);
  std::mt19937 rng(8);
  gf16test::fillRandom(pattern.data(), len, rng);
  GuardBuffer src(len), dst(len);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(src.data()) % GetParam().alignment, 0u);
  src.fill(pattern.data());
  dst.fill(pattern.data());
  const void* scratch = gf.getScratch();
  EXPECT_DEBUG_DEATH(gf._mul(scratch, dst.data(), src.data(), len, 0x1234, nullptr), "");
  EXPECT_DEBUG_DEATH(gf._mul_add(scratch, dst.data(), src.data(), len, 0x1234, nullptr), "");
  EXPECT_DEBUG_DEATH(gf._mul_add_pf(scratch, dst.data(), src.data(), len, 0x1234, nullptr, src.data()), "");
  EXPECT_DEBUG_DEATH(gf.finish(dst.data(), len), "");
  // The piece behind the whole blocks is left as it was.
  EXPECT_EQ(0, std::memcmp(dst.data() + 2 * stride, pattern.data() + 2 * stride, len - 2 * stride));
}

INSTANTIATE_TEST_SUITE_P(Methods, ShuffleKernels, ::testing::ValuesIn(shuffletest::kShuffleMethods),
                         [](const auto& info) { return shuffletest::methodTestName(info.param); });

// "Shuffle (AVX)" is "Shuffle (SSSE3)" in VEX encoding: every entry point
// gives the same bytes (and the same verdicts) for the same arguments.
TEST(Shuffle128Members, AvxBytesEqualSsse3Bytes) {
  SKIP_UNLESS_KERNELS_RUN(shuffletest::kShuffleMethods[1]);
  std::unique_ptr<void, gf16test::FreeDeleter> table(gf16_shuffle_init_x86(static_cast<int>(GF16_POLYNOMIAL)));
  ASSERT_NE(table, nullptr);
  std::mt19937 rng(44);
  const size_t len = 32 * 37;
  std::vector<uint8_t> plain(len);
  gf16test::fillRandom(plain.data(), len, rng);
  AlignedBuffer src(len, 16);
  gf16_shuffle_prepare_ssse3(src.get(), plain.data(), len);
  for (int trial = 0; trial < 64; ++trial) {
    const uint16_t coef = static_cast<uint16_t>(trial < 4 ? trial : rng());
    AlignedBuffer a(len, 16), b(len, 16);
    gf16_shuffle_mul_ssse3(table.get(), a.get(), src.get(), len, coef, nullptr);
    gf16_shuffle_mul_avx(table.get(), b.get(), src.get(), len, coef, nullptr);
    ASSERT_EQ(0, std::memcmp(a.get(), b.get(), len)) << coef;
    gf16_shuffle_muladd_ssse3(table.get(), a.get(), src.get(), len - 32 * (trial % 3), coef ^ 0x5555, nullptr);
    gf16_shuffle_muladd_avx(table.get(), b.get(), src.get(), len - 32 * (trial % 3), coef ^ 0x5555, nullptr);
    ASSERT_EQ(0, std::memcmp(a.get(), b.get(), len)) << coef;
    gf16_shuffle_muladd_prefetch_ssse3(table.get(), a.get(), src.get(), len - 32 * (trial % 5), coef, nullptr,
                                       plain.data());
    gf16_shuffle_muladd_prefetch_avx(table.get(), b.get(), src.get(), len - 32 * (trial % 5), coef, nullptr,
                                     plain.data());
    ASSERT_EQ(0, std::memcmp(a.get(), b.get(), len)) << coef;
  }
  for (size_t srcLen : {size_t(0), size_t(1), size_t(31), size_t(32), size_t(33), size_t(100), len - 2, len}) {
    SCOPED_TRACE(testing::Message() << "srcLen " << srcLen);
    const size_t sliceLen = (len + 31) / 32 * 32;
    for (size_t chunkLen : {size_t(32), size_t(96), sliceLen, sliceLen + 32}) {
      const size_t bufLen = 3 * (sliceLen + 32);
      AlignedBuffer a(bufLen, 16), b(bufLen, 16);
      std::memset(a.get(), 0xCC, bufLen);
      std::memset(b.get(), 0xCC, bufLen);
      gf16_shuffle_prepare_packed_cksum_ssse3(a.get(), plain.data(), srcLen, sliceLen, 3, 2, chunkLen);
      gf16_shuffle_prepare_packed_cksum_avx(b.get(), plain.data(), srcLen, sliceLen, 3, 2, chunkLen);
      ASSERT_EQ(0, std::memcmp(a.get(), b.get(), bufLen)) << chunkLen;
      std::vector<uint8_t> outA(sliceLen), outB(sliceLen);
      a.get()[srcLen % bufLen] ^= static_cast<uint8_t>(srcLen & 1);  // now and then a damaged byte
      b.get()[srcLen % bufLen] ^= static_cast<uint8_t>(srcLen & 1);
      EXPECT_EQ(gf16_shuffle_finish_packed_cksum_ssse3(outA.data(), a.get(), sliceLen - 2, 3, 2, chunkLen),
                gf16_shuffle_finish_packed_cksum_avx(outB.data(), b.get(), sliceLen - 2, 3, 2, chunkLen));
      EXPECT_EQ(outA, outB);
      if (chunkLen > sliceLen) continue;
      gf16_shuffle_prepare_packed_ssse3(a.get(), plain.data(), srcLen, sliceLen, 3, 0, chunkLen);
      gf16_shuffle_prepare_packed_avx(b.get(), plain.data(), srcLen, sliceLen, 3, 0, chunkLen);
      ASSERT_EQ(0, std::memcmp(a.get(), b.get(), bufLen));
      gf16_shuffle_finish_packed_ssse3(outA.data(), a.get(), sliceLen, 3, 0, chunkLen);
      gf16_shuffle_finish_packed_avx(outB.data(), b.get(), sliceLen, 3, 0, chunkLen);
      EXPECT_EQ(outA, outB);
    }
    AlignedBuffer a(len + 32, 16), b(len + 32, 16);
    std::memset(a.get(), 0x3C, len + 32);
    std::memset(b.get(), 0x3C, len + 32);
    gf16_shuffle_prepare_ssse3(a.get(), plain.data(), srcLen);
    gf16_shuffle_prepare_avx(b.get(), plain.data(), srcLen);
    ASSERT_EQ(0, std::memcmp(a.get(), b.get(), len + 32));
    gf16_shuffle_finish_ssse3(a.get(), len);
    gf16_shuffle_finish_avx(b.get(), len);
    ASSERT_EQ(0, std::memcmp(a.get(), b.get(), len + 32));
  }
}

}  // namespace
