// The multiply kernels of the six affine methods against the reference
// product, on data laid out by the test's own layout model: every nibble of
// the coefficient, edges and random values; accumulation; the pass splits of
// the multi-input kernels with distinct data per input, in every addressing
// form; and calls with nothing to do.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "affine_model.h"
#include "gf16/gf16_kernels.h"

namespace {

using affinetest::Bytes;
using affinetest::Member;
using gf16test::AlignedBuffer;

// Ties one method's kernels to the model of its layout, so that the same test body can drive all
// six. The member supplies the block length, the interleave width and the byte places used to
// build inputs and read results; paired with another method's kernels it would make the tests
// compare against the wrong layout.
struct Kernels {
  const Member* member;
  void* (*init)(int);
  Galois16MulFunc mul, muladd;
  Galois16MulPfFunc muladdPrefetch;  // null: the method has none
  Galois16MulMultiFunc multi;
  Galois16MulStridePfFunc stridepf;
  Galois16MulPackedFunc packed;
  Galois16MulPackPfFunc packpf;
};

// The affine and affine2x rows of one instruction set share an init function, and the 512-bit rows
// take the AVX2 one, so a change to a table's format has to suit the kernels of both families and
// both widths.
const Kernels kKernels[] = {
    {&affinetest::kAffineGfni, gf16_affine_init_gfni, gf16_affine_mul_gfni, gf16_affine_muladd_gfni,
     gf16_affine_muladd_prefetch_gfni, gf16_affine_muladd_multi_gfni, gf16_affine_muladd_multi_stridepf_gfni,
     gf16_affine_muladd_multi_packed_gfni, gf16_affine_muladd_multi_packpf_gfni},
    {&affinetest::kAffineAvx2, gf16_affine_init_avx2, gf16_affine_mul_avx2, gf16_affine_muladd_avx2,
     gf16_affine_muladd_prefetch_avx2, gf16_affine_muladd_multi_avx2, gf16_affine_muladd_multi_stridepf_avx2,
     gf16_affine_muladd_multi_packed_avx2, gf16_affine_muladd_multi_packpf_avx2},
    {&affinetest::kAffine2xGfni, gf16_affine_init_gfni, gf16_affine2x_mul_gfni, gf16_affine2x_muladd_gfni, nullptr,
     gf16_affine2x_muladd_multi_gfni, gf16_affine2x_muladd_multi_stridepf_gfni, gf16_affine2x_muladd_multi_packed_gfni,
     gf16_affine2x_muladd_multi_packpf_gfni},
    {&affinetest::kAffine2xAvx2, gf16_affine_init_avx2, gf16_affine2x_mul_avx2, gf16_affine2x_muladd_avx2, nullptr,
     gf16_affine2x_muladd_multi_avx2, gf16_affine2x_muladd_multi_stridepf_avx2, gf16_affine2x_muladd_multi_packed_avx2,
     gf16_affine2x_muladd_multi_packpf_avx2},
    {&affinetest::kAffineAvx512, gf16_affine_init_avx2, gf16_affine_mul_avx512, gf16_affine_muladd_avx512,
     gf16_affine_muladd_prefetch_avx512, gf16_affine_muladd_multi_avx512, gf16_affine_muladd_multi_stridepf_avx512,
     gf16_affine_muladd_multi_packed_avx512, gf16_affine_muladd_multi_packpf_avx512},
    {&affinetest::kAffine2xAvx512, gf16_affine_init_avx2, gf16_affine2x_mul_avx512, gf16_affine2x_muladd_avx512,
     nullptr, gf16_affine2x_muladd_multi_avx512, gf16_affine2x_muladd_multi_stridepf_avx512,
     gf16_affine2x_muladd_multi_packed_avx512, gf16_affine2x_muladd_multi_packpf_avx512},
};

struct FreeTable {
  void operator()(void* p) const { std::free(p); }
};

Bytes randomBytes(size_t len, std::mt19937& rng) {
  Bytes b(len);
  gf16test::fillRandom(b.data(), len, rng);
  return b;
}

// acc ^= coef * plain, word by word.
void referenceMulAdd(Bytes& acc, const Bytes& plain, uint16_t coef) {
  const gf16ref::Multiplier m(coef);
  // A trailing odd byte of plain is left out, and acc must be at least as long as plain. Words are
  // low byte first: a product of 0x1234 XORs 0x34 into byte 2w and 0x12 into byte 2w + 1.
  for (size_t w = 0; w < plain.size() / 2; ++w) {
    const uint16_t v = m(affinetest::word(plain.data(), w));
    acc[2 * w] ^= static_cast<uint8_t>(v);
    acc[2 * w + 1] ^= static_cast<uint8_t>(v >> 8);
  }
}

// Gives 84 coefficients: 8 fixed ones, 4 * 15 with a single nonzero nibble, and 16 random ones
// that advance rng and so shift the data drawn after the call.
std::vector<uint16_t> coefficientCases(std::mt19937& rng) {
  std::vector<uint16_t> coefs = {0, 1, 2, 3, 0x8000, 0x100B, 0xFFFF, 0x1234};
  // The table has one slot per nibble position and value, and a coefficient's matrices are the XOR
  // of four slots. With a single nonzero nibble, such as v = 5 at p = 2 giving 0x0500, a wrong
  // product points at one slot besides those of nibble 0.
  for (int p = 0; p < 4; ++p)
    for (unsigned v = 1; v < 16; ++v) coefs.push_back(static_cast<uint16_t>(v << (4 * p)));
  for (int i = 0; i < 16; ++i) coefs.push_back(static_cast<uint16_t>(rng()));
  return coefs;
}

TEST(AffineKernels, SingleRegionProductsForTheCoefficientTable) {
  SKIP_WITHOUT_GFNI();
  std::mt19937 rng(1);
  for (const Kernels& k : kKernels) {
    if (!affinetest::runsHere(*k.member)) continue;
    SCOPED_TRACE(k.member->name);
    std::unique_ptr<void, FreeTable> table(k.init(0x1100B));
    for (size_t blocks : {1, 3, 8}) {
      // Whole blocks are needed here: toPlain converts len / block blocks and would leave a
      // partial last one as zeros.
      const size_t len = blocks * k.member->block;
      for (uint16_t coef : coefficientCases(rng)) {
        SCOPED_TRACE(testing::Message() << "coefficient " << coef << ", " << blocks << " blocks");
        const Bytes plain = randomBytes(len, rng), start = randomBytes(len, rng);
        // The same reference routine serves both checks: from zero it leaves the bare product,
        // from the random start the accumulated sum.
        Bytes product(len, 0), sum = start;
        referenceMulAdd(product, plain, coef);
        referenceMulAdd(sum, plain, coef);
        const Bytes laid = affinetest::toLayout(*k.member, plain.data(), len);
        const Bytes laidStart = affinetest::toLayout(*k.member, start.data(), len);
        AlignedBuffer src(len), dst(len);

        std::memcpy(src.get(), laid.data(), len);
        // The fill is nonzero so that a mul which added to the destination instead of overwriting
        // it would give a wrong product.
        std::memset(dst.get(), 0xA5, len);
        k.mul(table.get(), dst.get(), src.get(), len, coef, nullptr);
        EXPECT_EQ(affinetest::toPlain(*k.member, dst.get(), len), product) << "mul";
        // In place, as the matrix inverter scales its rows.
        k.mul(table.get(), src.get(), src.get(), len, coef, nullptr);
        EXPECT_EQ(affinetest::toPlain(*k.member, src.get(), len), product) << "mul in place";

        // The in-place call has replaced the source with its product, so the source is loaded
        // again before the accumulating kernels run.
        std::memcpy(src.get(), laid.data(), len);
        std::memcpy(dst.get(), laidStart.data(), len);
        k.muladd(table.get(), dst.get(), src.get(), len, coef, nullptr);
        EXPECT_EQ(affinetest::toPlain(*k.member, dst.get(), len), sum) << "muladd";
        if (k.muladdPrefetch) {
          AlignedBuffer ahead(len);
          std::memcpy(dst.get(), laidStart.data(), len);
          k.muladdPrefetch(table.get(), dst.get(), src.get(), len, coef, nullptr, ahead.get());
          EXPECT_EQ(affinetest::toPlain(*k.member, dst.get(), len), sum) << "muladd_prefetch";
        }
      }
    }
  }
}

// One multi-input case: `regions` inputs of `blocks` blocks, with packRegions
// inputs in the packed chunk group. Passes take 3, 6 or 12 inputs by member:
// the cases cover one pass, full passes only, a short last pass, and a
// packed last group wider than the inputs it holds.
struct MultiCase {
  unsigned regions, packRegions;
  size_t blocks;
};

// For example, {7, 9, 2} makes a three-input method run passes of 3, 3 and 1, the last from a
// packed group still three inputs wide; a six-input method runs 6 and 1, and a twelve-input method
// one pass of 7 from a group of nine.
const MultiCase kMultiCases[] = {
    {1, 1, 3},   {2, 2, 1},   {3, 3, 5},   {3, 4, 2},   {4, 4, 3},   {4, 6, 2},   {5, 5, 4},   {6, 6, 1},
    {6, 8, 3},   {7, 8, 3},   {7, 9, 2},   {13, 13, 3}, {13, 16, 5}, {2, 7, 6},   {1, 3, 2},   {5, 14, 2},
    {11, 11, 2}, {12, 12, 2}, {12, 14, 1}, {15, 20, 2}, {24, 24, 1}, {25, 25, 2}, {30, 30, 1},
};

TEST(AffineKernels, MultiInputPassesInEveryAddressingForm) {
  SKIP_WITHOUT_GFNI();
  std::mt19937 rng(2);
  for (const Kernels& k : kKernels) {
    const Member& m = *k.member;
    if (!affinetest::runsHere(m)) continue;
    std::unique_ptr<void, FreeTable> table(k.init(0x1100B));
    for (const MultiCase& c : kMultiCases) {
      SCOPED_TRACE(testing::Message() << m.name << ": " << c.regions << " of " << c.packRegions << " inputs, "
                                      << c.blocks << " blocks");
      const size_t len = c.blocks * m.block;
      std::vector<Bytes> plain;
      std::vector<uint16_t> coefs;
      // The inputs past regions get data and coefficients as well, so that a kernel which ran on
      // into them would disturb the result. Inputs 4, 14 and 24 take coefficient 0 and inputs 9,
      // 19 and 29 take 1, which puts both special values among random ones.
      for (unsigned j = 0; j < c.packRegions; ++j) {
        plain.push_back(randomBytes(len, rng));
        coefs.push_back(static_cast<uint16_t>(j % 5 == 4 ? j % 2 : rng()));
      }
      const Bytes start = randomBytes(len, rng);
      Bytes expected = start;
      for (unsigned j = 0; j < c.regions; ++j) referenceMulAdd(expected, plain[j], coefs[j]);
      const Bytes laidStart = affinetest::toLayout(m, start.data(), len);

      // Arrays with an offset of one block; the bytes around the range stay.
      const size_t offset = m.block;
      std::vector<AlignedBuffer> arrays;
      std::vector<const void*> pointers;
      AlignedBuffer strided(c.packRegions * len), packed(c.packRegions * len);
      for (unsigned j = 0; j < c.packRegions; ++j) {
        const Bytes laid = affinetest::toLayout(m, plain[j].data(), len);
        arrays.emplace_back(len + 2 * offset);
        std::memcpy(arrays.back().get() + offset, laid.data(), len);
        std::memcpy(strided.get() + j * len, laid.data(), len);
        // Slice and chunk are both len, which gives a single chunk group. With packRegions 4 and
        // interleave 3, inputs 0 to 2 alternate block by block and input 3 follows alone at 3 *
        // len.
        affinetest::packModel(m, packed.get(), plain[j].data(), len, len, c.packRegions, j, len, false, m.interleave);
      }
      // Collected once the vector has stopped growing, since emplace_back may move the buffers.
      // These are base addresses: the kernel applies offset to sources and destination alike.
      for (auto& a : arrays) pointers.push_back(a.get());

      AlignedBuffer dst(len + 2 * offset);
      std::memset(dst.get(), 0x5A, len + 2 * offset);
      std::memcpy(dst.get() + offset, laidStart.data(), len);
      k.multi(table.get(), c.regions, offset, dst.get(), pointers.data(), len, coefs.data(), nullptr);
      EXPECT_EQ(affinetest::toPlain(m, dst.get() + offset, len), expected) << "muladd_multi";
      for (size_t i = 0; i < offset; ++i) {
        ASSERT_EQ(dst.get()[i], 0x5A) << "before the range";
        ASSERT_EQ(dst.get()[offset + len + i], 0x5A) << "after the range";
      }

      AlignedBuffer out(len), ahead(2 * len);
      // The kernels below accumulate, so each call must start from the same destination or it
      // would add to the sum of the one before.
      auto reset = [&] { std::memcpy(out.get(), laidStart.data(), len); };
      reset();
      k.stridepf(table.get(), c.regions, len, out.get(), strided.get(), len, coefs.data(), nullptr, ahead.get());
      EXPECT_EQ(affinetest::toPlain(m, out.get(), len), expected) << "muladd_multi_stridepf";
      reset();
      // packRegions is passed beside regions because it sets the width of the last group: with {5,
      // 14, 2} a twelve-input method has to step twelve blocks between two blocks of one input,
      // though it uses five inputs.
      k.packed(table.get(), c.packRegions, c.regions, out.get(), packed.get(), len, coefs.data(), nullptr);
      EXPECT_EQ(affinetest::toPlain(m, out.get(), len), expected) << "muladd_multi_packed";
      for (const void* prefetchIn : {static_cast<const void*>(nullptr), static_cast<const void*>(ahead.get())}) {
        reset();
        k.packpf(table.get(), c.packRegions, c.regions, out.get(), packed.get(), len, coefs.data(), nullptr, prefetchIn,
                 ahead.get());
        EXPECT_EQ(affinetest::toPlain(m, out.get(), len), expected)
            << "muladd_multi_packpf, prefetchIn " << (prefetchIn ? "set" : "null");
      }
    }
  }
}

// len 0 and regions 0 return without touching memory: every pointer but the
// destination is null, and the destination keeps its bytes.
TEST(AffineKernels, NothingToDoTouchesNothing) {
  SKIP_WITHOUT_GFNI();
  for (const Kernels& k : kKernels) {
    if (!affinetest::runsHere(*k.member)) continue;
    SCOPED_TRACE(k.member->name);
    // 256 bytes is a whole number of blocks for each of the six methods, the largest block being
    // 128, so the calls with regions 0 get a length that is otherwise valid.
    AlignedBuffer dst(256);
    std::memset(dst.get(), 0x77, 256);
    const uint16_t coefs[6] = {1, 2, 3, 4, 5, 6};
    const void* const sources[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    k.mul(nullptr, dst.get(), nullptr, 0, 5, nullptr);
    k.muladd(nullptr, dst.get(), nullptr, 0, 5, nullptr);
    if (k.muladdPrefetch) k.muladdPrefetch(nullptr, dst.get(), nullptr, 0, 5, nullptr, nullptr);
    // With len 0 the array and the coefficients are real but the sources in the array are null.
    // With regions 0 the array and the coefficients are null too, so a kernel that read an entry
    // before testing the count would fault.
    k.multi(nullptr, 6, 0, dst.get(), sources, 0, coefs, nullptr);
    k.multi(nullptr, 0, 0, dst.get(), nullptr, 256, nullptr, nullptr);
    k.stridepf(nullptr, 6, 64, dst.get(), nullptr, 0, coefs, nullptr, nullptr);
    k.stridepf(nullptr, 0, 64, dst.get(), nullptr, 256, nullptr, nullptr, nullptr);
    k.packed(nullptr, 6, 6, dst.get(), nullptr, 0, coefs, nullptr);
    k.packed(nullptr, 6, 0, dst.get(), nullptr, 256, nullptr, nullptr);
    k.packpf(nullptr, 6, 6, dst.get(), nullptr, 0, coefs, nullptr, nullptr, nullptr);
    k.packpf(nullptr, 6, 0, dst.get(), nullptr, 256, nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(dst.get()[i], 0x77) << "byte " << i;
  }
}

}  // namespace
