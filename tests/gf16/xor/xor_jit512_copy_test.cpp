// The copy of a staged "Xor-Jit (AVX512)" program into its page: whole
// 64-byte steps to the loop head's last 32-byte boundary, which is not a
// 64-byte boundary, with plain and with non-temporal stores. Runs on
// AVX-512 processors, where an aligned 64-byte store there would fault, and
// on SIMDe in the emulated build (which does not check alignment).
#include <gtest/gtest.h>

#include <random>

#include "gf16/gf16_test_support.h"
#include "gf16/xor/gf16_xor_avx512.h"

namespace {

bool copyRuns() {
#ifdef PAR2_EMULATED_BUILD
  return true;
#else
  return __builtin_cpu_supports("avx512f");
#endif
}

TEST(XorJit512CodeCopy, WholeStepsToAHalfLineBoundary) {
  if (!copyRuns()) GTEST_SKIP() << "processor has no AVX-512";
  std::mt19937 rng(56);
  for (int nonTemporal : {0, 1}) {
    gf16test::AlignedBuffer page(kXorJit512PageLength, 64), staging(kXorJit512Staging, 64);
    gf16test::fillRandom(staging.get(), staging.bytes(), rng);
    std::memset(page.get(), 0xCC, page.bytes());
    const size_t start = 96, bytes = 3 * 64;  // a 118-byte loop head's last 32-byte boundary
    gf16_xor_jit_copy_code_avx512(page.get() + start, staging.get(), bytes, nonTemporal);
    EXPECT_EQ(0, std::memcmp(page.get() + start, staging.get(), bytes)) << nonTemporal;
    for (size_t i = 0; i < page.bytes(); ++i) {
      if (i >= start && i < start + bytes) continue;
      ASSERT_EQ(page.get()[i], 0xCC) << i;
    }
  }
}

}  // namespace
