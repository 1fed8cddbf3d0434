// "Xor (SSE2)": the row table by its definition, and the products of every
// coefficient (multiply out of place and in place, multiply-add) against the
// shift-and-XOR reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "gf16/gf16_global.h"
#include "gf16/xor/gf16_xor_sse2.h"
#include "support/gf16_reference.h"
#include "xor_every_coefficient.h"

namespace {

using gf16test::AlignedBuffer;

constexpr size_t kBlock = 256;

struct TableFree {
  void operator()(void* p) const { std::free(p); }
};
typedef std::unique_ptr<void, TableFree> Table;

Table makeTable() {
  return Table(gf16_xor_init_sse2(static_cast<int>(GF16_POLYNOMIAL)));
}

// The forms of "Xor (SSE2)" with one table (it has no prefetching form).
xortest::KernelForms sse2Forms(const void* table) {
  return {[=](void* dst, const void* src, size_t len, uint16_t coef) {
            gf16_xor_mul_sse2(table, dst, src, len, coef, nullptr);
          },
          [=](void* dst, const void* src, size_t len, uint16_t coef) {
            gf16_xor_muladd_sse2(table, dst, src, len, coef, nullptr);
          },
          nullptr};
}

uint16_t row(const void* table, unsigned v, unsigned p, unsigned j) {
  uint16_t r;
  std::memcpy(&r, static_cast<const uint8_t*>(table) + 128 * v + 32 * p + 2 * j, 2);
  return r;
}

// Rows of the products by 0, 1 and x as listed, and every entry by the
// definition: bit q of row j of (v, p) is bit 15-j of v*x^(4p)*x^(15-q).
TEST(XorSse2Table, RowsByDefinition) {
  const Table t = makeTable();
  ASSERT_TRUE(t);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t.get()) % 16, 0u);
  const uint16_t timesX[16] = {0x0002, 0x0004, 0x0008, 0x0011, 0x0020, 0x0040, 0x0080, 0x0100,
                               0x0200, 0x0400, 0x0800, 0x1000, 0x2001, 0x4000, 0x8001, 0x0001};
  for (unsigned j = 0; j < 16; ++j) {
    EXPECT_EQ(row(t.get(), 1, 0, j), 1u << j) << j;
    EXPECT_EQ(row(t.get(), 2, 0, j), timesX[j]) << j;
  }
  for (unsigned v = 0; v < 16; ++v)
    for (unsigned p = 0; p < 4; ++p) {
      const uint16_t element = gf16ref::mul(static_cast<uint16_t>(v), gf16ref::pow(2, 4 * p));
      for (unsigned j = 0; j < 16; ++j) {
        uint16_t expected = 0;
        for (unsigned q = 0; q < 16; ++q)
          if ((gf16ref::mul(element, static_cast<uint16_t>(1u << (15 - q))) >> (15 - j)) & 1) expected |= 1u << q;
        ASSERT_EQ(row(t.get(), v, p, j), expected) << v << " " << p << " " << j;
      }
    }
}

// Every coefficient over 1 to 4 blocks: out of place, in place, and
// multiply-add onto other data, compared in the layout against the
// reference products laid out by the converter.
TEST(XorSse2Kernels, EveryCoefficient) {
  const Table t = makeTable();
  ASSERT_TRUE(t);
  xortest::EveryCoefficient run(kBlock, 16, gf16_xor_prepare_sse2, 31);

  EXPECT_EQ(run.run([&](const xortest::CoefficientCase& c) { return xortest::checkForms(c, sse2Forms(t.get())); }), "");
}

// Regions of many blocks, whole and partial tiles of the kernels' passes.
TEST(XorSse2Kernels, LongRegions) {
  const Table t = makeTable();
  ASSERT_TRUE(t);
  xortest::EveryCoefficient run(kBlock, 16, gf16_xor_prepare_sse2, 33, 161);
  const std::vector<size_t> lengths = {31 * kBlock, 32 * kBlock, 33 * kBlock, 64 * kBlock, 161 * kBlock};
  EXPECT_EQ(run.run(lengths, {1, 2, 0x8000, 0xFFFF, 0x1234, 0xBEEF},
                    [&](const xortest::CoefficientCase& c) {
                      // A byte past the region stays untouched.
                      c.out[c.len] = 0x5A;
                      std::string failure = xortest::checkForms(c, sse2Forms(t.get()));
                      if (c.out[c.len] != 0x5A) failure += " wrote past the region";
                      return failure;
                    }),
            "");
}

// Coefficient 0: multiply clears whatever dst held, multiply-add leaves it.
TEST(XorSse2Kernels, ZeroCoefficient) {
  std::mt19937 rng(32);
  AlignedBuffer src(3 * kBlock, 16), dst(3 * kBlock, 16), before(3 * kBlock, 16);
  gf16test::fillRandom(src.get(), 3 * kBlock, rng);
  gf16test::fillRandom(dst.get(), 3 * kBlock, rng);
  std::memcpy(before.get(), dst.get(), 3 * kBlock);
  const Table t = makeTable();
  gf16_xor_muladd_sse2(t.get(), dst.get(), src.get(), 3 * kBlock, 0, nullptr);
  EXPECT_EQ(std::memcmp(dst.get(), before.get(), 3 * kBlock), 0);
  gf16_xor_mul_sse2(t.get(), dst.get(), src.get(), 3 * kBlock, 0, nullptr);
  for (size_t i = 0; i < 3 * kBlock; ++i) ASSERT_EQ(dst.get()[i], 0) << i;
}

}  // namespace
