// "Xor-Jit (SSE2)": the scratch's pair codes, the loop heads and generated
// bodies byte for byte where the format is fixed, the longest bodies over
// every coefficient, the instruction forms objdump finds in sample bodies,
// and the products of every coefficient in every mode and code-write option
// against the reference, "Xor (SSE2)" and "Xor-Jit (AVX2)".
#include <gtest/gtest.h>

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
#include "xor_every_coefficient.h"
#include "xor_jit_sse2_support.h"

namespace {

using gf16test::AlignedBuffer;

constexpr size_t kBlock = 256;

uint32_t pairWord(const XorJitScratch& s, unsigned v, unsigned p, unsigned pair) {
  uint32_t w;
  std::memcpy(&w, s.matrices + 128 * v + 32 * p + 4 * pair, 4);
  return w;
}

// Pair codes of the products by 1 and by x, every entry by the definition,
// and the fixed fields.
TEST(XorJitSse2Scratch, PairCodesAndFields) {
  SKIP_WITHOUT_SSE2_JIT();
  const jittest::Scratch s = jittest::makeSse2Scratch(3);
  ASSERT_TRUE(s);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.get()) % 16, 0u);
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(pairWord(*s, 1, 0, i), 0x9u << (4 * i)) << i;
  for (unsigned v = 0; v < 16; ++v)
    for (unsigned p = 0; p < 4; ++p) {
      const uint16_t element = gf16ref::mul(static_cast<uint16_t>(v), gf16ref::pow(2, 4 * p));
      for (unsigned i = 0; i < 8; ++i) {
        uint32_t expected = 0;
        for (unsigned q = 0; q < 16; ++q) {
          const uint16_t product = gf16ref::mul(element, static_cast<uint16_t>(1u << (15 - q)));
          expected |= ((product >> (15 - 2 * i)) & 1u) << (2 * q);
          expected |= ((product >> (14 - 2 * i)) & 1u) << (2 * q + 1);
        }
        ASSERT_EQ(pairWord(*s, v, p, i), expected) << v << " " << p << " " << i;
      }
    }
  EXPECT_EQ(s->jitOpt, 3);
  EXPECT_EQ(s->prologueLen, 72);
  EXPECT_EQ(s->prologueLenInPlace, 90);
}

const char* const kOutOfPlaceHead =
    "48 05 00 01 00 00  48 81 C2 00 01 00 00  0F 28 58 B0  0F 28 60 C0  0F 28 68 D0  0F 28 70 E0  0F 28 78 F0"
    "  44 0F 28 00  44 0F 28 48 10  44 0F 28 50 20  44 0F 28 58 30  44 0F 28 60 40  44 0F 28 68 50"
    "  44 0F 28 70 60  44 0F 28 78 70";
const char* const kInPlaceHead =
    "48 81 C2 00 01 00 00  0F 28 42 80  0F 28 4A 90  0F 28 52 A0  0F 28 5A B0  0F 28 62 C0  0F 28 6A D0"
    "  0F 28 72 E0  0F 28 7A F0  44 0F 28 02  44 0F 28 4A 10  44 0F 28 52 20  44 0F 28 5A 30  44 0F 28 62 40"
    "  44 0F 28 6A 50  44 0F 28 72 60  44 0F 28 7A 70  0F 29 40 80  0F 29 48 90  0F 29 50 A0";

TEST(XorJitSse2Page, HeadsAndMapping) {
  SKIP_WITHOUT_SSE2_JIT();
  const jittest::Page page = jittest::makeSse2Page();
  ASSERT_TRUE(page);
  jittest::expectFreshPage(*page, 4096);
  const uint8_t* code = static_cast<const uint8_t*>(page->writeView);
  EXPECT_EQ(range(code, code + 72), hexBytes(kOutOfPlaceHead));
  EXPECT_EQ(range(code + 2048, code + 2048 + 90), hexBytes(kInPlaceHead));
}

// A scratch whose product by 1 has the given pair codes for pair 0 and the
// identity elsewhere.
jittest::Scratch scratchWithPair0(uint32_t word) {
  jittest::Scratch s = jittest::makeSse2Scratch(0);
  std::memset(s->matrices, 0, sizeof s->matrices);
  for (unsigned i = 0; i < 8; ++i) {
    const uint32_t w = i ? 0x9u << (4 * i) : word;
    std::memcpy(s->matrices + 128 + 4 * i, &w, 4);
  }
  return s;
}

// Code c of input plane q in a pair word.
constexpr uint32_t code(unsigned q, uint32_t c) {
  return c << (2 * q);
}

// Worked pairs: which instruction becomes a move (memory, register and REX
// fragments), the tails with and without common inputs, an output made of
// common inputs only; the body of coefficient 1; the pair of coefficient 2
// whose first move lies in the last table.
TEST(XorJitSse2Generator, WorkedBodies) {
  SKIP_WITHOUT_SSE2_JIT();
  uint8_t out[2048];
  struct PairCase {
    uint32_t word;
    int mode;
    const char* bytes;
  };
  const PairCase pairs[] = {
      // Planes 0, 1, 2 with codes 1, 2, 3: one memory fragment, every first
      // instruction a move.
      {code(0, 1) | code(1, 2) | code(2, 3), 0,
       "0F 28 40 80  66 0F 6F 48 90  66 0F 6F 50 A0  0F 57 C2  66 0F EF CA  0F 29 42 80  0F 29 4A 90"},
      // The same as multiply-add: destination planes loaded, only xmm2 moved.
      {code(0, 1) | code(1, 2) | code(2, 3), 1,
       "0F 28 42 80  66 0F 6F 4A 90  0F 57 40 80  66 0F EF 48 90  66 0F 6F 50 A0  0F 57 C2  66 0F EF CA"
       "  0F 29 42 80  0F 29 4A 90"},
      // First writes in a register table and two REX tables.
      {code(3, 2) | code(9, 3) | code(12, 1), 0,
       "66 0F 6F CB  66 41 0F 6F D1  41 0F 28 C4  0F 57 C2  66 0F EF CA  0F 29 42 80  0F 29 4A 90"},
      // The odd plane is made of common inputs only: stored from xmm2.
      {code(4, 3) | code(5, 3) | code(6, 1), 0,
       "66 0F 6F D4  66 0F EF D5  0F 28 C6  0F 57 C2  0F 29 52 90  0F 29 42 80"},
      // No common input: no folding.
      {code(7, 1) | code(8, 2) | code(15, 1), 0, "0F 28 C7  66 41 0F 6F C8  41 0F 57 C7  0F 29 42 80  0F 29 4A 90"},
  };
  for (const PairCase& c : pairs) {
    const jittest::Scratch s = scratchWithPair0(c.word);
    gf16_xor_jit_emit_sse2(s.get(), out, 1, c.mode, 0);
    const std::vector<uint8_t> bytes = hexBytes(c.bytes);
    EXPECT_EQ(range(out, out + bytes.size()), bytes) << std::hex << c.word << " mode " << c.mode;
  }

  const jittest::Scratch s = jittest::makeSse2Scratch(0);
  uint8_t* end = gf16_xor_jit_emit_sse2(s.get(), out, 1, 0, 0);
  const char* const copy =
      "0F 28 40 80  66 0F 6F 48 90  0F 29 42 80  0F 29 4A 90"
      "  0F 28 40 A0  66 0F 6F CB  0F 29 42 A0  0F 29 4A B0"
      "  0F 28 C4  66 0F 6F CD  0F 29 42 C0  0F 29 4A D0"
      "  0F 28 C6  66 0F 6F CF  0F 29 42 E0  0F 29 4A F0"
      "  41 0F 28 C0  66 41 0F 6F C9  0F 29 42 00  0F 29 4A 10"
      "  41 0F 28 C2  66 41 0F 6F CB  0F 29 42 20  0F 29 4A 30"
      "  41 0F 28 C4  66 41 0F 6F CD  0F 29 42 40  0F 29 4A 50"
      "  41 0F 28 C6  66 41 0F 6F CF  0F 29 42 60  0F 29 4A 70  48 39 CA 0F 8C";
  EXPECT_EQ(range(out, end), hexBytes(copy));

  // Coefficient 2, pair 7: plane 14 = inputs 15 and 0, plane 15 = input 0.
  end = gf16_xor_jit_emit_sse2(s.get(), out, 2, 0, 0);
  const std::vector<uint8_t> pair7 =
      hexBytes("66 0F 6F 50 80  41 0F 28 C7  0F 57 C2  0F 29 52 70  0F 29 42 60  48 39 CA 0F 8C");
  ASSERT_GE(static_cast<size_t>(end - out), pair7.size());
  EXPECT_EQ(range(end - pair7.size(), end), pair7);

  // The prefetch step comes first; the rest is the multiply-add body.
  uint8_t plain[2048], prefetching[2048];
  uint8_t* plainEnd = gf16_xor_jit_emit_sse2(s.get(), plain, 0x1234, 1, 0);
  uint8_t* pfEnd = gf16_xor_jit_emit_sse2(s.get(), prefetching, 0x1234, 1, 2);
  EXPECT_EQ(range(prefetching, prefetching + 14), hexBytes("48 81 C6 80 00 00 00  0F 18 16  0F 18 56 40"));
  EXPECT_EQ(range(prefetching + 14, pfEnd), range(plain, plainEnd));
}

// Over all 65536 coefficients, for every code-write option's scratch: the
// longest bodies, within the room the in-place area leaves after its head.
TEST(XorJitSse2Generator, LongestBodies) {
  SKIP_WITHOUT_SSE2_JIT();
  for (int opt = 0; opt < 4; ++opt) {
    const jittest::Scratch s = jittest::makeSse2Scratch(opt);
    const std::array<size_t, 3> longest = jittest::longestBodies(gf16_xor_jit_emit_sse2, s.get());
    EXPECT_EQ(longest[0], 678u) << "jitOpt " << opt;
    EXPECT_EQ(longest[1], 750u) << "jitOpt " << opt;
    EXPECT_EQ(longest[2], 764u) << "jitOpt " << opt;
    // Head, body, displacement and ret, and 16 bytes of overrun.
    EXPECT_LE(90 + longest[2] + 5 + 16, 2048u);
  }
}

// objdump reads back sample bodies as the expected SSE2 forms only.
TEST(XorJitSse2Generator, DisassemblyShowsOnlyTheExpectedForms) {
  SKIP_WITHOUT_SSE2_JIT();
  if (std::system("objdump --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const jittest::Scratch s = jittest::makeSse2Scratch(0);
  par2test::TempDir dir;
  std::mt19937 rng(41);
  const std::vector<uint16_t> coefs = jittest::sampleCoefficients(rng, 12);
  const std::set<std::string> allowed = {"movaps", "movdqa", "xorps", "pxor", "prefetcht1", "add", "cmp", "jl", "ret"};
  for (const jittest::SampleListing& body :
       jittest::sampleListings(dir.path(), gf16_xor_jit_emit_sse2, s.get(), coefs)) {
    ASSERT_FALSE(body.instructions.empty());
    size_t stores = 0;
    for (const std::string& insn : body.instructions) {
      SCOPED_TRACE(testing::Message() << "coef " << body.coef << " mode " << body.mode << ": " << insn);
      jittest::expectAllowedForm(insn, allowed);
      EXPECT_EQ(insn.find("ymm"), std::string::npos);
      if (insn.find("[rdx") != std::string::npos && insn.find("],") != std::string::npos) ++stores;
    }
    EXPECT_EQ(stores, 16u) << "coef " << body.coef << " mode " << body.mode << ": every output plane stored once";
  }
}

const jittest::JitEntries kJitSse2 = {gf16_xor_jit_mul_sse2, gf16_xor_jit_muladd_sse2,
                                      gf16_xor_jit_muladd_prefetch_sse2};

// Every coefficient, every body, every code-write option, over 1 to 4
// blocks: out of place, in place, multiply-add with and without prefetching
// against the reference in the layout; "Xor (SSE2)" gives the same bytes,
// and "Xor-Jit (AVX2)", where it runs, the same words.
TEST(XorJitSse2Kernels, EveryCoefficientInEveryModeAndOption) {
  SKIP_WITHOUT_SSE2_JIT();
  jittest::Scratch scratches[4] = {jittest::makeSse2Scratch(0), jittest::makeSse2Scratch(1),
                                   jittest::makeSse2Scratch(2), jittest::makeSse2Scratch(3)};
  const jittest::Page page = jittest::makeSse2Page();
  ASSERT_TRUE(page);
  void* const table = gf16_xor_init_sse2(static_cast<int>(GF16_POLYNOMIAL));
  ASSERT_NE(table, nullptr);
  xortest::EveryCoefficient run(kBlock, 16, gf16_xor_prepare_sse2, 42);
  const bool avx2 = __builtin_cpu_supports("avx2");
  const jittest::Scratch avx2Scratch = avx2 ? jittest::makeScratch(0) : jittest::Scratch();
  const jittest::Page avx2Page = avx2 ? jittest::makePage() : jittest::Page();
  AlignedBuffer other(run.maxLen(), 32), src32(run.maxLen(), 32);
  if (avx2) gf16_xor_prepare_avx2(src32.get(), run.words().data(), run.maxLen());
  EXPECT_EQ(run.run([&](const xortest::CoefficientCase& c) {
    for (int opt = 0; opt < 4; ++opt) {
      const std::string failure = xortest::checkForms(c, jittest::jitForms(kJitSse2, scratches[opt].get(), page.get()));
      if (!failure.empty()) return "jitOpt " + std::to_string(opt) + ": " + failure;
    }
    // The generated program against the table-walking kernel, same layout.
    gf16_xor_jit_mul_sse2(scratches[0].get(), c.out, c.src, c.len, c.coef, page.get());
    gf16_xor_mul_sse2(table, other.get(), c.src, c.len, c.coef, nullptr);
    if (std::memcmp(c.out, other.get(), c.len) != 0) return std::string("differs from Xor (SSE2)");
    if (avx2) {
      // Whole 512-byte blocks, compared as plain words.
      const size_t len512 = (c.len + 511) / 512 * 512;
      gf16_xor_jit_mul_sse2(scratches[0].get(), c.out, c.src, len512, c.coef, page.get());
      gf16_xor_finish_sse2(c.out, len512);
      gf16_xor_jit_mul_avx2(avx2Scratch.get(), other.get(), src32.get(), len512, c.coef, avx2Page.get());
      gf16_xor_finish_avx2(other.get(), len512);
      if (std::memcmp(c.out, other.get(), len512) != 0) return std::string("differs from Xor-Jit (AVX2)");
    }
    return std::string();
  }),
            "");
  std::free(table);
}

// Coefficient 0 generates nothing; the staging options keep the loop heads
// intact whatever the body's alignment; one block runs the loop once.
TEST(XorJitSse2Kernels, ZeroCoefficientIntactHeadsAndOneBlock) {
  SKIP_WITHOUT_SSE2_JIT();
  std::mt19937 rng(43);
  AlignedBuffer src(3 * kBlock, 16), dst(3 * kBlock, 16);
  gf16test::fillRandom(src.get(), 3 * kBlock, rng);
  for (int opt = 0; opt < 4; ++opt) {
    const jittest::Scratch s = jittest::makeSse2Scratch(opt);
    const jittest::Page page = jittest::makeSse2Page();
    ASSERT_TRUE(s && page);
    const uint8_t* code = static_cast<const uint8_t*>(page->writeView);
    gf16test::fillRandom(dst.get(), 3 * kBlock, rng);
    jittest::expectZeroCoefficientWritesNoCode(kJitSse2, s.get(), page.get(), dst.get(), src.get(), 3 * kBlock);

    // Coefficient 1 over one block of the three copies it and nothing else.
    gf16_xor_jit_mul_sse2(s.get(), dst.get() + kBlock, src.get(), kBlock, 1, page.get());
    EXPECT_EQ(range(dst.get() + kBlock, dst.get() + 2 * kBlock), range(src.get(), src.get() + kBlock));
    for (size_t i = 0; i < kBlock; ++i) ASSERT_EQ(dst.get()[i] | dst.get()[2 * kBlock + i], 0) << i;
    gf16_xor_jit_mul_sse2(s.get(), dst.get(), dst.get(), 3 * kBlock, 0x4321, page.get());
    EXPECT_EQ(range(code, code + 72), hexBytes(kOutOfPlaceHead)) << "jitOpt " << opt;
    EXPECT_EQ(range(code + 2048, code + 2048 + 90), hexBytes(kInPlaceHead)) << "jitOpt " << opt;
  }
}

}  // namespace
