// Reduced multithreaded inversions, small enough for ThreadSanitizer: updates
// shared by the "gauss_worker" threads with many stripes and with one, one
// row group of all rows, and restarts after a zero pivot with the workers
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
  // inputs 0 and 2 missing with exponents 1 and 21846: the second pivot is
  // zero, and another row order solves the system
  rectest::Problem exchange;
  exchange.inputValid.assign(60, true);
  for (unsigned i : {0u, 2u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u}) exchange.inputValid[i] = false;
  exchange.validCount = 48;
  exchange.recovery = {1, 21846};
  for (uint16_t e = 30000; exchange.recovery.size() < 12; e += 11) exchange.recovery.push_back(e);
  ASSERT_TRUE(recref::inverse(exchange.inputValid, exchange.recovery));
  EXPECT_EQ(invert(exchange, 4, 0, 4), *recref::inverse(exchange.inputValid, exchange.recovery));

  // 40 missing inputs whose logs are 1 modulo 3: the row of 21846 is a
  // multiple of that of 1 and is given up for the spare, in a search whose
  // row updates the workers share
  rectest::Problem dependent;
  for (unsigned i = 0, missing = 0; missing < 40; i++) {
    const bool lost = recref::inputLog(i) % 3 == 1;
    dependent.inputValid.push_back(!lost);
    missing += lost;
  }
  dependent.inputValid.resize(dependent.inputValid.size() + 20, true);
  dependent.validCount = static_cast<unsigned>(dependent.inputValid.size()) - 40;
  for (uint16_t e = 1; e <= 20; e++) dependent.recovery.push_back(e);
  dependent.recovery.push_back(21846);
  for (uint16_t e = 30001; e <= 30020; e++) dependent.recovery.push_back(e);
  std::vector<uint16_t> kept = dependent.recovery;
  kept.erase(std::find(kept.begin(), kept.end(), uint16_t(21846)));
  ASSERT_TRUE(recref::inverse(dependent.inputValid, kept));
  EXPECT_EQ(invert(dependent, 4, 0, 8), *recref::inverse(dependent.inputValid, kept));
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
