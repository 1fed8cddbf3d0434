// Every runnable multiply method against the shift-and-XOR reference, through
// the multiplier's public interface (prepare -> multiply -> finish).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gf16/gf16mul.h"
#include "gf16/gf16_lookup.h"
#include "gf16/gfmat_coeff.h"
#include "gf16_test_support.h"
#include "support/gf16_reference.h"

namespace {

using gf16test::AlignedBuffer;

// Supplies the parameters for both suites below, so it runs while test instances are being
// generated, before any test body. A method missing here produces no failing test, just no
// instances.
std::vector<Galois16Methods> runnableMethods() {
  const std::vector<Galois16Methods> usable = Galois16Mul::availableMethods(true);
#ifdef PAR2_EMULATED_BUILD
  // Intrinsics run on SIMDe here, so every built-in method runs, except the
  // code-generating ones, whose generated code the processor must execute.
  const std::vector<Galois16Methods> everyBuiltIn = Galois16Mul::availableMethods(false);
#endif
  std::vector<Galois16Methods> methods;
  // Starts at 1 because 0 is Auto, which stands for another method and would test that one twice.
  for (int m = 1; m < GF16_METHOD_COUNT; ++m) {
    const Galois16Methods method = static_cast<Galois16Methods>(m);
    // The lookup methods need nothing beyond the SSE2 baseline.
    const bool portable = m <= GF16_LOOKUP3;
    // The portable methods count as runnable even where the machine's list leaves one out, as it
    // can with "Lookup (SSE2)", which is listed only beside "Xor (SSE2)".
    bool runs = portable || std::find(usable.begin(), usable.end(), method) != usable.end();
    Galois16Mul gf(method);
#ifdef PAR2_EMULATED_BUILD
    // Needing scratch memory is what marks a code-generating method; those still have to appear in
    // the machine's own list.
    runs |=
        !gf.mutScratch_needed() && std::find(everyBuiltIn.begin(), everyBuiltIn.end(), method) != everyBuiltIn.end();
#endif
    // The object may describe a different method from the one requested; comparing ids keeps such
    // a substitute from being tested under the wrong name.
    if (runs && gf.info().id == method) methods.push_back(method);
  }
  return methods;
}

// 2048 word pairs whose fields cover every entry of each lookup table: both
// bytes of the first word, its low 11 bits, bits 11-20 and bits 21-31 of the pair.
std::vector<uint16_t> tableCoveringWords() {
  std::vector<uint16_t> words;
  // 2048 steps are needed for the two 11-bit fields: k runs through all values of the low one, and
  // k ^ 0x555 is a permutation of them for the high one. The 10-bit middle field goes through its
  // 1024 values twice.
  for (uint32_t k = 0; k < 2048; ++k) {
    // For k = 1 the fields are 1, 1 and 0x554, so unit is 0xAA800801 and the words are 0x0801 and
    // 0xAA80. The first word's high byte joins k's bits 8 to 10 with its low five bits, which are
    // independent, so all 256 values occur.
    const uint32_t unit = k | ((k & 0x3FF) << 11) | (((k ^ 0x555) & 0x7FF) << 21);
    // Low half first, so that a little-endian 32-bit load of the pair gives unit back.
    words.push_back(static_cast<uint16_t>(unit));
    words.push_back(static_cast<uint16_t>(unit >> 16));
  }
  return words;
}

// Test names may hold only letters, digits and underscores, so "Lookup (SSE2)" becomes
// "Lookup__SSE2_". The results must also stay distinct within a suite.
std::string methodName(Galois16Methods m) {
  std::string name = Galois16MethodsText[m];
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The parameter is a method and a shard number; together the shards of one method cover all 65536
// coefficients.
class EveryCoefficient : public ::testing::TestWithParam<std::tuple<Galois16Methods, int>> {};

// Must divide 65536 evenly, otherwise the rounding leaves the highest coefficients untested. With
// 16, one instance handles 4096 of them.
constexpr int kShards = 16;

// Checks the single-region and the packed kernel against the reference for the same coefficient
// and words, so a mismatch points at one of the two paths.
TEST_P(EveryCoefficient, MulAddAndPackedMulAddMatchReference) {
  const Galois16Methods method = std::get<0>(GetParam());
  const int shard = std::get<1>(GetParam());
  Galois16Mul gf(method);
  const Galois16MulInfo& info = gf.info();
  const std::vector<uint16_t> words = tableCoveringWords();
  // 4096 words make 8192 bytes. The length must be a whole number of strides for the kernels,
  // which the assertion confirms for the method at hand.
  const size_t len = words.size() * 2;
  ASSERT_EQ(len % info.stride, 0u);

  AlignedBuffer src(len, info.alignment), dst(len, info.alignment), packed(len, info.alignment);
  gf.prepare(src.get(), words.data(), len);
  // The same words as a one-input packed buffer: the multi-region kernels
  // (and "3-part Lookup"'s rearranged layout) see them this way.
  gf.prepare_packed(packed.get(), words.data(), len, len, 1, 0, len);
  // Null is a valid answer for methods that generate no code, so it counts as a failure only when
  // the method says it needs the scratch.
  void* mut = gf.mutScratch_alloc();
  ASSERT_TRUE(mut || !gf.mutScratch_needed());

  // Shard 15 covers 61440 up to but not including 65536. That end does not fit in 16 bits, so the
  // loop counts in 32 bits and narrows afterwards.
  const uint32_t first = shard * (65536 / kShards), last = first + 65536 / kShards;
  for (uint32_t c = first; c < last; ++c) {
    const uint16_t coef = static_cast<uint16_t>(c);
    std::memset(dst.get(), 0, len);  // zero in every layout
    // Adding onto zero leaves the bare product. src stays in its prepared layout and is reused for
    // all coefficients, while dst is converted back to plain words by finish.
    gf.mul_add(dst.get(), src.get(), len, coef, mut);
    gf.finish(dst.get(), len);
    const gf16ref::Multiplier ref(coef);
    for (size_t i = 0; i < words.size(); ++i) ASSERT_EQ(dst.words()[i], ref(words[i])) << "coef " << c << " word " << i;
    // The previous check left finished products in dst; without clearing them the packed product
    // would be added on top.
    std::memset(dst.get(), 0, len);
    // One input in groups of one, with a single coefficient passed by address: the smallest use of
    // the packed form.
    gf.mul_add_multi_packed(1, 1, dst.get(), packed.get(), len, &coef, mut);
    gf.finish(dst.get(), len);
    for (size_t i = 0; i < words.size(); ++i)
      ASSERT_EQ(dst.words()[i], ref(words[i])) << "packed, coef " << c << " word " << i;
  }
  gf.mutScratch_free(mut);
}

// Builds the full cross product of methods and shards; the shard number in the name keeps the
// instances of one method apart.
INSTANTIATE_TEST_SUITE_P(Methods, EveryCoefficient,
                         ::testing::Combine(::testing::ValuesIn(runnableMethods()), ::testing::Range(0, kShards)),
                         [](const auto& info) {
                           return methodName(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
                         });

class EveryMethod : public ::testing::TestWithParam<Galois16Methods> {};

// Random lengths (multiples of the stride) and coefficients, multiply and
// multiply-add onto existing data, through every guarded single-region form.
TEST_P(EveryMethod, RandomLengthsMatchReference) {
  // The seed includes the method number, so each method gets its own sequence and a failure
  // repeats exactly on the next run.
  Galois16Mul gf(GetParam());
  const Galois16MulInfo& info = gf.info();
  std::mt19937 rng(1234 + GetParam());
  void* mut = gf.mutScratch_alloc();
  for (int round = 0; round < 60; ++round) {
    // Between 1 and 40 strides, so kernels that work on several strides at once also meet
    // leftovers.
    const size_t len = info.stride * (1 + rng() % 40);
    const uint16_t coef = static_cast<uint16_t>(round < 3 ? round : rng());  // 0, 1 and 2 first
    const size_t words = len / 2;
    std::vector<uint16_t> plainSrc(words), plainDst(words);
    gf16test::fillRandom(plainSrc.data(), len, rng);
    gf16test::fillRandom(plainDst.data(), len, rng);
    AlignedBuffer src(len, info.alignment), dst(len, info.alignment), out(len, info.alignment);
    // Both operands are converted into copies, leaving the plain vectors intact for the reference
    // calculation below.
    gf.prepare(src.get(), plainSrc.data(), len);
    gf.prepare(dst.get(), plainDst.data(), len);

    // out is deliberately not filled first: mul must overwrite its destination, unlike the adding
    // forms that follow.
    gf.mul(out.get(), src.get(), len, coef, mut);
    gf.finish(out.get(), len);
    // Odd rounds use the plain form and even rounds the prefetching one. The prefetch address is
    // only a hint, so both must meet the same expectation.
    if (round % 2)
      gf.mul_add(dst.get(), src.get(), len, coef, mut);
    else
      gf.mul_add_pf(dst.get(), src.get(), len, coef, mut, plainDst.data());
    gf.finish(dst.get(), len);

    const gf16ref::Multiplier ref(coef);
    for (size_t i = 0; i < words; ++i) {
      ASSERT_EQ(out.words()[i], ref(plainSrc[i])) << "mul len " << len << " coef " << coef << " word " << i;
      // Addition in this field is XOR, so the old destination word is combined with the product
      // without carries.
      ASSERT_EQ(dst.words()[i], plainDst[i] ^ ref(plainSrc[i])) << "muladd len " << len << " coef " << coef;
    }
  }
  gf.mutScratch_free(mut);
}

// Source and destination are the same buffer, so a kernel that reads a word after storing over it
// gives a wrong product here.
TEST_P(EveryMethod, MulInPlace) {
  Galois16Mul gf(GetParam());
  const Galois16MulInfo& info = gf.info();
  std::mt19937 rng(99);
  const size_t len = info.stride * 8;
  std::vector<uint16_t> plain(len / 2);
  gf16test::fillRandom(plain.data(), len, rng);
  // The code-generating methods multiply in the calling thread's own page.
  void* mut = gf.mutScratch_alloc();
  ASSERT_TRUE(mut || !gf.mutScratch_needed());
  // The identity, the top bit alone and all bits set.
  for (uint16_t coef : {uint16_t(1), uint16_t(0x8000), uint16_t(0xFFFF)}) {
    AlignedBuffer buf(len, info.alignment);
    // Prepared afresh for each coefficient, since the multiplication destroys its own input.
    gf.prepare(buf.get(), plain.data(), len);
    gf.mul(buf.get(), buf.get(), len, coef, mut);
    gf.finish(buf.get(), len);
    const gf16ref::Multiplier ref(coef);
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(buf.words()[i], ref(plain[i])) << coef << " word " << i;
  }
  gf.mutScratch_free(mut);
}

// The multi-region forms against a sum of reference products.
TEST_P(EveryMethod, MultiRegionFormsMatchReference) {
  // Two interfaces receive the same regions and coefficients: one finds the inputs at a fixed
  // distance, the other through an array of pointers. Both must give the same sum.
  Galois16Mul gf(GetParam());
  const Galois16MulInfo& info = gf.info();
  std::mt19937 rng(7 + GetParam());
  void* mut = gf.mutScratch_alloc();
  // Kernels take inputs in groups whose preferred size differs by method. 13 is one more than the
  // largest group in the method descriptions tested elsewhere, 12, so a remainder is left over
  // even there.
  for (unsigned regions : {1u, 2u, 5u, 13u}) {
    const size_t len = info.stride * (1 + rng() % 12);
    const size_t words = len / 2;
    std::vector<std::vector<uint16_t>> plain(regions, std::vector<uint16_t>(words));
    std::vector<uint16_t> coefs(regions);
    AlignedBuffer strided(len * regions, info.alignment);
    std::vector<const void*> pointers(regions);
    const size_t offset = info.stride;  // the array form adds an offset to every pointer
    // Each region is preceded by one unused stride, and pointers[r] refers to that gap, not to the
    // data. A kernel that forgets the offset reads the wrong bytes.
    AlignedBuffer arrayForm((len + offset) * regions, info.alignment);
    for (unsigned r = 0; r < regions; ++r) {
      gf16test::fillRandom(plain[r].data(), len, rng);
      coefs[r] = static_cast<uint16_t>(rng());
      gf.prepare(strided.get() + r * len, plain[r].data(), len);
      uint8_t* base = arrayForm.get() + r * (len + offset);
      gf.prepare(base + offset, plain[r].data(), len);
      pointers[r] = base;
    }
    // Starts at zero and collects products only, so out1 and out2 must also start as zeros for the
    // comparison to hold.
    std::vector<uint16_t> expected(words, 0);
    for (unsigned r = 0; r < regions; ++r) {
      const gf16ref::Multiplier ref(coefs[r]);
      for (size_t i = 0; i < words; ++i) expected[i] ^= ref(plain[r][i]);
    }
    AlignedBuffer out1(len, info.alignment), out2(len + offset, info.alignment);
    gf.mul_add_multi_stridepf(regions, len, out1.get(), strided.get(), len, coefs.data(), mut, strided.get());
    gf.finish(out1.get(), len);
    // The offset applies to the destination as well as the sources, which is why the result is
    // finished and read at out2 + offset.
    gf.mul_add_multi(regions, offset, out2.get(), pointers.data(), len, coefs.data(), mut);
    gf.finish(out2.get() + offset, len);
    for (size_t i = 0; i < words; ++i) {
      ASSERT_EQ(out1.words()[i], expected[i]) << "stridepf regions " << regions;
      ASSERT_EQ(reinterpret_cast<uint16_t*>(out2.get() + offset)[i], expected[i]) << "multi regions " << regions;
    }
  }
  gf.mutScratch_free(mut);
}

// One source into several destinations a stride apart, as the matrix inverter
// adds a row to the rows below it: each destination takes its own product, a
// zero coefficient leaves its destination alone, and the bytes between the
// destinations are not touched. Lengths reach past the few kilobytes a fan-out
// kernel splits at a time.
TEST_P(EveryMethod, FanOutMatchesReference) {
  Galois16Mul gf(GetParam());
  const Galois16MulInfo& info = gf.info();
  std::mt19937 rng(31 + GetParam());
  void* mut = gf.mutScratch_alloc();
  struct Case {
    unsigned regions;
    size_t len, gap;  // bytes, rounded up to whole strides
    std::vector<unsigned> zeroRegions;
  };
  // Lengths and gaps are rounded to the method's stride. With a stride of 64, the second case has
  // 128 data bytes and a gap of 64, so destinations lie 192 bytes apart; the first case becomes a
  // single stride.
  const Case cases[] = {
      {1, 1, 0, {}}, {5, 96, 64, {1, 4}}, {3, 8192 + 64, 0, {}}, {2, 24576, 128, {0}}, {16, 2048, 0, {7}},
  };
  // Rounds up to whole strides and leaves 0 at 0, so a case without a gap has its destinations
  // directly adjacent.
  const auto strides = [&](size_t bytes) { return (bytes + info.stride - 1) / info.stride * info.stride; };
  for (const Case& c : cases) {
    const size_t len = strides(c.len), dstStride = len + strides(c.gap), words = len / 2;
    SCOPED_TRACE(testing::Message() << "regions " << c.regions << " len " << len << " stride " << dstStride);
    std::vector<uint16_t> plainSrc(words);
    gf16test::fillRandom(plainSrc.data(), len, rng);
    std::vector<std::vector<uint16_t>> plainDst(c.regions, std::vector<uint16_t>(words));
    std::vector<uint16_t> coefs(c.regions);
    AlignedBuffer src(len, info.alignment), dst(dstStride * c.regions, info.alignment);
    gf.prepare(src.get(), plainSrc.data(), len);
    // The pattern goes in before the destinations are prepared over it, so afterwards it survives
    // only in the gaps, where a stray write shows up.
    std::memset(dst.get(), 0xA5, dst.bytes());
    for (unsigned r = 0; r < c.regions; ++r) {
      gf16test::fillRandom(plainDst[r].data(), len, rng);
      gf.prepare(dst.get() + r * dstStride, plainDst[r].data(), len);
      const bool zero = std::find(c.zeroRegions.begin(), c.zeroRegions.end(), r) != c.zeroRegions.end();
      // Setting the low bit rules out a random zero, so the listed regions are the only ones with
      // a zero coefficient.
      coefs[r] = zero ? 0 : static_cast<uint16_t>(rng() | 1);
    }
    gf.mul_add_fanout(c.regions, dstStride, dst.get(), src.get(), len, coefs.data(), mut);
    for (unsigned r = 0; r < c.regions; ++r) {
      uint8_t* region = dst.get() + r * dstStride;
      gf.finish(region, len);
      // For a zero coefficient the reference product is 0, so the comparison below demands the
      // destination's original words.
      const gf16ref::Multiplier ref(coefs[r]);
      const uint16_t* got = reinterpret_cast<const uint16_t*>(region);
      for (size_t i = 0; i < words; ++i)
        ASSERT_EQ(got[i], plainDst[r][i] ^ ref(plainSrc[i])) << "region " << r << " word " << i;
      for (size_t i = len; i < dstStride; ++i) ASSERT_EQ(region[i], 0xA5) << "gap after region " << r;
    }
  }
  gf.mutScratch_free(mut);
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod, ::testing::ValuesIn(runnableMethods()),
                         [](const auto& info) { return methodName(info.param); });

// The packed pipeline of the CPU back end: pack with checksum, multiply every
// input into the outputs, unpack and verify. The three lookup methods must
// give the same bytes, equal to the reference, with a valid checksum.
TEST(PackedPipeline, LookupMethodsAgreeAndChecksumsHold) {
  ASSERT_TRUE(gfmat_init());
  std::mt19937 rng(2024);
  // Sizes are in bytes. They are wishes: each method rounds them to its own stride below, so the
  // chunk layout may differ between methods for the same shape.
  struct Shape {
    size_t sliceLen, chunkLen;
    unsigned inputs, outputs;
  };
  const Shape shapes[] = {{4096, 1024, 5, 3}, {1000, 512, 3, 2}, {48, 64, 1, 1}, {2048, 2064, 4, 2}, {10, 16, 2, 1}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(testing::Message() << "slice " << shape.sliceLen << " chunk " << shape.chunkLen);
    std::vector<std::vector<uint16_t>> inputs(shape.inputs);
    std::vector<size_t> srcLens(shape.inputs);
    for (unsigned i = 0; i < shape.inputs; ++i) {
      // The first input is full length; the others get a random even length from 0 up to the
      // slice, so an empty input is possible.
      srcLens[i] = i == 0 ? shape.sliceLen : (rng() % (shape.sliceLen / 2 + 1)) * 2;  // shorter last blocks
      // Words beyond an input's length stay zero, which is how the reference treats the missing
      // part of a short block.
      inputs[i].assign((shape.sliceLen + 1) / 2, 0);
      gf16test::fillRandom(inputs[i].data(), srcLens[i], rng);
    }
    std::vector<std::vector<uint16_t>> coefs(shape.outputs, std::vector<uint16_t>(shape.inputs));
    for (auto& row : coefs)
      for (auto& c : row) c = static_cast<uint16_t>(rng());
    coefs[0].assign(shape.inputs, 1);  // an output of exponent 0: a plain XOR

    std::vector<std::vector<uint16_t>> results[3];
    int methodIndex = 0;
    // The order fixes the result index used at the end: 0 for "Lookup", 1 for "Lookup (SSE2)" and
    // 2 for "3-part Lookup".
    for (Galois16Methods method : {GF16_LOOKUP, GF16_LOOKUP_SSE2, GF16_LOOKUP3}) {
      Galois16Mul gf(method);
      const Galois16MulInfo& info = gf.info();
      const size_t stride = info.stride;
      const size_t alignedSlice = (shape.sliceLen + stride - 1) / stride * stride;
      // Rounded down to whole strides and capped at the padded slice plus one stride for the
      // checksum. Shape 48/64 with stride 8 gives min(64, 56) = 56, a single chunk.
      const size_t chunkLen = std::min(shape.chunkLen / stride * stride, alignedSlice + stride);
      const size_t streamLen = alignedSlice + stride;
      const size_t chunks = (streamLen + chunkLen - 1) / chunkLen;
      AlignedBuffer packedIn(streamLen * shape.inputs, info.alignment);
      AlignedBuffer packedOut(streamLen * shape.outputs, info.alignment);
      for (unsigned i = 0; i < shape.inputs; ++i)
        gf.prepare_packed_cksum(packedIn.get(), inputs[i].data(), srcLens[i], alignedSlice, shape.inputs, i, chunkLen);
      for (size_t c = 0; c < chunks; ++c) {
        // The last chunk may be narrower: slice 1000, chunk 512 and stride 8 give a stream of 1008
        // bytes, so two chunks of 512 and 496.
        const size_t width = c + 1 == chunks ? streamLen - c * chunkLen : chunkLen;
        // All inputs' parts of one chunk lie together, so chunk c starts after c full groups.
        // Within a group the parts are width apart, which is why the output address below uses o *
        // width.
        const uint8_t* group = packedIn.get() + c * chunkLen * shape.inputs;
        for (unsigned o = 0; o < shape.outputs; ++o) {
          uint8_t* out = packedOut.get() + c * chunkLen * shape.outputs + o * width;
          // Output 0 has all coefficients equal to 1, so it goes through the form that takes no
          // coefficients. The width includes the checksum's stride, so the checksums are combined
          // along with the data.
          if (o == 0)
            gf.add_multi_packpf(shape.inputs, shape.inputs, out, group, width, nullptr, out);
          else
            gf.mul_add_multi_packpf(shape.inputs, shape.inputs, out, group, width, coefs[o].data(), nullptr, nullptr,
                                    out);
        }
      }
      for (unsigned o = 0; o < shape.outputs; ++o) {
        // Filled with a marker so that words the unpacking fails to write do not pass as zeros.
        std::vector<uint16_t> plain((shape.sliceLen + 1) / 2, 0xDEAD);
        // The return value 1 means that the checksum carried through the arithmetic matches the
        // unpacked data.
        EXPECT_EQ(gf.finish_packed_cksum(plain.data(), packedOut.get(), shape.sliceLen, shape.outputs, o, chunkLen), 1)
            << Galois16MethodsText[method] << " output " << o;
        results[methodIndex].push_back(plain);
      }
      ++methodIndex;
    }
    // "Lookup" is held against the reference and the other two against "Lookup", so a failure
    // tells whether the methods disagree or all share an error.
    for (unsigned o = 0; o < shape.outputs; ++o) {
      std::vector<uint16_t> expected((shape.sliceLen + 1) / 2, 0);
      for (unsigned i = 0; i < shape.inputs; ++i) {
        const gf16ref::Multiplier ref(coefs[o][i]);
        for (size_t w = 0; w < expected.size(); ++w) expected[w] ^= ref(inputs[i][w]);
      }
      EXPECT_EQ(results[0][o], expected) << "Lookup output " << o;
      EXPECT_EQ(results[1][o], results[0][o]) << "Lookup (SSE2) differs, output " << o;
      EXPECT_EQ(results[2][o], results[0][o]) << "3-part Lookup differs, output " << o;
    }
  }
}

// Output o receives the source times the coefficient to the power o + 1: with coefficient 2 the
// factors are 2, 4 and 8, written as 2 << o. The length 8 is in bytes, so it covers the four
// words.
TEST(LookupKernels, PowAddAddsSuccessivePowers) {
  const uint16_t words[4] = {0x0001, 0x8000, 0x1234, 0xFFFF};
  uint16_t out[3][4] = {{0}, {0}, {0}};
  void* outputs[3] = {out[0], out[1], out[2]};
  gf16_lookup_powadd(nullptr, 3, 0, outputs, words, 8, 2);
  for (int o = 0; o < 3; ++o)
    for (int w = 0; w < 4; ++w)
      EXPECT_EQ(out[o][w], gf16ref::mul(words[w], static_cast<uint16_t>(2u << o))) << o << "," << w;
  // With an offset only the words from there on change.
  uint16_t wide[2][8] = {};
  // The offset is in bytes too: 8 skips words 0 to 3, and the length of 8 covers words 4 to 7.
  const uint16_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  void* two[2] = {wide[0], wide[1]};
  gf16_lookup_powadd(nullptr, 2, 8, two, src, 8, 3);
  for (int w = 0; w < 4; ++w) EXPECT_EQ(wide[0][w], 0);
  // The second output uses 3 squared, which is 5 without carries; times 8 that gives 0x28 in the
  // last word.
  EXPECT_EQ(wide[1][7], gf16ref::mul(8, gf16ref::mul(3, 3)));
}

TEST(LookupKernels, EdgeProducts) {
  // The first two words are single powers, x^15 and x^8. Each is multiplied by the power that
  // brings it to exactly x^16, the smallest product needing reduction, which becomes 0x100B.
  uint16_t pair[4] = {0x8000, 0x0100, 0, 0};
  uint16_t out[4];
  gf16_lookup_mul(nullptr, out, pair, 8, 2, nullptr);
  EXPECT_EQ(out[0], 0x100B);  // x^15 * x
  gf16_lookup_mul(nullptr, out, pair, 8, 0x0100, nullptr);
  EXPECT_EQ(out[1], 0x100B);  // x^8 * x^8
  // "3-part Lookup" on the pair (0xFFFF, 0): plain and rearranged.
  const uint16_t c = 0x2B3C;
  const uint16_t plain[4] = {0xFFFF, 0x0000, 0xFFFF, 0x0000};
  gf16_lookup3_mul(nullptr, out, plain, 8, c, nullptr);
  EXPECT_EQ(out[0], gf16ref::mul(c, 0xFFFF));
  EXPECT_EQ(out[1], 0);
  // The pair as one unit is 0x0000FFFF. Rearranged, its low 11 bits stay in place as 0x7FF, and
  // the next field starts at bit 22 instead of 11, which puts the remaining five ones at
  // 0x07C00000.
  const uint32_t units[2] = {0x07C007FF, 0x07C007FF};
  uint16_t acc[4] = {0, 0, 0, 0};
  // The packed form adds to its destination, so acc starts as zeros and must end with the same
  // product as the plain form above.
  gf16_lookup3_muladd_multi_packed(nullptr, 1, 1, acc, units, 8, &c, nullptr);
  EXPECT_EQ(acc[0], gf16ref::mul(c, 0xFFFF));
  EXPECT_EQ(acc[1], 0);
}

}  // namespace
