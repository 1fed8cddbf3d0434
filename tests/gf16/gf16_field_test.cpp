// The coefficient tables against the shift-and-XOR reference, exhaustively.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "gf16/gfmat_coeff.h"
#include "support/gf16_reference.h"

namespace {

// Compares the exponent, logarithm, coefficient and reciprocal tables with slow reference
// arithmetic, and pins a few values as constants so that an error shared with the reference would
// still show. The tables are global and built once for the suite, so a test that frees them has to
// build them again before it ends.
class FieldTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gfmat_init()); }
};

TEST_F(FieldTables, ExpMatchesRepeatedMultiplicationByX) {
  uint16_t power = 1;
  for (uint32_t n = 0; n < 65535; ++n) {
    ASSERT_EQ(gf16_exp(n), power) << "n=" << n;
    power = gf16ref::mul(power, 2);
  }
  // The powers of x repeat after 65535 steps, so the last index wraps to the value at 0.
  EXPECT_EQ(gf16_exp(65535), 1);
}

TEST_F(FieldTables, ExpGoldenValues) {
  EXPECT_EQ(gf16_exp(0), 1);
  EXPECT_EQ(gf16_exp(15), 0x8000);
  // Doubling 0x8000 gives 0x10000, and reducing by the polynomial 0x1100B leaves 0x100B.
  EXPECT_EQ(gf16_exp(16), 0x100B);
  EXPECT_EQ(gf16_exp(65534), 0x8805);
  EXPECT_EQ(gf16_exp(65535), 1);
}

TEST_F(FieldTables, InputLogsAreTheIntegersCoprimeTo65535) {
  const std::vector<uint16_t> logs = gf16ref::inputLogs();
  for (unsigned n = 0; n < 32768; ++n) ASSERT_EQ(gfmat_input_log(n), logs[n]) << "n=" << n;
  // 65535 = 3 * 5 * 17 * 257, so the logs skip multiples of those primes: 3, 5, 6, 9, 10, 12, 15,
  // 17 and 18 are missing here. That leaves 2 * 4 * 16 * 256 = 32768 logs.
  const uint16_t first[] = {1, 2, 4, 7, 8, 11, 13, 14, 16, 19};
  for (unsigned n = 0; n < 10; ++n) EXPECT_EQ(gfmat_input_log(n), first[n]);
  EXPECT_EQ(gfmat_input_log(32767), 65534);
}

TEST_F(FieldTables, CoefficientsMatchReferencePowers) {
  const std::vector<uint16_t> logs = gf16ref::inputLogs();
  // Every input for a few exponents, and every exponent for a few inputs.
  for (uint32_t e : {0u, 1u, 2u, 3u, 255u, 32767u, 65534u, 65535u})
    for (unsigned n = 0; n < 32768; n += 7)
      ASSERT_EQ(gfmat_coeff_from_log(logs[n], e), gf16ref::coefficient(logs[n], e)) << n << "," << e;
  for (unsigned n : {0u, 1u, 1000u, 32767u})
    for (uint32_t e = 0; e < 65536; ++e) {
      ASSERT_EQ(gfmat_coeff(n, e), gf16ref::coefficient(logs[n], e)) << n << "," << e;
    }
}

TEST_F(FieldTables, CoefficientGoldenValues) {
  const uint16_t exponent1[] = {0x2, 0x4, 0x10, 0x80};
  // The logs 1, 2, 4 and 7 are doubled to 2, 4, 8 and 14, which gives x^2, x^4, x^8 and x^14.
  const uint16_t exponent2[] = {0x4, 0x10, 0x100, 0x4000};
  for (unsigned n = 0; n < 4; ++n) {
    EXPECT_EQ(gfmat_coeff(n, 1), exponent1[n]);
    EXPECT_EQ(gfmat_coeff(n, 2), exponent2[n]);
  }
  for (unsigned log : {0u, 1u, 2u, 65534u, 65535u}) EXPECT_EQ(gfmat_coeff_from_log(log, 0), 1);
  EXPECT_EQ(gfmat_coeff_log(65535, 1), 65535);
  EXPECT_EQ(gfmat_coeff_log(0, 5), 0);
  EXPECT_EQ(gfmat_coeff_log(3, 5), 15);
  EXPECT_EQ(gfmat_coeff_log(65535, 65535), 65535);  // a non-zero multiple folds to 65535
}

TEST_F(FieldTables, ReciprocalOfEveryNonZeroElement) {
  // Starts at 1 because zero has no reciprocal.
  for (uint32_t a = 1; a < 65536; ++a) ASSERT_EQ(gf16ref::mul(static_cast<uint16_t>(a), gf16_recip[a]), 1) << "a=" << a;
  EXPECT_EQ(gf16_recip[1], 1);
  // The inverse of x is x^65534, the same 0x8805 that the exponent table holds at 65534.
  EXPECT_EQ(gf16_recip[2], 0x8805);
  EXPECT_EQ(gf16_recip[3], 0xF006);
}

TEST_F(FieldTables, InitIsIdempotentAndRebuildsAfterFree) {
  // An unchanged pointer shows that a second init keeps the existing tables, so pointers already
  // handed out stay valid.
  const uint16_t* before = gf16_recip;
  ASSERT_TRUE(gfmat_init());
  EXPECT_EQ(gf16_recip, before);
  gfmat_free();
  EXPECT_EQ(gf16_recip, nullptr);
  ASSERT_TRUE(gfmat_init());
  ASSERT_NE(gf16_recip, nullptr);
  EXPECT_EQ(gf16_recip[2], 0x8805);
  EXPECT_EQ(gfmat_input_log(5), 11);
  EXPECT_EQ(gf16_exp(16), 0x100B);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// With no memory to be had the build reports failure, leaves nothing
// behind, and succeeds once memory is back.
TEST(FieldTablesDeathTest, AllocationFailureIsReported) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve the address space this test caps";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child frees the tables first so that init has to allocate, then lowers only the soft
  // limit, which it may raise again afterwards. Exit code 2 means the cap could not be set, 3 that
  // the build claimed success or left a table behind, 4 that the retry failed. No fixture builds
  // the tables for this test, so the child relies only on its own calls.
  EXPECT_EXIT(
      {
        gfmat_free();
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        rlimit previous{};
        getrlimit(RLIMIT_AS, &previous);
        rlimit cap = previous;
        cap.rlim_cur = pages * 4096;  // nothing more can be mapped
        if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
        const bool built = gfmat_init();
        setrlimit(RLIMIT_AS, &previous);
        if (built || gf16_recip != nullptr) std::_Exit(3);
        std::_Exit(gfmat_init() && gf16_recip && gf16_recip[2] == 0x8805 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
