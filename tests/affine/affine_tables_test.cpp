// The affine matrix table and the emulation the GFNI kernels are proven on:
// SIMDe's GF2P8AFFINEQB and the shuffles the kernels use against a scalar
// model of the instructions; the table against an independent construction,
// pinned slots and the field product for every coefficient.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#define SIMDE_NO_NATIVE
#include <simde/x86/avx2.h>
#include <simde/x86/gfni.h>

#include "affine_model.h"

namespace {

using affinetest::affineByte;

struct FreeTable {
  void operator()(void* p) const { std::free(p); }
};
typedef std::unique_ptr<uint8_t, FreeTable> Table;

Table makeTable(void* (*builder)(int), int polynomial) {
  return Table(static_cast<uint8_t*>(builder(polynomial)));
}

// ---- The emulation: every byte of random vectors through SIMDe and through
// the scalar model of the instruction's documented semantics.
TEST(AffineEmulation, Gf2p8AffineMatchesTheInstructionModel) {
  std::mt19937_64 rng(11);
  for(int round = 0; round < 2000; ++round) {
    uint64_t x[4], a[4];
    for(int i = 0; i < 4; ++i) {
      x[i] = rng();
      a[i] = rng();
    }
    if(round == 0) a[0] = 0x8040201008040201ull;  // bytes 01 02 .. 80: the bit reversal
    simde__m128i x128, a128;
    std::memcpy(&x128, x, 16);
    std::memcpy(&a128, a, 16);
    uint8_t r128[16];
    simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(r128), simde_mm_gf2p8affine_epi64_epi8(x128, a128, 0));
    simde__m256i x256, a256;
    std::memcpy(&x256, x, 32);
    std::memcpy(&a256, a, 32);
    uint8_t r256[32];
    simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(r256), simde_mm256_gf2p8affine_epi64_epi8(x256, a256, 0));
    const uint8_t* xb = reinterpret_cast<const uint8_t*>(x);
    for(int i = 0; i < 32; ++i) {
      // Each byte takes the matrix of the 64-bit lane it lies in.
      const uint8_t expected = affineByte(a[i / 8], xb[i]);
      if(i < 16) {
        ASSERT_EQ(r128[i], expected) << "byte " << i;
      }
      ASSERT_EQ(r256[i], expected) << "byte " << i;
    }
  }
}

TEST(AffineEmulation, IdentityMatrixKeepsEveryByte) {
  // Bytes 80 40 20 10 08 04 02 01 in memory order.
  const uint64_t identity = 0x0102040810204080ull;
  for(unsigned v = 0; v < 256; ++v) EXPECT_EQ(affineByte(identity, static_cast<uint8_t>(v)), v);
  simde__m128i x = simde_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, (char)0xFF);
  simde__m128i r = simde_mm_gf2p8affine_epi64_epi8(x, simde_mm_set1_epi64x(static_cast<long long>(identity)), 0);
  EXPECT_EQ(0, std::memcmp(&r, &x, 16));
}

TEST(AffineEmulation, ShufflesMatchTheirModels) {
  std::mt19937 rng(5);
  uint8_t src[32], index[32];
  for(int i = 0; i < 32; ++i) {
    src[i] = static_cast<uint8_t>(rng());
    index[i] = static_cast<uint8_t>(rng());
  }
  simde__m256i s, ix;
  std::memcpy(&s, src, 32);
  std::memcpy(&ix, index, 32);
  uint8_t out[32];
  // PSHUFB within each 128-bit lane: a set top bit gives zero.
  simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(out), simde_mm256_shuffle_epi8(s, ix));
  for(int i = 0; i < 32; ++i) {
    const int lane = i / 16 * 16;
    EXPECT_EQ(out[i], (index[i] & 0x80) ? 0 : src[lane + (index[i] & 15)]) << i;
  }
  simde__m128i s128, ix128;
  std::memcpy(&s128, src, 16);
  std::memcpy(&ix128, index, 16);
  simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(out), simde_mm_shuffle_epi8(s128, ix128));
  for(int i = 0; i < 16; ++i) EXPECT_EQ(out[i], (index[i] & 0x80) ? 0 : src[index[i] & 15]) << i;
  // PSHUFD 0x4E: the two 64-bit halves of every 128-bit lane exchanged.
  simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(out), simde_mm256_shuffle_epi32(s, 0x4E));
  for(int i = 0; i < 32; ++i) EXPECT_EQ(out[i], src[i ^ 8]) << i;
  simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(out), simde_mm_shuffle_epi32(s128, 0x4E));
  for(int i = 0; i < 16; ++i) EXPECT_EQ(out[i], src[i ^ 8]) << i;
  // PUNPCKL/HQDQ and PUNPCKL/HBW within each 128-bit lane.
  simde__m256i t;
  std::memcpy(&t, index, 32);
  simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(out), simde_mm256_unpackhi_epi64(s, t));
  for(int i = 0; i < 32; ++i) EXPECT_EQ(out[i], (i % 16 < 8 ? src : index)[i / 16 * 16 + 8 + i % 8]) << i;
  simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(out), simde_mm256_unpacklo_epi8(s, t));
  for(int i = 0; i < 32; ++i) EXPECT_EQ(out[i], (i % 2 ? index : src)[i / 16 * 16 + (i % 16) / 2]) << i;
}

// ---- The table.

// Built the way the rows of a bit matrix evolve: rows a(i, .) as masks over
// the source bits, Horner's rule over the nibble, x^4 between positions.
void independentTable(uint16_t poly, uint8_t* out) {
  auto timesX = [poly](uint16_t rows[16]) {
    const uint16_t top = rows[15];
    for(int i = 15; i > 0; --i) rows[i] = static_cast<uint16_t>(rows[i - 1] ^ ((poly >> i) & 1 ? top : 0));
    rows[0] = static_cast<uint16_t>(poly & 1 ? top : 0);
  };
  for(int v = 0; v < 16; ++v) {
    uint16_t rows[16] = {};
    for(int bit = 3; bit >= 0; --bit) {
      timesX(rows);
      if((v >> bit) & 1)
        for(int i = 0; i < 16; ++i) rows[i] ^= static_cast<uint16_t>(1u << i);
    }
    for(int p = 0; p < 4; ++p) {
      if(p)
        for(int s = 0; s < 4; ++s) timesX(rows);
      uint8_t* slot = out + 128 * v + 32 * p;
      for(int i = 0; i < 8; ++i) {
        slot[7 - i] = static_cast<uint8_t>(rows[i]);              // LL
        slot[8 + 7 - i] = static_cast<uint8_t>(rows[i + 8] >> 8); // HH
        slot[16 + 7 - i] = static_cast<uint8_t>(rows[i + 8]);     // LH
        slot[24 + 7 - i] = static_cast<uint8_t>(rows[i] >> 8);    // HL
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
  for(const Builder& b : {Builder{"gfni", gf16_affine_init_gfni, 16}, Builder{"avx2", gf16_affine_init_avx2, 32}})
    for(int poly : {0x1100B, 0x100B}) {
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
  for(const Slot& s : kSlots)
    EXPECT_EQ(0, std::memcmp(t.get() + 128 * s.v + 32 * s.p, s.bytes, 32)) << "record " << s.v << " slot " << s.p;
  for(int i = 0; i < 128; ++i) ASSERT_EQ(t.get()[i], 0) << "record 0 byte " << i;
}

// For every coefficient, the XOR of its four slots applied by the instruction
// model is the field product: checked on the sixteen unit words (the map is
// linear, so they fix it) and on random words.
TEST(AffineTable, EveryCoefficientGivesTheFieldProduct) {
  Table t = makeTable(gf16_affine_init_gfni, 0x1100B);
  std::mt19937 rng(3);
  for(uint32_t c = 0; c < 65536; ++c) {
    const affinetest::Matrices m = affinetest::coefficientMatrices(t.get(), static_cast<uint16_t>(c));
    for(int j = 0; j < 17; ++j) {
      const uint16_t w = j < 16 ? static_cast<uint16_t>(1u << j) : static_cast<uint16_t>(rng());
      const uint16_t expected = gf16ref::mul(static_cast<uint16_t>(c), w);
      if(affinetest::applyMatrices(m, w) != expected)
        FAIL() << "coefficient " << c << " word " << w << ": " << affinetest::applyMatrices(m, w) << " != " << expected;
    }
  }
}

TEST(Affine2xWord, ReplaceWordReadsAndWritesItsTwoBytes) {
  uint8_t buf[64];
  for(int i = 0; i < 64; ++i) buf[i] = static_cast<uint8_t>(i);
  // Word 9: low byte at 17, high byte at 25.
  EXPECT_EQ(gf16_affine2x_replace_word(buf, 9, 0xBEEF), 0x1911);
  EXPECT_EQ(buf[17], 0xEF);
  EXPECT_EQ(buf[25], 0xBE);
  for(int i = 0; i < 64; ++i)
    if(i != 17 && i != 25) {
      EXPECT_EQ(buf[i], i);
    }
  // Every index agrees with the layout model, at any alignment.
  for(size_t offset : {0, 1}) {
    uint8_t plain[64], laid[64 + 1];
    for(int i = 0; i < 64; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    const affinetest::Bytes model = affinetest::toLayout(affinetest::kAffine2xAvx2, plain, 64);
    std::memcpy(laid + offset, model.data(), 64);
    for(size_t w = 0; w < 32; ++w) {
      EXPECT_EQ(gf16_affine2x_replace_word(laid + offset, w, static_cast<uint16_t>(w)), affinetest::word(plain, w));
      EXPECT_EQ(gf16_affine2x_replace_word(laid + offset, w, 0), w);
    }
  }
}

}  // namespace
