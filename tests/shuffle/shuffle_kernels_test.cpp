// "Shuffle (AVX2)" against the shift-and-XOR reference through the
// multiplier's interface: prepare -> multiply -> finish for every coefficient,
// the byte-plane positions, lengths, unaligned and in-place conversion.
#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <vector>

#include "../gf16/gf16_test_support.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "shuffle_support.h"
#include "support/gf16_reference.h"

namespace {

using gf16test::AlignedBuffer;
using shuffletest::kStride;
using shuffletest::plainWord;

// Words that put every value into every nibble, the field's corner values,
// then random words: 2048 words, 64 blocks.
std::vector<uint16_t> fixedWords() {
  // Sixteen values in each of four nibble positions give 64 words, eight corner words follow, and
  // random words fill the rest up to 2048.
  std::vector<uint16_t> words;
  for(uint32_t v = 0; v < 16; ++v)
    for(uint32_t n = 0; n < 4; ++n) words.push_back(static_cast<uint16_t>(v << (4 * n)));
  for(uint16_t w : {0x0000, 0x0001, 0x8000, 0xFFFF, 0x1234, 0x5678, 0x4000, 0x2000}) words.push_back(w);
  // The fixed seed gives the same words on each run, so a reported coefficient and word can be
  // reproduced.
  std::mt19937 rng(12);
  while(words.size() < 2048) words.push_back(static_cast<uint16_t>(rng()));
  return words;
}

TEST(ShuffleAvx2, IsSetUpWithItsDescription) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  EXPECT_EQ(gf.info().id, GF16_SHUFFLE_AVX2);
  EXPECT_STREQ(gf.info().name, "Shuffle (AVX2)");
  EXPECT_EQ(gf.info().alignment, 32u);
  EXPECT_EQ(gf.info().stride, 64u);
  EXPECT_EQ(gf.info().cksumSize, 32u);
  EXPECT_EQ(gf.info().prefetchDownscale, 1u);
  EXPECT_EQ(gf.info().idealInputMultiple, 1u);
  const uint8_t expected[16] = {0x00, 0x0B, 0x16, 0x1D, 0x2C, 0x27, 0x3A, 0x31,
                                0x58, 0x53, 0x4E, 0x45, 0x74, 0x7F, 0x62, 0x69};
  // An ASSERT, because the comparison below reads 16 bytes through this pointer.
  ASSERT_NE(gf.getScratch(), nullptr);
  EXPECT_EQ(0, std::memcmp(gf.getScratch(), expected, 16));
  void* none = gf16_shuffle_init_x86(0x1200B);
  EXPECT_EQ(none, nullptr);
}

// Methods that share the family's flag but are not built in are neither
// listed nor set up under their own number.
TEST(ShuffleAvx2, OnlyTheBuiltInMethodOfTheFlagIsOffered) {
  const std::vector<Galois16Methods> runnable = Galois16Mul::availableMethods(true);
  // With checkCpu false the list can name methods this processor cannot run, which is why set-up
  // is gated on the runnable list.
  for(bool checkCpu : {true, false})
    for(Galois16Methods m : Galois16Mul::availableMethods(checkCpu)) {
      EXPECT_NE(m, GF16_SHUFFLE2X_AVX2);
      EXPECT_NE(m, GF16_AFFINE_AVX2);
      EXPECT_NE(m, GF16_AFFINE2X_AVX2);
      // A set-up looks at this processor: only the methods it runs are set up.
      if(std::find(runnable.begin(), runnable.end(), m) == runnable.end()) continue;
      Galois16Mul gf(m);
      EXPECT_EQ(gf.info().id, m) << Galois16MethodsText[m];
    }
  // Asking for one of these must still construct an object, whose info() then reports some other
  // method.
  for(Galois16Methods m : {GF16_SHUFFLE2X_AVX2, GF16_AFFINE_AVX2, GF16_AFFINE2X_AVX2}) {
    Galois16Mul gf(m);
    EXPECT_NE(gf.info().id, m);
  }
}

// The words are prepared once, and each coefficient then goes through four paths: multiply,
// multiply-add, multiply-add with prefetch, and multiply in place. Only outputs are finished,
// since finish converts its buffer where it stands and src has to stay in the layout for the next
// coefficient.
TEST(ShuffleAvx2, EveryCoefficientMultipliesAsTheReference) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  const std::vector<uint16_t> words = fixedWords();
  const size_t len = words.size() * 2;
  AlignedBuffer src(len, 32), product(len, 32), sum(len, 32), sumPf(len, 32), inPlace(len, 32);
  gf.prepare(src.get(), words.data(), len);
  // A base pattern for the multiply-adds, in the layout.
  std::vector<uint16_t> base(words.size());
  // A varied base shows that the multiply-add XORs into its destination instead of overwriting it.
  // Word 0 gets base 7 and word 1 gets 40510; the odd factor gives different words different bases
  // modulo 65536.
  for(size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint16_t>(words[i] * 40503u + 7);
  AlignedBuffer baseLayout(len, 32);
  gf.prepare(baseLayout.get(), base.data(), len);
  AlignedBuffer prefetchArea(len, 32);

  // The counter is wider than a coefficient: a 16-bit one would wrap from 65535 to 0 and the loop
  // would never end.
  for(uint32_t c = 0; c < 65536; ++c) {
    const uint16_t coef = static_cast<uint16_t>(c);
    // The kernels themselves, so that 0 and 1 are not taken by the wrappers.
    gf._mul(gf.getScratch(), product.get(), src.get(), len, coef, nullptr);
    // The base is copied in afresh each time, because the previous round left sum as finished
    // plain words.
    std::memcpy(sum.get(), baseLayout.get(), len);
    gf._mul_add(gf.getScratch(), sum.get(), src.get(), len, coef, nullptr);
    std::memcpy(sumPf.get(), baseLayout.get(), len);
    // The prefetch area is a separate buffer whose contents are never compared; the result must
    // equal that of the plain multiply-add.
    gf._mul_add_pf(gf.getScratch(), sumPf.get(), src.get(), len, coef, nullptr, prefetchArea.get());
    std::memcpy(inPlace.get(), src.get(), len);
    // Source and destination are the same buffer, so the kernel must have read whatever input it
    // still needs before storing over it.
    gf._mul(gf.getScratch(), inPlace.get(), inPlace.get(), len, coef, nullptr);
    gf.finish(product.get(), len);
    gf.finish(sum.get(), len);
    gf.finish(sumPf.get(), len);
    gf.finish(inPlace.get(), len);
    const gf16ref::Multiplier ref(coef);
    for(size_t i = 0; i < words.size(); ++i) {
      const uint16_t p = ref(words[i]);
      // Addition in this field is XOR, so a multiply-add should leave p ^ base[i]. A plain
      // comparison with one failure and a return keeps a broken kernel from reporting up to 134
      // million mismatches.
      if(product.words()[i] != p || sum.words()[i] != (p ^ base[i]) || sumPf.words()[i] != (p ^ base[i]) ||
         inPlace.words()[i] != p) {
        ADD_FAILURE() << "coefficient " << coef << " word " << words[i] << ": mul " << product.words()[i]
                      << " muladd " << sum.words()[i] << " muladd_pf " << sumPf.words()[i] << " in place "
                      << inPlace.words()[i] << ", expected " << p;
        return;
      }
    }
  }
}

TEST(ShuffleAvx2, FieldCornerProducts) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  struct Row { uint16_t coef, word, product; };
  // The first row shows the reduction: 0x8000 times 2 shifts to 0x10000, and the bit that leaves
  // the 16-bit word comes back as 0x100B.
  const Row rows[] = {{0x8000, 0x0002, 0x100B}, {0xFFFF, 0xFFFF, 0x0733}, {0x1234, 0x5678, 0x6324}};
  for(const Row& r : rows) {
    std::vector<uint16_t> words(32, r.word);
    AlignedBuffer buf(64, 32);
    gf.prepare(buf.get(), words.data(), 64);
    gf.mul(buf.get(), buf.get(), 64, r.coef, nullptr);
    gf.finish(buf.get(), 64);
    for(size_t i = 0; i < 32; ++i) EXPECT_EQ(buf.words()[i], r.product) << r.coef << " * " << r.word;
  }
}

// Word w of a block stands at plane position w with bits 3 and 4 exchanged;
// the replace-word entry addresses the same places.
TEST(ShuffleAvx2, PlanePositionsAndReplaceWord) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  std::vector<uint16_t> words(96);
  // For i up to 95 the low byte is i and the high byte is 0x80 + i, so all 192 bytes differ and a
  // misplaced one cannot pass. Word 16, for instance, is 0x9010.
  for(size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x0101 * i + 0x8000);
  AlignedBuffer buf(192, 32);
  gf.prepare(buf.get(), words.data(), 192);
  for(size_t i = 0; i < words.size(); ++i) {
    const size_t w = i % 32;
    // Word 8 goes to position 16 and word 16 to position 8, while word 24 has both bits set and
    // stays at 24.
    const size_t p = (w & 7) | ((w & 8) << 1) | ((w & 16) >> 1);
    const uint8_t* block = buf.get() + (i / 32) * 64;
    // Each 64-byte block holds its 32 high bytes first, then the 32 low bytes in the same order.
    EXPECT_EQ(block[p], words[i] >> 8) << i;
    EXPECT_EQ(block[32 + p], words[i] & 0xFF) << i;
  }
  EXPECT_EQ(buf.get()[8], words[16] >> 8);   // word 16's high byte at byte 8
  EXPECT_EQ(buf.get()[40], words[16] & 0xFF);
  // The call returns the old word while storing the complement. A write that strayed would spoil
  // the old value of a later word or the finished words checked below.
  for(size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(gf.replace_word(buf.get(), i, static_cast<uint16_t>(~words[i])), words[i]) << i;
  gf.finish(buf.get(), 192);
  for(size_t i = 0; i < words.size(); ++i) EXPECT_EQ(buf.words()[i], static_cast<uint16_t>(~words[i])) << i;
}

// Lengths of 1 to 41 blocks, any source length and alignment, in place too:
// finish(prepare(x)) is x followed by zeros, and a multiply-add over the
// rounded length matches the reference.
TEST(ShuffleAvx2, LengthsAlignmentsAndInPlaceConversion) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  std::mt19937 rng(3);
  // The lengths sit on and around block edges, include odd byte counts, and end at 2624, which is
  // 41 blocks of 64.
  const size_t srcLens[] = {0, 1, 2, 3, 63, 64, 65, 100, 127, 128, 130, 640, 1000, 2623, 2624};
  for(size_t srcLen : srcLens)
    for(size_t misalign : {0, 1, 3, 17, 31}) {
      SCOPED_TRACE(testing::Message() << "srcLen " << srcLen << " misalign " << misalign);
      // Rounds up to whole blocks: 65 becomes 128, 64 stays 64 and 0 stays 0.
      const size_t rounded = (srcLen + kStride - 1) / kStride * kStride;
      // The extra byte keeps the vector from being empty when length and misalignment are both 0.
      std::vector<uint8_t> plain(srcLen + misalign + 1);
      gf16test::fillRandom(plain.data(), plain.size(), rng);
      const uint8_t* in = plain.data() + misalign;
      // The additional stride is a guard area, and it also gives length 0 a buffer to check.
      AlignedBuffer layout(rounded + kStride, 32), inPlace(rounded + kStride, 32);
      std::memset(layout.get(), 0xA5, rounded + kStride);
      gf.prepare(layout.get(), in, srcLen);
      // Nothing written past the rounded length.
      for(size_t i = rounded; i < rounded + kStride; ++i) ASSERT_EQ(layout.get()[i], 0xA5);
      // The non-zero fill after the source bytes proves that prepare clears the tail itself, even
      // when converting in place.
      std::memset(inPlace.get(), 0x5A, rounded + kStride);
      std::memcpy(inPlace.get(), in, srcLen);
      gf.prepare(inPlace.get(), inPlace.get(), srcLen);
      ASSERT_EQ(0, std::memcmp(layout.get(), inPlace.get(), rounded));
      if(rounded == 0) continue;
      const uint16_t coef = static_cast<uint16_t>(rng() | 1);
      AlignedBuffer acc(rounded, 32);
      // This has to run before layout is finished, as the kernel needs its input in the layout.
      // acc is not filled here, so comparing it with the bare product relies on the buffer
      // starting as zeros.
      gf.mul_add(acc.get(), layout.get(), rounded, coef, nullptr);
      gf.finish(layout.get(), rounded);
      for(size_t i = 0; i < rounded; ++i) ASSERT_EQ(layout.get()[i], i < srcLen ? in[i] : 0) << i;
      gf.finish(acc.get(), rounded);
      const gf16ref::Multiplier ref(coef);
      // By now layout holds the plain, zero-padded words again, so it serves as the reference
      // input.
      for(size_t w = 0; w < rounded / 2; ++w) ASSERT_EQ(acc.words()[w], ref(plainWord(layout.get(), w))) << w;
    }
}

// The multi-region operations the inverter and the back end use, which this
// method serves one region at a time through its single-region kernels.
TEST(ShuffleAvx2, MultiRegionOperationsMatchTheReference) {
  SKIP_WITHOUT_AVX2();
  Galois16Mul gf(GF16_SHUFFLE_AVX2);
  std::mt19937 rng(5);
  for(size_t blocks : {1, 2, 3, 8, 17}) {
    const size_t len = blocks * kStride;
    for(unsigned regions : {1u, 2u, 5u, 7u}) {
      SCOPED_TRACE(testing::Message() << blocks << " blocks, " << regions << " regions");
      AlignedBuffer plainIn(regions * len, 32), inputs(regions * len, 32), pf(2 * len, 32);
      gf16test::fillRandom(plainIn.get(), regions * len, rng);
      // One call can prepare all regions because each is a whole number of blocks.
      gf.prepare(inputs.get(), plainIn.get(), regions * len);
      std::vector<uint16_t> coefs(regions);
      for(auto& c : coefs) c = static_cast<uint16_t>(rng());
      // Coefficients 1 and 0 are forced in so that these special cases are mixed with general
      // ones.
      coefs[0] = 1;
      if(regions > 2) coefs[2] = 0;
      std::vector<const void*> ptrs(regions);
      for(unsigned r = 0; r < regions; ++r) ptrs[r] = inputs.get() + r * len;
      std::vector<uint16_t> expected(len / 2, 0);
      // The expected output is the XOR of all the regions' products, starting from zero.
      for(unsigned r = 0; r < regions; ++r) {
        const gf16ref::Multiplier ref(coefs[r]);
        for(size_t w = 0; w < len / 2; ++w) expected[w] ^= ref(plainWord(plainIn.get() + r * len, w));
      }
      AlignedBuffer a(len, 32), b(len, 32), c(len, 32), d(len, 32);
      // The four calls read the same prepared data, addressed through a pointer list, by a stride
      // of len, or as a packed run. Their results must therefore be identical.
      gf.mul_add_multi(regions, 0, a.get(), ptrs.data(), len, coefs.data(), nullptr);
      gf.mul_add_multi_stridepf(regions, len, b.get(), inputs.get(), len, coefs.data(), nullptr, pf.get());
      gf.mul_add_multi_packed(regions, regions, c.get(), inputs.get(), len, coefs.data(), nullptr);
      gf.mul_add_multi_packpf(regions, regions, d.get(), inputs.get(), len, coefs.data(), nullptr, pf.get(),
                              pf.get() + len);
      for(AlignedBuffer* out : {&a, &b, &c, &d}) {
        gf.finish(out->get(), len);
        for(size_t w = 0; w < len / 2; ++w) ASSERT_EQ(out->words()[w], expected[w]) << w;
      }
    }
  }
}

}  // namespace
