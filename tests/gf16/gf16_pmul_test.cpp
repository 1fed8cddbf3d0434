// Point-multiply kernels against the reference, and the kernel choice.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cpu/cpu_features.h"
#include "gf16/pmul/gf16pmul.h"
#include "gf16_test_support.h"
#include "support/gf16_reference.h"

namespace {

using gf16test::AlignedBuffer;

// Compares each point-multiply kernel with the reference product, and checks which kernel the
// set-up picks for a given set of processor features. The kernel tests run once per row of
// kKernels and ask runnable() first, since a kernel using instructions the processor lacks would
// crash. The set-up tests change the global choice (gf16pmul with its method, alignment and block
// length) through setup_pmul_with, and those that do so end with setup_pmul() to choose again for
// the real processor.
struct Kernel {
  const char* name;
  Gf16PointMulFunc fn;
  size_t blockLen;
  bool (*runnable)();
};

// Every kernel runs on SIMDe in the emulated build.
#ifdef PAR2_EMULATED_BUILD
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

bool hasPclmul() {
  return kEmulated || (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"));
}
// Each condition from here on includes the one before it, so a wider kernel runs only where the
// narrower ones can.
bool hasAvx2() {
  return kEmulated || (hasPclmul() && __builtin_cpu_supports("avx2"));
}
bool hasVpclmul() {
  return kEmulated || (hasAvx2() && __builtin_cpu_supports("vpclmulqdq"));
}
bool hasGfni() {
  return kEmulated || (hasVpclmul() && __builtin_cpu_supports("gfni"));
}

const Kernel kKernels[] = {
    {"PCLMUL", gf16pmul_sse, 16, hasPclmul},
    {"AVX2", gf16pmul_avx2, 32, hasAvx2},
    {"VPCLMUL", gf16pmul_vpclmul, 32, hasVpclmul},
    {"VPCLMUL_GFNI", gf16pmul_vpclgfni, 64, hasGfni},
};

// GoogleTest finds this by argument-dependent lookup; without it a parameter would be printed as
// raw bytes.
void PrintTo(const Kernel& kernel, std::ostream* os) {
  *os << kernel.name;
}

class PointMul : public ::testing::TestWithParam<Kernel> {};

TEST_P(PointMul, EveryWordPairOfARowMatchesReference) {
  const Kernel k = GetParam();
  if (!k.runnable()) GTEST_SKIP() << "processor lacks " << k.name;
  // a runs over every word once per pass; b sweeps over shifted copies.
  const size_t words = 65536, len = words * 2;
  AlignedBuffer a(len), b(len), out(len);
  for (size_t i = 0; i < words; ++i) a.words()[i] = static_cast<uint16_t>(i);
  for (uint32_t pass = 0; pass < 8; ++pass) {
    // 40503 is odd, so the product scatters i over the 16-bit range, and each pass gives a word of
    // a another partner. For i = 256 and pass 1, truncation to 16 bits leaves 14080 + 7919 + 1 =
    // 22000.
    for (size_t i = 0; i < words; ++i) b.words()[i] = static_cast<uint16_t>(i * 40503u + pass * 7919u + (i >> 8));
    k.fn(out.get(), a.get(), b.get(), len);
    for (size_t i = 0; i < words; ++i)
      ASSERT_EQ(out.words()[i], gf16ref::mul(a.words()[i], b.words()[i])) << "pass " << pass << " word " << i;
  }
}

TEST_P(PointMul, EdgeValuesLengthsAndInPlace) {
  const Kernel k = GetParam();
  if (!k.runnable()) GTEST_SKIP() << "processor lacks " << k.name;
  std::mt19937 rng(17);
  for (size_t blocks : {0u, 1u, 2u, 7u}) {
    const size_t len = blocks * k.blockLen, words = len / 2;
    // One spare block keeps the buffers non-empty for length 0 and gives the overrun check a byte
    // to watch.
    AlignedBuffer a(len + k.blockLen), b(len + k.blockLen), out(len + k.blockLen);
    gf16test::fillRandom(a.get(), len, rng);
    gf16test::fillRandom(b.get(), len, rng);
    const uint16_t special[][2] = {{0, 0x1234}, {1, 0xBEEF}, {0x8000, 2}, {0xFFFF, 0xFFFF}};
    for (size_t s = 0; s < 4 && s < words; ++s) {
      a.words()[s] = special[s][0];
      b.words()[s] = special[s][1];
    }
    std::memset(out.get(), 0x99, len + k.blockLen);
    std::vector<uint16_t> expected(words);
    // Worked out before any kernel runs, as the in-place call below overwrites a.
    for (size_t i = 0; i < words; ++i) expected[i] = gf16ref::mul(a.words()[i], b.words()[i]);
    k.fn(out.get(), a.get(), b.get(), len);
    for (size_t i = 0; i < words; ++i) ASSERT_EQ(out.words()[i], expected[i]) << i;
    EXPECT_EQ(out.get()[len], 0x99);  // nothing past the length
    if (words >= 3) {
      EXPECT_EQ(out.words()[0], 0);
      EXPECT_EQ(out.words()[1], 0xBEEF);
      // 0x8000 * 2 is 0x10000, which the field polynomial 0x1100B reduces to 0x100B.
      EXPECT_EQ(out.words()[2], 0x100B);
    }
    k.fn(a.get(), a.get(), b.get(), len);  // destination equal to a source
    for (size_t i = 0; i < words; ++i) ASSERT_EQ(a.words()[i], expected[i]) << i;
  }
}

// The names become part of test names, which allow only letters, digits and underscores, hence
// VPCLMUL_GFNI without a plus sign.
INSTANTIATE_TEST_SUITE_P(Kernels, PointMul, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChoiceCase {
  const char* what;
  Gf16PointMulFeatures features;
  Galois16PointMulMethods method;
  size_t alignment, blocklen;
};

TEST(SetupPointMul, ChoosesTheWidestAvailable) {
  // A missing feature drops the choice to the next kernel whose needs are all met: GFNI does not
  // help without VPCLMUL, and AVX2 without PCLMUL leaves no kernel at all.
  const ChoiceCase cases[] = {
      {"everything", {true, true, true, true, true, true, true}, GF16PMUL_VPCLMUL_GFNI, 32, 64},
      {"no GFNI", {true, true, true, true, true, true, false}, GF16PMUL_VPCLMUL, 32, 32},
      {"GFNI without VPCLMUL", {true, true, true, true, true, false, true}, GF16PMUL_AVX2, 32, 32},
      {"AVX2 without VPCLMUL", {true, true, true, true, true, false, false}, GF16PMUL_AVX2, 32, 32},
      {"AVX2 without PCLMUL", {false, true, true, true, true, false, false}, GF16PMUL_NONE, 1, 1},
      {"PCLMUL only", {true, true, true, false, false, false, false}, GF16PMUL_PCLMUL, 16, 16},
      {"PCLMUL without SSE4.1", {true, true, false, false, false, false, false}, GF16PMUL_NONE, 1, 1},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    setup_pmul_with(c.features);
    EXPECT_EQ(gf16pmul_method, c.method);
    EXPECT_EQ(gf16pmul_alignment, c.alignment);
    EXPECT_EQ(gf16pmul_blocklen, c.blocklen);
    EXPECT_EQ(gf16pmul == nullptr, c.method == GF16PMUL_NONE);
    // With no method both values are 1, so the remainder is still defined.
    EXPECT_EQ(gf16pmul_blocklen % gf16pmul_alignment, 0u);
  }
  setup_pmul();
  const Gf16PointMulFeatures live = gf16pmul_probe_features();
  EXPECT_EQ(live.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(live.pclmul, __builtin_cpu_supports("pclmul") != 0);
  EXPECT_EQ(live.vpclmul, __builtin_cpu_supports("vpclmulqdq") != 0);
  EXPECT_EQ(live.gfni, __builtin_cpu_supports("gfni") != 0);
}

TEST(SetupPointMul, FeaturesDecodedFromTheIdentification) {
  // PCLMUL, SSSE3, SSE4.1, XSAVE, OSXSAVE and AVX; AVX2, GFNI and VPCLMULQDQ.
  CpuIdentification id;
  id.maxLeaf = 7;
  id.leaf1Ecx = (1u << 1) | (1u << 9) | (1u << 19) | (1u << 26) | (1u << 27) | (1u << 28);
  id.leaf7Ebx = 1u << 5;
  id.leaf7Ecx = (1u << 8) | (1u << 10);
  // Bits 0 to 2 say that the system saves x87, XMM and YMM state. The row that sets 0x3 drops the
  // YMM bit, which rules out the AVX2 kernels even though their feature bits stay set.
  id.xcr0 = 0x7;
  struct Case {
    const char* what;
    void (*change)(CpuIdentification&);
    Galois16PointMulMethods method;
  } cases[] = {
      {"everything", [](CpuIdentification&) {}, GF16PMUL_VPCLMUL_GFNI},
      {"YMM state not saved", [](CpuIdentification& i) { i.xcr0 = 0x3; }, GF16PMUL_PCLMUL},
      {"leaf 7 not reported", [](CpuIdentification& i) { i.maxLeaf = 6; }, GF16PMUL_PCLMUL},
      {"no GFNI", [](CpuIdentification& i) { i.leaf7Ecx &= ~(1u << 8); }, GF16PMUL_VPCLMUL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per row keeps one change from leaking into the next.
    CpuIdentification changed = id;
    c.change(changed);
    setup_pmul_with(gf16pmul_decode_features(changed));
    EXPECT_EQ(gf16pmul_method, c.method);
  }
  setup_pmul();
}

TEST(SetupPointMul, MethodNames) {
  // A name's position is the numeric value of its method, 0 to 6, so the order must follow the
  // enumeration.
  const char* names[] = {"None", "PCLMUL", "AVX2", "VPCLMUL", "VPCLMUL+GFNI", "NEON", "SVE2"};
  for (int m = 0; m <= 6; ++m) EXPECT_STREQ(gf16pmul_methodName(static_cast<Galois16PointMulMethods>(m)), names[m]);
}

}  // namespace
