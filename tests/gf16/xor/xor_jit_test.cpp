// "Xor-Jit (AVX2)": the scratch's matrices, the loop heads and generated
// bodies byte for byte where the format is fixed, the longest bodies over
// every coefficient, the instruction forms objdump finds in sample bodies,
// and the products of every coefficient in every mode and code-write option
// against the shift-and-XOR reference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "support/gf16_reference.h"
#include "support/temp_dir.h"
#include "code_bytes.h"
#include "xor_jit_support.h"
#include "xor_every_coefficient.h"
#include "xor_support.h"

namespace {

using gf16test::AlignedBuffer;

constexpr size_t kBlock = 512;

uint16_t row(const XorJitScratch& s, unsigned v, unsigned p, unsigned slot) {
  uint16_t r;
  std::memcpy(&r, s.matrices + 128 * v + 32 * p + 2 * slot, 2);
  return r;
}

// Rows of the products by 1 and by x (output planes 0..15), stored even
// planes first; and the fixed fields.
TEST(XorJitScratch, MatricesAndFields) {
  SKIP_WITHOUT_JIT();
  const jittest::Scratch s = jittest::makeScratch(3);
  ASSERT_TRUE(s);
  const uint16_t timesX[16] = {0x0002, 0x0004, 0x0008, 0x0011, 0x0020, 0x0040, 0x0080, 0x0100,
                               0x0200, 0x0400, 0x0800, 0x1000, 0x2001, 0x4000, 0x8001, 0x0001};
  for (unsigned j = 0; j < 16; ++j) {
    const unsigned slot = (j & 1) ? 8 + j / 2 : j / 2;
    EXPECT_EQ(row(*s, 1, 0, slot), 1u << j) << j;
    EXPECT_EQ(row(*s, 2, 0, slot), timesX[j]) << j;
    EXPECT_EQ(row(*s, 0, 2, slot), 0) << j;
    // x^4 at nibble 1: the product by 16 is x applied four times.
  }
  // Entry (1, 1) is the matrix of x^4: its row j has the bits of row j of
  // (2,0) applied four times; check it through the definition instead.
  for (unsigned j = 0; j < 16; ++j) {
    uint16_t expected = 0;
    for (unsigned q = 0; q < 16; ++q)
      if ((gf16ref::mul(16, static_cast<uint16_t>(1u << (15 - q))) >> (15 - j)) & 1) expected |= 1u << q;
    EXPECT_EQ(row(*s, 1, 1, (j & 1) ? 8 + j / 2 : j / 2), expected) << j;
  }
  EXPECT_EQ(s->jitOpt, 3);
  EXPECT_EQ(s->prologueLen, 101);
  EXPECT_EQ(s->prologueLenInPlace, 125);
}

const char* const kOutOfPlaceHead =
    "48 05 00 02 00 00  48 81 C2 00 02 00 00  C5 FD 6F 58 E0  C5 FD 6F 20  C5 FD 6F 68 20  C5 FD 6F 70 40"
    "  C5 FD 6F 78 60  C5 7D 6F 80 80 00 00 00  C5 7D 6F 88 A0 00 00 00  C5 7D 6F 90 C0 00 00 00"
    "  C5 7D 6F 98 E0 00 00 00  C5 7D 6F A0 00 01 00 00  C5 7D 6F A8 20 01 00 00  C5 7D 6F B0 40 01 00 00"
    "  C5 7D 6F B8 60 01 00 00";
const char* const kInPlaceHead =
    "48 81 C2 00 02 00 00  C5 FD 6F 42 80  C5 FD 6F 4A A0  C5 FD 6F 52 C0  C5 FD 6F 5A E0  C5 FD 6F 22"
    "  C5 FD 6F 6A 20  C5 FD 6F 72 40  C5 FD 6F 7A 60  C5 7D 6F 82 80 00 00 00  C5 7D 6F 8A A0 00 00 00"
    "  C5 7D 6F 92 C0 00 00 00  C5 7D 6F 9A E0 00 00 00  C5 7D 6F A2 00 01 00 00  C5 7D 6F AA 20 01 00 00"
    "  C5 7D 6F B2 40 01 00 00  C5 7D 6F BA 60 01 00 00  C5 FD 7F 40 80  C5 FD 7F 48 A0  C5 FD 7F 50 C0";

TEST(XorJitPage, HeadsAndMapping) {
  SKIP_WITHOUT_JIT();
  const jittest::Page page = jittest::makePage();
  ASSERT_TRUE(page);
  jittest::expectFreshPage(*page, 4096);
  const uint8_t* code = static_cast<const uint8_t*>(page->writeView);
  EXPECT_EQ(range(code, code + 101), hexBytes(kOutOfPlaceHead));
  EXPECT_EQ(range(code + 2048, code + 2048 + 125), hexBytes(kInPlaceHead));
  gf16_xor_jit_uninit(nullptr);  // accepted, does nothing
}

using jittest::planes;

// A scratch whose product by 1 has the given rows for pair 0 and the
// identity elsewhere.
jittest::Scratch scratchWithPair0(uint16_t even, uint16_t odd) {
  return jittest::withPairRows(jittest::makeScratch(0), 0, even, odd);
}

// Worked bodies: a pair with a common input, coefficient 1 (moves and stores
// only; memory, low and high register forms; 8- and 32-bit displacements),
// the prefetch step.
TEST(XorJitGenerator, WorkedBodies) {
  SKIP_WITHOUT_JIT();
  uint8_t out[2048];
  {
    const jittest::Scratch s = scratchWithPair0(planes({2, 8, 9, 12}), planes({0, 3, 9, 10, 13}));
    gf16_xor_jit_emit_avx2(s.get(), out, 1, 0, 0);
    const std::vector<uint8_t> pair0 = hexBytes(
        "C5 9D EF 40 C0  C5 95 EF 48 80  C4 C1 7D 6F D1  C5 E5 EF C9  C5 BD EF C0  C5 AD EF C9"
        "  C5 FD EF C2  C5 FD 7F 42 80  C5 F5 EF CA  C5 FD 7F 4A A0");
    EXPECT_EQ(range(out, out + pair0.size()), pair0);
  }
  struct PairCase {
    uint16_t even, odd;
    const char* bytes;
  };
  const PairCase pairs[] = {
      // The even plane is made of the two common inputs only: stored from ymm2.
      {planes({1, 5}), planes({1, 5, 6, 11}),
       "C5 A5 EF CE  C5 D5 EF 50 A0  C5 FD 7F 52 80  C5 F5 EF CA  C5 FD 7F 4A A0"},
      // Five common inputs: lowest and highest into ymm2's first instruction,
      // the next into each accumulator's, the middle one XORed into ymm2.
      {planes({3, 4, 5, 6, 7}), planes({3, 4, 5, 6, 7}),
       "C5 CD EF C4  C5 CD EF CC  C5 C5 EF D3  C5 D5 EF D2  C5 FD EF C2  C5 FD 7F 42 80  C5 F5 EF CA"
       "  C5 FD 7F 4A A0"},
  };
  for (const PairCase& c : pairs) {
    const jittest::Scratch s = scratchWithPair0(c.even, c.odd);
    gf16_xor_jit_emit_avx2(s.get(), out, 1, 0, 0);
    const std::vector<uint8_t> bytes = hexBytes(c.bytes);
    EXPECT_EQ(range(out, out + bytes.size()), bytes) << c.even << " " << c.odd;
  }
  const jittest::Scratch s = jittest::makeScratch(0);
  uint8_t* end = gf16_xor_jit_emit_avx2(s.get(), out, 1, 0, 0);
  std::string expected;
  const char* loads[8] = {"C5 FD 6F 40 80  C5 FD 6F 48 A0", "C5 FD 6F 40 C0  C5 FD 6F CB",
                          "C5 FD 6F C4  C5 FD 6F CD",       "C5 FD 6F C6  C5 FD 6F CF",
                          "C4 C1 7D 6F C0  C4 C1 7D 6F C9", "C4 C1 7D 6F C2  C4 C1 7D 6F CB",
                          "C4 C1 7D 6F C4  C4 C1 7D 6F CD", "C4 C1 7D 6F C6  C4 C1 7D 6F CF"};
  const char* stores[8] = {"C5 FD 7F 42 80  C5 FD 7F 4A A0",
                           "C5 FD 7F 42 C0  C5 FD 7F 4A E0",
                           "C5 FD 7F 02  C5 FD 7F 4A 20",
                           "C5 FD 7F 42 40  C5 FD 7F 4A 60",
                           "C5 FD 7F 82 80 00 00 00  C5 FD 7F 8A A0 00 00 00",
                           "C5 FD 7F 82 C0 00 00 00  C5 FD 7F 8A E0 00 00 00",
                           "C5 FD 7F 82 00 01 00 00  C5 FD 7F 8A 20 01 00 00",
                           "C5 FD 7F 82 40 01 00 00  C5 FD 7F 8A 60 01 00 00"};
  for (int i = 0; i < 8; ++i) expected += std::string(loads[i]) + "  " + stores[i] + "  ";
  expected += "48 39 CA 0F 8C";
  EXPECT_EQ(range(out, end), hexBytes(expected));

  // The prefetch step comes first; the rest is the multiply-add body.
  uint8_t plain[2048], prefetching[2048];
  uint8_t* plainEnd = gf16_xor_jit_emit_avx2(s.get(), plain, 0x1234, 1, 0);
  uint8_t* pfEnd = gf16_xor_jit_emit_avx2(s.get(), prefetching, 0x1234, 1, 2);
  EXPECT_EQ(range(prefetching, prefetching + 22),
            hexBytes("48 81 C6 00 01 00 00  0F 18 56 80  0F 18 56 C0  0F 18 16  0F 18 56 40"));
  EXPECT_EQ(range(prefetching + 22, pfEnd), range(plain, plainEnd));
}

// The first instructions of an accumulator from up to two planes.
TEST(XorJitGenerator, FirstInstructionForms) {
  SKIP_WITHOUT_JIT();
  struct Case {
    int acc, low, high;
    const char* bytes;
  };
  const Case cases[] = {
      {0, 16, -1, ""},                              // no plane
      {1, 5, -1, "C5 FD 6F CD"},                    // vmovdqa ymm1, ymm5
      {2, 9, -1, "C4 C1 7D 6F D1"},                 // vmovdqa ymm2, ymm9
      {0, 4, 7, "C5 C5 EF C4"},                     // vpxor ymm0, ymm7, ymm4
      {1, 11, 15, "C4 C1 05 EF CB"},                // vpxor ymm1, ymm15, ymm11
      {0, 1, -1, "C5 FD 6F 40 A0"},                 // vmovdqa ymm0, [rax - 96]
      {2, 0, 2, "C5 FD 6F 50 C0  C5 ED EF 50 80"},  // two memory planes
      {1, 2, 14, "C5 8D EF 48 C0"},                 // vpxor ymm1, ymm14, [rax - 64]
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    uint8_t* end = gf16_xor_jit_emit_op_avx2(out, c.acc, c.low, c.high);
    EXPECT_EQ(range(out, end), hexBytes(c.bytes)) << c.acc << " " << c.low << " " << c.high;
  }
}

// Over all 65536 coefficients: the longest bodies, and every body within
// the room its area leaves after the loop head.
TEST(XorJitGenerator, LongestBodies) {
  SKIP_WITHOUT_JIT();
  const jittest::Scratch s = jittest::makeScratch(0);
  const std::array<size_t, 3> longest = jittest::longestBodies(gf16_xor_jit_emit_avx2, s.get());
  EXPECT_EQ(longest[0], 641u);
  EXPECT_EQ(longest[1], 715u);
  EXPECT_EQ(longest[2], 737u);
  // Head, body, displacement and ret, and the generator's 32 bytes of
  // overrun fit both 2048-byte areas.
  EXPECT_LE(125 + longest[2] + 5 + 32, 2048u);
}

// objdump reads back sample bodies as the expected instruction forms only.
TEST(XorJitGenerator, DisassemblyShowsOnlyTheExpectedForms) {
  SKIP_WITHOUT_JIT();
  if (std::system("objdump --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const jittest::Scratch s = jittest::makeScratch(0);
  par2test::TempDir dir;
  std::mt19937 rng(21);
  const std::vector<uint16_t> coefs = jittest::sampleCoefficients(rng, 12);
  const std::set<std::string> allowed = {"vmovdqa", "vpxor", "prefetcht1", "add", "cmp", "jl", "ret"};
  for (const jittest::SampleListing& body :
       jittest::sampleListings(dir.path(), gf16_xor_jit_emit_avx2, s.get(), coefs)) {
    ASSERT_FALSE(body.instructions.empty());
    size_t instructions = 0;
    for (const std::string& insn : body.instructions) {
      ++instructions;
      SCOPED_TRACE(testing::Message() << "coef " << body.coef << " mode " << body.mode << ": " << insn);
      const std::string mnemonic = jittest::expectAllowedForm(insn, allowed);
      EXPECT_EQ(insn.find("xmm"), std::string::npos);
      EXPECT_EQ(insn.find("zmm"), std::string::npos);
      if (mnemonic == "vmovdqa" || mnemonic == "vpxor") {
        EXPECT_NE(insn.find("ymm"), std::string::npos);
      }
    }
    EXPECT_GT(instructions, 16u);
  }
}

const jittest::JitEntries kJitAvx2 = {gf16_xor_jit_mul_avx2, gf16_xor_jit_muladd_avx2,
                                      gf16_xor_jit_muladd_prefetch_avx2};

// Every coefficient, every body, every code-write option, against the
// reference: 1 to 4 blocks, out of place, in place, multiply-add with and
// without prefetching. Compared in the layout, against the model's planes.
TEST(XorJitKernels, EveryCoefficientInEveryModeAndOption) {
  SKIP_WITHOUT_JIT();
  jittest::Scratch scratches[4] = {jittest::makeScratch(0), jittest::makeScratch(1), jittest::makeScratch(2),
                                   jittest::makeScratch(3)};
  const jittest::Page page = jittest::makePage();
  ASSERT_TRUE(page);
  xortest::EveryCoefficient run(kBlock, 32, gf16_xor_prepare_avx2, 22);
  EXPECT_EQ(run.run([&](const xortest::CoefficientCase& c) {
    for (int opt = 0; opt < 4; ++opt) {
      const std::string failure = xortest::checkForms(c, jittest::jitForms(kJitAvx2, scratches[opt].get(), page.get()));
      if (!failure.empty()) return "jitOpt " + std::to_string(opt) + ": " + failure;
    }
    return std::string();
  }),
            "");
}

// Coefficient 0 generates nothing; the staging options keep the loop heads
// intact whatever the body's alignment.
TEST(XorJitKernels, ZeroCoefficientAndIntactHeads) {
  SKIP_WITHOUT_JIT();
  std::mt19937 rng(23);
  AlignedBuffer src(2 * kBlock, 32), dst(2 * kBlock, 32);
  gf16test::fillRandom(src.get(), 2 * kBlock, rng);
  for (int opt = 0; opt < 4; ++opt) {
    const jittest::Scratch s = jittest::makeScratch(opt);
    const jittest::Page page = jittest::makePage();
    const uint8_t* code = static_cast<const uint8_t*>(page->writeView);
    gf16test::fillRandom(dst.get(), 2 * kBlock, rng);
    jittest::expectZeroCoefficientWritesNoCode(kJitAvx2, s.get(), page.get(), dst.get(), src.get(), 2 * kBlock);

    gf16_xor_jit_mul_avx2(s.get(), dst.get(), src.get(), 2 * kBlock, 0x4321, page.get());
    gf16_xor_jit_mul_avx2(s.get(), dst.get(), dst.get(), 2 * kBlock, 0x4321, page.get());
    EXPECT_EQ(range(code, code + 101), hexBytes(kOutOfPlaceHead)) << "jitOpt " << opt;
    EXPECT_EQ(range(code + 2048, code + 2048 + 125), hexBytes(kInPlaceHead)) << "jitOpt " << opt;
  }
}

}  // namespace
