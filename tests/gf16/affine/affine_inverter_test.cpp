// The recovery-matrix inverter on each affine method: it converts its matrix
// in place with the method's prepare and finish, reads and replaces single
// words with its accessor and eliminates with its single and multi-input
// kernels; the inverse must equal the reference one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "recmatrix/recmatrix_helpers.h"
#include "recmatrix/recmatrix_reference.h"
#include "affine_model.h"
#include "gf16/gf16mul.h"
#include "gf16/recmatrix/gfmat_inv.h"

namespace {

TEST(AffineInverter, InverseEqualsTheReference) {
  SKIP_WITHOUT_GFNI();
  ASSERT_TRUE(rectest::gfTablesReady());
  std::mt19937 rng(77);
  struct Size {
    unsigned inputs, missing, threads;
  };
  for (Galois16Methods method : {GF16_AFFINE_GFNI, GF16_AFFINE_AVX2, GF16_AFFINE_AVX512, GF16_AFFINE2X_GFNI,
                                 GF16_AFFINE2X_AVX2, GF16_AFFINE2X_AVX512})
    for (const Size& size : {Size{9, 1, 1}, Size{40, 13, 1}, Size{301, 29, 4}}) {
      if (!affinetest::runsHere(method)) continue;
      SCOPED_TRACE(testing::Message() << Galois16MethodsText[method] << ", " << size.missing << " of " << size.inputs
                                      << " missing, " << size.threads << " threads");
      for (;;) {
        const rectest::Problem p = rectest::randomProblem(rng, size.inputs, size.missing, size.missing);
        // The inverter keeps its recovery exponents in ascending order.
        std::vector<uint16_t> sorted = p.recovery;
        std::sort(sorted.begin(), sorted.end());
        const auto expected = recref::inverse(p.inputValid, sorted);
        if (!expected) continue;
        Galois16RecMatrix m;
        m.numThreads = size.threads;
        m.regionMethod = method;
        std::vector<uint16_t> recovery = p.recovery;
        ASSERT_TRUE(m.Compute(p.inputValid, p.validCount, recovery, nullptr));
        EXPECT_EQ(recovery, sorted);
        EXPECT_EQ(rectest::readMatrix(m, size.inputs), *expected);
        break;
      }
    }
}

}  // namespace
