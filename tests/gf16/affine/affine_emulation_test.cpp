// The emulation the GFNI kernels are proven on: SIMDe's GF2P8AFFINEQB and the
// shuffles the kernels use, through SIMDe's portable code as the emulated
// build runs it, against scalar models of the instructions' documented
// semantics.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#define SIMDE_NO_NATIVE
#include <simde/x86/avx2.h>
#include <simde/x86/avx512.h>
#include <simde/x86/gfni.h>

#include "affine_model.h"
#include "emu/include/simde_shim.h"
#include "support/guard_buffer.h"

namespace {

using affinetest::affineByte;

// Every byte of random vectors through SIMDe and through the model.
TEST(AffineEmulation, Gf2p8AffineMatchesTheInstructionModel) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 2000; ++round) {
    uint64_t x[4], a[4];
    for (int i = 0; i < 4; ++i) {
      x[i] = rng();
      a[i] = rng();
    }
    if (round == 0) a[0] = 0x8040201008040201ull;  // bytes 01 02 .. 80: the bit reversal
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
    for (int i = 0; i < 32; ++i) {
      // Each byte takes the matrix of the 64-bit lane it lies in.
      const uint8_t expected = affineByte(a[i / 8], xb[i]);
      if (i < 16) {
        ASSERT_EQ(r128[i], expected) << "byte " << i;
      }
      ASSERT_EQ(r256[i], expected) << "byte " << i;
    }
  }
}

TEST(AffineEmulation, IdentityMatrixKeepsEveryByte) {
  // Bytes 80 40 20 10 08 04 02 01 in memory order.
  const uint64_t identity = 0x0102040810204080ull;
  for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(affineByte(identity, static_cast<uint8_t>(v)), v);
  simde__m128i x = simde_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, (char)0xFF);
  simde__m128i r = simde_mm_gf2p8affine_epi64_epi8(x, simde_mm_set1_epi64x(static_cast<long long>(identity)), 0);
  EXPECT_EQ(0, std::memcmp(&r, &x, 16));
}

TEST(AffineEmulation, ShufflesMatchTheirModels) {
  std::mt19937 rng(5);
  uint8_t src[32], index[32];
  for (int i = 0; i < 32; ++i) {
    src[i] = static_cast<uint8_t>(rng());
    index[i] = static_cast<uint8_t>(rng());
  }
  simde__m256i s, ix;
  std::memcpy(&s, src, 32);
  std::memcpy(&ix, index, 32);
  uint8_t out[32];
  // PSHUFB within each 128-bit lane: a set top bit gives zero.
  simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(out), simde_mm256_shuffle_epi8(s, ix));
  for (int i = 0; i < 32; ++i) {
    const int lane = i / 16 * 16;
    EXPECT_EQ(out[i], (index[i] & 0x80) ? 0 : src[lane + (index[i] & 15)]) << i;
  }
  simde__m128i s128, ix128;
  std::memcpy(&s128, src, 16);
  std::memcpy(&ix128, index, 16);
  simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(out), simde_mm_shuffle_epi8(s128, ix128));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], (index[i] & 0x80) ? 0 : src[index[i] & 15]) << i;
  // PSHUFD 0x4E: the two 64-bit halves of every 128-bit lane exchanged.
  simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(out), simde_mm256_shuffle_epi32(s, 0x4E));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], src[i ^ 8]) << i;
  simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(out), simde_mm_shuffle_epi32(s128, 0x4E));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], src[i ^ 8]) << i;
  // PUNPCKL/HQDQ and PUNPCKL/HBW within each 128-bit lane.
  simde__m256i t;
  std::memcpy(&t, index, 32);
  simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(out), simde_mm256_unpackhi_epi64(s, t));
  for (int i = 0; i < 32; ++i) {
    const int from = i / 16 * 16 + 8 + i % 8;
    EXPECT_EQ(out[i], i % 16 < 8 ? src[from] : index[from]) << i;
  }
  simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(out), simde_mm256_unpacklo_epi8(s, t));
  for (int i = 0; i < 32; ++i) {
    const int from = i / 16 * 16 + (i % 16) / 2;
    EXPECT_EQ(out[i], i % 2 ? index[from] : src[from]) << i;
  }
}

// The 512-bit operations of the wide members: GF2P8AFFINEQB, the test-only
// VPSHUFD of the shim, and the masked byte load and store, which touch only
// the bytes their mask names (the buffer ends at an inaccessible page).
TEST(AffineEmulation, WideOperationsMatchTheirModels) {
  std::mt19937_64 rng(13);
  uint64_t x[8], a[8];
  for (int i = 0; i < 8; ++i) {
    x[i] = rng();
    a[i] = rng();
  }
  simde__m512i xv, av;
  std::memcpy(&xv, x, 64);
  std::memcpy(&av, a, 64);
  uint8_t out[64];
  simde_mm512_storeu_si512(out, simde_mm512_gf2p8affine_epi64_epi8(xv, av, 0));
  const uint8_t* xb = reinterpret_cast<const uint8_t*>(x);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], affineByte(a[i / 8], xb[i])) << "byte " << i;

  for (int imm : {0x4E, 0x1B, 0x00, 0xE4}) {
    simde_mm512_storeu_si512(out, _mm512_shuffle_epi32(xv, imm));
    for (int e = 0; e < 16; ++e) {
      const int from = e / 4 * 4 + ((imm >> (2 * (e % 4))) & 3);
      ASSERT_EQ(0, std::memcmp(out + 4 * e, xb + 4 * from, 4)) << "imm " << imm << ", element " << e;
    }
  }

  for (size_t n : {size_t(1), size_t(31), size_t(63)}) {
    GuardBuffer tail(n);
    tail.fill(xb);
    const simde__mmask64 mask = (simde__mmask64(1) << n) - 1;
    simde_mm512_storeu_si512(out, _mm512_maskz_loadu_epi8(mask, tail.data()));
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], i < n ? xb[i] : 0) << "load, " << n << " bytes, byte " << i;
    GuardBuffer dst(n);
    std::memset(dst.data(), 0xA5, n);
    _mm512_mask_storeu_epi8(dst.data(), mask, av);
    ASSERT_EQ(0, std::memcmp(dst.data(), a, n)) << "store, " << n << " bytes";
  }
}

}  // namespace
