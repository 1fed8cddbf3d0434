// Which add kernels each method's kernel table holds: the plain add of its
// vector width, and the packed pair that reads exactly the layout its packing
// writes (block size = the method's stride, interleave = its input grouping).
// The descriptions are checked for every method; the tables for every method
// a multiplier can be set up with here (see methodsSetUpHere).
#include <gtest/gtest.h>

#include <vector>

#include "gf16/add/gf_add.h"
#include "gf16/gf16mul.h"
#include "gf16/gf_add_generic.h"

namespace {

struct MethodAddRow {
  Galois16Methods method;
  size_t width;         // W of the plain and packed kernels; 0 for the portable ones
  size_t block;         // B of the packed pair
  unsigned interleave;  // I of the packed pair
  Galois16AddMultiFunc plain;
  Galois16AddPackedFunc packed;
  Galois16AddPackPfFunc packpf;
};

#define PAIR(layout) gf_add_multi_packed_##layout, gf_add_multi_packpf_##layout
const MethodAddRow kRows[] = {
    {GF16_LOOKUP, 0, 8, 1, gf_add_multi_generic, PAIR(generic)},
    {GF16_LOOKUP_SSE2, 0, 16, 1, gf_add_multi_generic, PAIR(generic)},
    {GF16_LOOKUP3, 0, 8, 1, gf_add_multi_generic, PAIR(lookup3)},
    {GF16_SHUFFLE_SSSE3, 16, 32, 1, gf_add_multi_sse2, PAIR(v2i1_sse2)},
    {GF16_SHUFFLE_AVX, 16, 32, 1, gf_add_multi_sse2, PAIR(v2i1_sse2)},
    {GF16_SHUFFLE_AVX2, 32, 64, 1, gf_add_multi_avx2, PAIR(v2i1_avx2)},
    {GF16_SHUFFLE_AVX512, 64, 128, 3, gf_add_multi_avx512, PAIR(v2i3_avx512)},
    {GF16_SHUFFLE_VBMI, 64, 128, 4, gf_add_multi_avx512, PAIR(v2i4_avx512)},
    {GF16_SHUFFLE2X_AVX2, 32, 32, 2, gf_add_multi_avx2, PAIR(v1i2_avx2)},
    {GF16_SHUFFLE2X_AVX512, 64, 64, 6, gf_add_multi_avx512, PAIR(v1i6_avx512)},
    {GF16_XOR_SSE2, 16, 256, 1, gf_add_multi_sse2, PAIR(v16i1_sse2)},
    {GF16_XOR_JIT_SSE2, 16, 256, 1, gf_add_multi_sse2, PAIR(v16i1_sse2)},
    {GF16_XOR_JIT_AVX2, 32, 512, 1, gf_add_multi_avx2, PAIR(v16i1_avx2)},
    {GF16_XOR_JIT_AVX512, 64, 1024, 6, gf_add_multi_avx512, PAIR(v16i6_avx512)},
    {GF16_AFFINE_GFNI, 16, 32, 3, gf_add_multi_sse2, PAIR(v2i3_sse2)},
    {GF16_AFFINE_AVX2, 32, 64, 3, gf_add_multi_avx2, PAIR(v2i3_avx2)},
    {GF16_AFFINE_AVX512, 64, 128, 6, gf_add_multi_avx512, PAIR(v2i6_avx512)},
    {GF16_AFFINE2X_GFNI, 16, 16, 6, gf_add_multi_sse2, PAIR(v1i6_sse2)},
    {GF16_AFFINE2X_AVX2, 32, 32, 6, gf_add_multi_avx2, PAIR(v1i6_avx2)},
    {GF16_AFFINE2X_AVX512, 64, 64, 12, gf_add_multi_avx512, PAIR(v1i12_avx512)},
};
#undef PAIR

TEST(MethodAddKernels, DescriptionsMatchTheLayoutTheirPairReads) {
  for (const MethodAddRow& row : kRows) {
    const Galois16MulInfo info = Galois16Mul::info(row.method);
    if (info.id != row.method) continue;  // described as another method in this build
    SCOPED_TRACE(Galois16MethodsText[row.method]);
    EXPECT_EQ(info.stride, row.block);
    EXPECT_EQ(info.idealInputMultiple, row.interleave);
    // The vector kernels load and store whole aligned vectors.
    EXPECT_GE(info.alignment, row.width);
  }
}

// Natively only the methods this processor runs are set up: a set-up does not
// look at the processor, and a table builder may use the method's
// instructions. In the emulated build every member runs on SIMDe, so every
// registered method is set up, those this processor lacks included, except
// the code generators, whose generated code this processor would have to run.
std::vector<Galois16Methods> methodsSetUpHere() {
#ifdef PAR2_EMULATED_BUILD
  return Galois16Mul::availableMethods(false);
#else
  return Galois16Mul::availableMethods(true);
#endif
}

#ifdef PAR2_EMULATED_BUILD
bool generatesCode(Galois16Methods method) {
  return method == GF16_XOR_JIT_SSE2 || method == GF16_XOR_JIT_AVX2 || method == GF16_XOR_JIT_AVX512;
}
#endif

TEST(MethodAddKernels, EveryMethodSetUpHereHoldsItsRow) {
  for (Galois16Methods method : methodsSetUpHere()) {
    SCOPED_TRACE(Galois16MethodsText[method]);
    const MethodAddRow* row = nullptr;
    for (const MethodAddRow& r : kRows)
      if (r.method == method) row = &r;
    ASSERT_NE(row, nullptr) << "an available method without an add row";
    Galois16Mul gf(method);
#ifdef PAR2_EMULATED_BUILD
    if (gf.info().id != method && generatesCode(method)) continue;
#endif
    ASSERT_EQ(gf.info().id, method);
    EXPECT_EQ(gf.add_multi, row->plain);
    EXPECT_EQ(gf.add_multi_packed, row->packed);
    EXPECT_EQ(gf.add_multi_packpf, row->packpf);
  }
}

}  // namespace
