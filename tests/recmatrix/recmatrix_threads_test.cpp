// Reduced multithreaded inversions, small enough for ThreadSanitizer: updates
// shared by the "gauss_worker" threads with many stripes and with one, one
// row group of all rows, and a restart after a zero pivot with the workers
// alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gf16/recmatrix/gfmat_inv.h"
#include "recmatrix_helpers.h"
#include "recmatrix_reference.h"

namespace {

rectest::Matrix invert(const rectest::Problem& p, unsigned threads, size_t chunkSize, unsigned rowGroupSize,
                       Galois16RecMatrix::RunStats* counts = nullptr) {
  Galois16RecMatrix m;
  m.numThreads = threads;
  m.tuning.chunkSize = chunkSize;
  m.tuning.rowGroupSize = rowGroupSize;
  std::vector<uint16_t> recovery = p.recovery;
  unsigned calls = 0;
  EXPECT_TRUE(m.Compute(p.inputValid, p.validCount, recovery, [&](uint16_t, uint16_t) { calls++; }));
  EXPECT_GT(calls, 0u);
  if (counts) *counts = m.lastRun;
  return m.mat ? rectest::readMatrix(m, static_cast<unsigned>(p.inputValid.size())) : rectest::Matrix();
}

}  // namespace

TEST(RecMatrixThreads, WorkersGiveTheSingleThreadResult) {
  ASSERT_TRUE(rectest::gfTablesReady());
  std::mt19937 rng(21);
  rectest::Problem p = rectest::randomProblem(rng, 260, 24, 24);
  while (!recref::inverse(p.inputValid, [&] {
    auto r = p.recovery;
    std::sort(r.begin(), r.end());
    return r;
  }()))
    p = rectest::randomProblem(rng, 260, 24, 24);

  const rectest::Matrix single = invert(p, 1, 0, 6);
  Galois16RecMatrix::RunStats counts;
  EXPECT_EQ(invert(p, 3, 64, 6, &counts), single);  // more stripes than workers
  EXPECT_GT(counts.sharedBatches, 0u);
  EXPECT_EQ(invert(p, 4, 0, 6, &counts), single);  // one stripe, runs of rows
  EXPECT_GT(counts.sharedBatches, 0u);
}

TEST(RecMatrixThreads, RestartAfterZeroPivotWithWorkers) {
  ASSERT_TRUE(rectest::gfTablesReady());
  // inputs 0 and 2 missing with exponents 1 and 21846: the second pivot is zero
  rectest::Problem p;
  p.inputValid.assign(60, true);
  for (unsigned i : {0u, 2u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u}) p.inputValid[i] = false;
  p.validCount = 48;
  p.recovery = {1, 21846};
  for (uint16_t e = 30000; p.recovery.size() < 12; e += 11) p.recovery.push_back(e);
  const auto expected = recref::inverse(p.inputValid, p.recovery);
  ASSERT_TRUE(expected);
  EXPECT_EQ(invert(p, 4, 0, 4), *expected);
}

// One row group of all 260 rows: no other rows, so the whole elimination is
// the group on its pivot blocks and the product that brings the rest of its
// rows level, over stripes cut by the pivot blocks at many offsets.
TEST(RecMatrixThreads, OneGroupOfAllRows) {
  ASSERT_TRUE(rectest::gfTablesReady());
  std::mt19937 rng(23);
  rectest::Problem p = rectest::randomProblem(rng, 300, 260, 260);
  auto sorted = [&] {
    auto r = p.recovery;
    std::sort(r.begin(), r.end());
    return r;
  };
  while (!recref::inverse(p.inputValid, sorted())) p = rectest::randomProblem(rng, 300, 260, 260);
  const auto expected = recref::inverse(p.inputValid, sorted());
  EXPECT_EQ(invert(p, 1, 0, 260), *expected);
  EXPECT_EQ(invert(p, 4, 256, 260), *expected);
}
