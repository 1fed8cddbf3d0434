// The affine matrix table against an independent construction, pinned slots
// and the field product for every coefficient; the affine2x word accessor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "affine_model.h"

namespace {

struct FreeTable {
  void operator()(void* p) const { std::free(p); }
};
typedef std::unique_ptr<uint8_t, FreeTable> Table;

Table makeTable(void* (*builder)(int), int polynomial) {
  return Table(static_cast<uint8_t*>(builder(polynomial)));
}

// ---- The table.

// Built the way the rows of a bit matrix evolve: rows a(i, .) as masks over
// the source bits, Horner's rule over the nibble, x^4 between positions.
void independentTable(uint16_t poly, uint8_t* out) {
  auto timesX = [poly](uint16_t rows[16]) {
    const uint16_t top = rows[15];
    for (int i = 15; i > 0; --i) rows[i] = static_cast<uint16_t>(rows[i - 1] ^ ((poly >> i) & 1 ? top : 0));
    rows[0] = static_cast<uint16_t>(poly & 1 ? top : 0);
  };
  for (int v = 0; v < 16; ++v) {
    uint16_t rows[16] = {};
    for (int bit = 3; bit >= 0; --bit) {
      timesX(rows);
      if ((v >> bit) & 1)
        for (int i = 0; i < 16; ++i) rows[i] ^= static_cast<uint16_t>(1u << i);
    }
    for (int p = 0; p < 4; ++p) {
      if (p)
        for (int s = 0; s < 4; ++s) timesX(rows);
      uint8_t* slot = out + 128 * v + 32 * p;
      for (int i = 0; i < 8; ++i) {
        slot[7 - i] = static_cast<uint8_t>(rows[i]);               // LL
        slot[8 + 7 - i] = static_cast<uint8_t>(rows[i + 8] >> 8);  // HH
        slot[16 + 7 - i] = static_cast<uint8_t>(rows[i + 8]);      // LH
        slot[24 + 7 - i] = static_cast<uint8_t>(rows[i] >> 8);     // HL
      }
    }
  }
}

TEST(AffineTable, BuildersGiveTheIndependentTableAlignedAsTheirKernelsLoad) {
  uint8_t expected[2048];
  independentTable(0x100B, expected);
  struct Builder {
    const char* name;
    void* (*build)(int);
    uintptr_t alignment;
  };
  for (const Builder& b : {Builder{"gfni", gf16_affine_init_gfni, 16}, Builder{"avx2", gf16_affine_init_avx2, 32}})
    for (int poly : {0x1100B, 0x100B}) {
      SCOPED_TRACE(b.name);
      Table t = makeTable(b.build, poly);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(t.get()) % b.alignment, 0u);
      EXPECT_EQ(0, std::memcmp(t.get(), expected, sizeof expected)) << "polynomial " << std::hex << poly;
    }
  // Another polynomial gives another table, built the same way.
  uint8_t other[2048];
  independentTable(0x002D, other);
  Table t = makeTable(gf16_affine_init_gfni, 0x1002D);
  EXPECT_EQ(0, std::memcmp(t.get(), other, sizeof other));
}

TEST(AffineTable, PinnedSlots) {
  struct Slot {
    int v, p;
    uint8_t bytes[32];
  };
  const Slot kSlots[] = {
      {0, 0, {0}},
      {0, 3, {0}},
      {1, 0, {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}},
      {2, 0, {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00, 0x40, 0x20, 0x10, 0x88, 0x04, 0x02, 0x01, 0x00,
              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x80}},
      {1, 1, {0x08, 0x04, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x88, 0x44, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00,
              0x00, 0x00, 0x00, 0x00, 0x80, 0x40, 0x20, 0x10, 0x00, 0x80, 0x40, 0xa0, 0xd0, 0x60, 0x30, 0x10}},
      {1, 2, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x88, 0x44, 0x22, 0x11, 0x00, 0x80, 0x40, 0xa0,
              0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0xd0, 0xe8, 0x74, 0xba, 0xdd, 0x66, 0x33, 0x11}},
      {1, 3, {0x00, 0x80, 0x40, 0xa0, 0xd0, 0x60, 0x30, 0x10, 0x88, 0xc4, 0x62, 0xb1, 0xd0, 0xe8, 0x74, 0xba,
              0x88, 0x44, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00, 0xdd, 0xee, 0x77, 0xbb, 0xdd, 0x66, 0x33, 0x11}},
      {8, 3, {0xa0, 0xd0, 0xe8, 0x74, 0xba, 0xcc, 0x66, 0x22, 0xb1, 0x58, 0x2c, 0x16, 0xba, 0xdd, 0xee, 0x77,
              0x11, 0x88, 0x44, 0x22, 0x00, 0x00, 0x80, 0x40, 0xbb, 0xdd, 0xee, 0xf7, 0xfb, 0x4c, 0xa6, 0x62}},
  };
  Table t = makeTable(gf16_affine_init_avx2, 0x1100B);
  for (const Slot& s : kSlots)
    EXPECT_EQ(0, std::memcmp(t.get() + 128 * s.v + 32 * s.p, s.bytes, 32)) << "record " << s.v << " slot " << s.p;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(t.get()[i], 0) << "record 0 byte " << i;
}

// For every coefficient, the XOR of its four slots applied by the instruction
// model is the field product: checked on the sixteen unit words (the map is
// linear, so they fix it) and on random words.
TEST(AffineTable, EveryCoefficientGivesTheFieldProduct) {
  Table t = makeTable(gf16_affine_init_gfni, 0x1100B);
  std::mt19937 rng(3);
  for (uint32_t c = 0; c < 65536; ++c) {
    const affinetest::Matrices m = affinetest::coefficientMatrices(t.get(), static_cast<uint16_t>(c));
    for (int j = 0; j < 17; ++j) {
      const uint16_t w = j < 16 ? static_cast<uint16_t>(1u << j) : static_cast<uint16_t>(rng());
      const uint16_t expected = gf16ref::mul(static_cast<uint16_t>(c), w);
      if (affinetest::applyMatrices(m, w) != expected)
        FAIL() << "coefficient " << c << " word " << w << ": " << affinetest::applyMatrices(m, w) << " != " << expected;
    }
  }
}

TEST(Affine2xWord, ReplaceWordReadsAndWritesItsTwoBytes) {
  uint8_t buf[64];
  for (int i = 0; i < 64; ++i) buf[i] = static_cast<uint8_t>(i);
  // Word 9: low byte at 17, high byte at 25.
  EXPECT_EQ(gf16_affine2x_replace_word(buf, 9, 0xBEEF), 0x1911);
  EXPECT_EQ(buf[17], 0xEF);
  EXPECT_EQ(buf[25], 0xBE);
  for (int i = 0; i < 64; ++i)
    if (i != 17 && i != 25) {
      EXPECT_EQ(buf[i], i);
    }
  // Every index agrees with the layout model, at any alignment.
  for (size_t offset : {0, 1}) {
    uint8_t plain[64], laid[64 + 1];
    for (int i = 0; i < 64; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    const affinetest::Bytes model = affinetest::toLayout(affinetest::kAffine2xAvx2, plain, 64);
    std::memcpy(laid + offset, model.data(), 64);
    for (size_t w = 0; w < 32; ++w) {
      EXPECT_EQ(gf16_affine2x_replace_word(laid + offset, w, static_cast<uint16_t>(w)), affinetest::word(plain, w));
      EXPECT_EQ(gf16_affine2x_replace_word(laid + offset, w, 0), w);
    }
  }
}

}  // namespace
