// Pass sizes and progress of the PAR 1.0 repair at the edges of 64 bits.
#include <gtest/gtest.h>

#include <cstdint>

#include "engines/par1/par1repairer.h"
#include "common/progress.h"

namespace {

// Compares Par1PassSize and PerMille with known results where a product passes 64 bits or a
// divisor is zero. The expected pass size is an equal share of the limit per output, rounded down
// to a multiple of 4, at least 4 and at most the largest file.
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kMax = UINT64_MAX;

struct PassCase {
  const char* what;
  uint64_t largest, outputs, limit, expected;
};

TEST(Par1PassSize, SharesTheLimitAndIsNeverZero) {
  const PassCase cases[] = {
      {"fits: the whole file", 10, 1, 128 * kMiB, 10},
      {"3 MiB with 1 MiB", 3 * kMiB, 1, kMiB, kMiB},
      {"shared by three, rounded down to 4", 3 * kMiB, 3, kMiB, (kMiB / 3) & ~uint64_t(3)},
      {"limit below 4 per output", 1000, 3, 7, 4},
      {"limit 0", 1000, 2, 0, 4},
      {"a short file is never exceeded", 3, 5, 2, 3},
      {"largest times outputs beyond 64 bits", kMax, 256, kMax, (kMax / 256) & ~uint64_t(3)},
      {"no output", kMax, 0, 0, kMax},
  };
  for (const PassCase& c : cases) {
    EXPECT_EQ(Par1PassSize(c.largest, c.outputs, c.limit), c.expected) << c.what;
  }
}

TEST(Par1PassSize, PermilleOfTotalsBeyond64Bits) {
  // Near 2^84, so even a thousandfold of it stays within 128 bits.
  const unsigned __int128 total = static_cast<unsigned __int128>(kMax) * 256 * 4000;
  EXPECT_EQ(PerMille(total / 2, total), 500u);
  EXPECT_EQ(PerMille(total, total), 1000u);
  // Progress rounds down: one unit short of the total is still 999.
  EXPECT_EQ(PerMille(kMax - 1, kMax), 999u);
  EXPECT_EQ(PerMille(0, 0), 0u);
}

}  // namespace
