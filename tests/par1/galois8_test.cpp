// The GF(2^8) field of PAR 1.0 against a bit-serial reference.
#include "engines/par1/galois8.h"

#include <gtest/gtest.h>

#include <vector>

#include "par1/gf8_reference.h"

namespace {

// Checks the log and antilog tables first, then every product and quotient of the 256 field
// elements, then their powers up to 255. Expected values come from gf8ref, which multiplies
// without tables, so a wrong table entry cannot hide in both sides. The tests only read the
// tables, so those must be filled before main.
TEST(Galois8Table, BuiltBeforeMain) {
  // No test calls BuildTable before this one reads the table: start-up did.
  const unsigned char expected[] = {1, 2, 4, 8, 16, 32, 64, 128, 0x1D};
  for (unsigned int i = 0; i < sizeof(expected); i++) EXPECT_EQ(Galois8::ALog(i), expected[i]) << i;
  // Zero has no logarithm, so 255, one past the exponents 0 to 254, stands for it in both
  // directions.
  EXPECT_EQ(Galois8::Log(0), 255);
  EXPECT_EQ(Galois8::ALog(255), 0);
  for (unsigned int i = 0; i < 255; i++) EXPECT_EQ(Galois8::Log(Galois8::ALog(i)), i);
}

TEST(Galois8Table, EveryProductAndQuotientMatchesBitSerial) {
  std::vector<unsigned char> table(256 * 256);
  BuildGalois8ProductTable(table.data());
  for (unsigned int a = 0; a < 256; a++) {
    for (unsigned int b = 0; b < 256; b++) {
      const unsigned char expected = gf8ref::Multiply(a, b);
      ASSERT_EQ((Galois8(a) * Galois8(b)).Value(), expected) << a << " * " << b;
      ASSERT_EQ(table[a * 256 + b], expected) << a << " * " << b;
      if (b != 0) {
        // For a fixed nonzero b the products take each of the 256 values once, so this covers
        // every quotient.
        ASSERT_EQ((Galois8(expected) / Galois8(b)).Value(), a) << unsigned(expected) << " / " << b;
      }
    }
  }
}

TEST(Galois8Table, Powers) {
  for (unsigned int a = 0; a < 256; a++) {
    unsigned char expected = 1;  // a^0 is 1, also for a = 0
    for (unsigned int e = 0; e <= 255; e++) {
      ASSERT_EQ(Galois8(a).pow(e).Value(), expected) << a << "^" << e;
      expected = gf8ref::Multiply(expected, a);
    }
  }
}

}  // namespace
