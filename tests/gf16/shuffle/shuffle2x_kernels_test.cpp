// The two-plane shuffle methods against the shift-and-XOR reference: set-up
// and description, the lookup vectors, every coefficient through prepare ->
// multiply -> finish, the layout's byte positions and word access, and the
// plain converters over lengths and alignments.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_method_registry.h"
#include "shuffle2x_support.h"
#include "support/gf16_reference.h"

namespace {

using gf16test::AlignedBuffer;
using shuffle2xtest::Method;

const uint8_t kReductionTable[16] = {0x00, 0x0B, 0x16, 0x1D, 0x2C, 0x27, 0x3A, 0x31,
                                     0x58, 0x53, 0x4E, 0x45, 0x74, 0x7F, 0x62, 0x69};

class Shuffle2x : public ::testing::TestWithParam<Method> {};

// Set up only on a processor (or emulation) that runs the kernels; elsewhere
// the request falls back to another method instead of reaching them.
TEST_P(Shuffle2x, IsSetUpWithItsDescriptionWhereItRuns) {
  const Method m = GetParam();
  Galois16Mul gf(m.id);
  if (!shuffle2xtest::runsHere(m)) {
    EXPECT_NE(gf.info().id, m.id);
    return;
  }
  ASSERT_EQ(gf.info().id, m.id);
  EXPECT_STREQ(gf.info().name, Galois16MethodsText[m.id]);
  EXPECT_EQ(gf.info().alignment, m.block);
  EXPECT_EQ(gf.info().stride, m.block);
  EXPECT_EQ(gf.info().cksumSize, m.block);
  EXPECT_EQ(gf.info().idealChunkSize, 8192u);
  EXPECT_EQ(gf.info().idealInputMultiple, m.interleave);
  EXPECT_EQ(gf.info().prefetchDownscale, 0u);
  ASSERT_NE(gf.getScratch(), nullptr);
  EXPECT_EQ(0, std::memcmp(gf.getScratch(), kReductionTable, 16));
  EXPECT_NE(gf._mul_add_multi_packpf, nullptr);
  EXPECT_EQ(gf._mul_add_pf, nullptr);
  EXPECT_EQ(gf._pow_add, nullptr);
}

// Never the automatic choice, whatever the processor and whatever is built in.
TEST(Shuffle2xChoice, IsNeverTheAutomaticChoice) {
  const Gf16MethodSet everything = Gf16MethodSet().set();
  for (bool checkCpu : {true, false})
    for (bool forInversion : {false, true})
      for (const Gf16MethodSet& registered : {everything, gf16_builtin_catalogue().registered()})
        for (Galois16Methods m :
             gf16_default_method_order(gf16_probe_cpu(checkCpu), registered, 1 << 20, forInversion)) {
          EXPECT_NE(m, GF16_SHUFFLE2X_AVX2);
          EXPECT_NE(m, GF16_SHUFFLE2X_AVX512);
        }
  Galois16Mul automatic(GF16_AUTO);
  EXPECT_NE(automatic.info().id, GF16_SHUFFLE2X_AVX2);
  EXPECT_NE(automatic.info().id, GF16_SHUFFLE2X_AVX512);
}

// The lookup vectors of 0x1234: each half's lanes hold the tables of the
// plane they serve, every table entry k the low or high byte of coef*k*x^(4j).
TEST_P(Shuffle2x, LookupVectorsHoldTheNibbleTablesOfTheirHalves) {
  const Method m = GetParam();
  SKIP_UNLESS_RUNS(m);
  Galois16Mul gf(m.id);
  const size_t half = m.block / 2;
  for (uint16_t coef : {0x1234, 0x0001, 0x8000, 0xFFFF, 0x0000}) {
    AlignedBuffer v[4] = {AlignedBuffer(m.block), AlignedBuffer(m.block), AlignedBuffer(m.block),
                          AlignedBuffer(m.block)};
    m.setupVec(gf.getScratch(), coef, v[0].get(), v[1].get(), v[2].get(), v[3].get());
    // A: T0lo | T2hi, B: T0hi | T2lo, C: T1lo | T3hi, D: T1hi | T3lo.
    const struct { int lowTable, highTable; } placement[4] = {{0, 2}, {0, 2}, {1, 3}, {1, 3}};
    for (int vec = 0; vec < 4; ++vec) {
      const bool lowerHoldsHighBytes = vec == 1 || vec == 3;
      for (size_t byte = 0; byte < m.block; ++byte) {
        const bool upper = byte >= half;
        const int j = upper ? placement[vec].highTable : placement[vec].lowTable;
        const bool highByte = upper != lowerHoldsHighBytes;
        const uint16_t product = gf16ref::mul(coef, static_cast<uint16_t>((byte % 16) << (4 * j)));
        const uint8_t expected = static_cast<uint8_t>(highByte ? product >> 8 : product);
        ASSERT_EQ(v[vec].get()[byte], expected) << "coef " << coef << " vector " << vec << " byte " << byte;
      }
    }
  }
  // The first entries of the example coefficient's tables, written to
  // vectors aligned to 16 only.
  AlignedBuffer area(16 + 4 * m.block);
  uint8_t* a = area.get() + 16;
  uint8_t *b = a + m.block, *c = b + m.block, *d = c + m.block;
  m.setupVec(gf.getScratch(), 0x1234, a, b, c, d);
  const uint8_t t0lo[] = {0x00, 0x34, 0x68, 0x5C}, t0hi[] = {0x00, 0x12, 0x24, 0x36};
  const uint8_t t1lo[] = {0x00, 0x4B, 0x96, 0xDD}, t1hi[] = {0x00, 0x33, 0x66, 0x55};
  const uint8_t t2lo[] = {0x00, 0xAD, 0x5A, 0xF7}, t2hi[] = {0x00, 0x04, 0x09, 0x0D};
  const uint8_t t3lo[] = {0x00, 0xD0, 0xA0, 0x70}, t3hi[] = {0x00, 0x4A, 0x95, 0xDF};
  EXPECT_EQ(0, std::memcmp(a, t0lo, 4));
  EXPECT_EQ(0, std::memcmp(b, t0hi, 4));
  EXPECT_EQ(0, std::memcmp(c, t1lo, 4));
  EXPECT_EQ(0, std::memcmp(d, t1hi, 4));
  EXPECT_EQ(0, std::memcmp(b + half, t2lo, 4));
  EXPECT_EQ(0, std::memcmp(a + half, t2hi, 4));
  EXPECT_EQ(0, std::memcmp(d + half, t3lo, 4));
  EXPECT_EQ(0, std::memcmp(c + half, t3hi, 4));
}

// Words putting every value into every nibble, the field's corner values,
// then random words.
std::vector<uint16_t> testWords(size_t count) {
  std::vector<uint16_t> words;
  for (uint32_t v = 0; v < 16; ++v)
    for (uint32_t n = 0; n < 4; ++n) words.push_back(static_cast<uint16_t>(v << (4 * n)));
  for (uint16_t w : {0x0000, 0x0001, 0x8000, 0xFFFF, 0x1234, 0x5678, 0x4000, 0x2000}) words.push_back(w);
  std::mt19937 rng(12);
  while (words.size() < count) words.push_back(static_cast<uint16_t>(rng()));
  words.resize(count);
  return words;
}

// Every coefficient through the kernels themselves (so that 0 and 1 are not
// taken by the wrappers): multiply, multiply-add, and both in place.
TEST_P(Shuffle2x, EveryCoefficientMultipliesAsTheReference) {
  const Method m = GetParam();
  SKIP_UNLESS_RUNS(m);
  Galois16Mul gf(m.id);
#ifdef PAR2_EMULATED_BUILD
  const size_t wordCount = 96;  // all nibble values and corners, on SIMDe
#else
  const size_t wordCount = 2048;
#endif
  const std::vector<uint16_t> words = testWords(wordCount);
  const size_t len = (words.size() * 2 + m.block - 1) / m.block * m.block;
  std::vector<uint16_t> base(len / 2);
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint16_t>(i * 40503u + 7);
  std::vector<uint16_t> plain(words);
  plain.resize(len / 2, 0);
  AlignedBuffer src(len, m.block), baseLayout(len, m.block), product(len, m.block), sum(len, m.block),
      mulInPlace(len, m.block), addInPlace(len, m.block);
  gf.prepare(src.get(), plain.data(), len);
  gf.prepare(baseLayout.get(), base.data(), len);
  for (uint32_t c = 0; c < 65536; ++c) {
    const uint16_t coef = static_cast<uint16_t>(c);
    gf._mul(gf.getScratch(), product.get(), src.get(), len, coef, nullptr);
    std::memcpy(sum.get(), baseLayout.get(), len);
    gf._mul_add(gf.getScratch(), sum.get(), src.get(), len, coef, nullptr);
    std::memcpy(mulInPlace.get(), src.get(), len);
    gf._mul(gf.getScratch(), mulInPlace.get(), mulInPlace.get(), len, coef, nullptr);
    std::memcpy(addInPlace.get(), src.get(), len);
    gf._mul_add(gf.getScratch(), addInPlace.get(), addInPlace.get(), len, coef, nullptr);
    for (AlignedBuffer* out : {&product, &sum, &mulInPlace, &addInPlace}) gf.finish(out->get(), len);
    const gf16ref::Multiplier ref(coef);
    for (size_t i = 0; i < plain.size(); ++i) {
      const uint16_t p = ref(plain[i]);
      if (product.words()[i] != p || sum.words()[i] != (p ^ base[i]) || mulInPlace.words()[i] != p ||
          addInPlace.words()[i] != (p ^ plain[i])) {
        ADD_FAILURE() << "coefficient " << coef << " word " << plain[i] << ": mul " << product.words()[i] << " muladd "
                      << sum.words()[i] << " in place " << mulInPlace.words()[i] << ", " << addInPlace.words()[i]
                      << "; expected " << p;
        return;
      }
    }
  }
}

TEST_P(Shuffle2x, FieldCornerProductsAndEmptyRegions) {
  const Method m = GetParam();
  SKIP_UNLESS_RUNS(m);
  Galois16Mul gf(m.id);
  struct Row {
    uint16_t coef, word, product;
  };
  const Row rows[] = {{0x8000, 0x0002, 0x100B}, {0xFFFF, 0xFFFF, 0x0733}, {0x1234, 0x5678, 0x6324}};
  for (const Row& r : rows) {
    std::vector<uint16_t> words(m.block / 2, r.word);
    AlignedBuffer buf(m.block, m.block);
    gf.prepare(buf.get(), words.data(), m.block);
    gf.mul(buf.get(), buf.get(), m.block, r.coef, nullptr);
    gf.finish(buf.get(), m.block);
    for (size_t i = 0; i < m.block / 2; ++i) EXPECT_EQ(buf.words()[i], r.product) << r.coef << " * " << r.word;
  }
  // Length 0 touches nothing.
  AlignedBuffer dst(m.block, m.block), src(m.block, m.block);
  std::memset(dst.get(), 0x5A, m.block);
  std::memset(src.get(), 0x33, m.block);
  gf._mul(gf.getScratch(), dst.get(), src.get(), 0, 0x1234, nullptr);
  gf._mul_add(gf.getScratch(), dst.get(), src.get(), 0, 0x1234, nullptr);
  for (size_t i = 0; i < m.block; ++i) ASSERT_EQ(dst.get()[i], 0x5A);
}

// Word p of a block: low byte at p, high byte W bytes on; the replace-word
// entry addresses the same places and finish gives back the new words.
TEST_P(Shuffle2x, LayoutPositionsAndReplaceWord) {
  const Method m = GetParam();
  SKIP_UNLESS_RUNS(m);
  Galois16Mul gf(m.id);
  const size_t len = 3 * m.block;
  std::vector<uint16_t> words(len / 2);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x0101 * i + 0x8000);
  AlignedBuffer buf(len, m.block);
  gf.prepare(buf.get(), words.data(), len);
  const std::vector<uint8_t> model =
      shuffle2xtest::toLayoutModel(reinterpret_cast<const uint8_t*>(words.data()), len, m.block);
  ASSERT_EQ(0, std::memcmp(buf.get(), model.data(), len));
  for (size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(gf.replace_word(buf.get(), i, static_cast<uint16_t>(~words[i])), words[i]) << i;
  gf.finish(buf.get(), len);
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(buf.words()[i], static_cast<uint16_t>(~words[i])) << i;
}

// Any source length and alignment, in place too: the layout model of the
// source followed by zeros, nothing written past the rounded length, nothing
// read past the source's end (the source ends a heap block, which the
// sanitizer build checks), and finish gives the plain words back.
TEST_P(Shuffle2x, PrepareAndFinishOverLengthsAndAlignments) {
  const Method m = GetParam();
  SKIP_UNLESS_RUNS(m);
  Galois16Mul gf(m.id);
  std::mt19937 rng(3);
  const size_t S = m.block;
  const size_t srcLens[] = {0, 1, 2, 3, S - 1, S, S + 1, 2 * S - 2, 2 * S + 5, 7 * S + 31, 20 * S};
  for (size_t srcLen : srcLens)
    for (size_t misalign : {0, 1, 3, 17, 33}) {
      SCOPED_TRACE(testing::Message() << "srcLen " << srcLen << " misalign " << misalign);
      const size_t rounded = (srcLen + S - 1) / S * S;
      std::unique_ptr<uint8_t[]> holder(new uint8_t[srcLen + misalign]);
      uint8_t* in = holder.get() + misalign;
      gf16test::fillRandom(in, srcLen, rng);
      std::vector<uint8_t> padded(in, in + srcLen);
      padded.resize(rounded, 0);
      const std::vector<uint8_t> model = shuffle2xtest::toLayoutModel(padded.data(), rounded, S);
      AlignedBuffer layout(rounded + S, S), inPlace(rounded + S, S);
      std::memset(layout.get(), 0xA5, rounded + S);
      const auto bytes = [rounded](const AlignedBuffer& b) { return std::vector<uint8_t>(b.get(), b.get() + rounded); };
      gf.prepare(layout.get(), in, srcLen);
      ASSERT_EQ(bytes(layout), model);
      for (size_t i = rounded; i < rounded + S; ++i) ASSERT_EQ(layout.get()[i], 0xA5) << i;
      std::memset(inPlace.get(), 0x5A, rounded + S);
      std::memcpy(inPlace.get(), in, srcLen);
      gf.prepare(inPlace.get(), inPlace.get(), srcLen);
      ASSERT_EQ(bytes(inPlace), model);
      gf.finish(layout.get(), rounded);
      ASSERT_EQ(bytes(layout), padded);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, Shuffle2x, ::testing::ValuesIn(shuffle2xtest::methods()), shuffle2xtest::methodName);

}  // namespace
