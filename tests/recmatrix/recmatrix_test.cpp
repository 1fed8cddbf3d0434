#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gf16/gf16mul.h"
#include "gf16/recmatrix/gfmat_inv.h"
#include "recmatrix_helpers.h"
#include "recmatrix_reference.h"

using rectest::Matrix;
using rectest::Problem;

namespace {

struct Outcome {
  bool ok = false;
  Matrix matrix;
  std::vector<uint16_t> recovery;
  std::vector<std::pair<uint16_t, uint16_t>> progress;
  Galois16RecMatrix::RunStats counts;
};

Outcome solve(const Problem& p, unsigned threads, Galois16Methods method = GF16_AUTO,
              Galois16RecMatrix::Tuning tuning = {}) {
  Galois16RecMatrix m;
  m.numThreads = threads;
  m.regionMethod = method;
  m.tuning = tuning;
  Outcome out;
  out.recovery = p.recovery;
  out.ok = m.Compute(p.inputValid, p.validCount, out.recovery,
                     [&](uint16_t done, uint16_t total) { out.progress.emplace_back(done, total); });
  if (out.ok) {
    out.matrix = rectest::readMatrix(m, static_cast<unsigned>(p.inputValid.size()));
  } else {
    EXPECT_EQ(m.mat, nullptr) << "a failed Compute leaves no matrix";
  }
  out.counts = m.lastRun;
  return out;
}

// The exponents the inverter must keep when the lowest ones solve the system.
std::vector<uint16_t> lowest(std::vector<uint16_t> recovery, size_t count) {
  std::sort(recovery.begin(), recovery.end());
  recovery.resize(count);
  return recovery;
}

// A random problem whose lowest exponents solve it (nearly always the first draw).
Problem solvableProblem(std::mt19937& rng, unsigned inputs, unsigned missing, unsigned exponents) {
  for (;;) {
    Problem p = rectest::randomProblem(rng, inputs, missing, exponents);
    if (recref::inverse(p.inputValid, lowest(p.recovery, missing))) return p;
  }
}

// Methods the inverter may run with here. Its automatic choice never takes a
// code-generating one, but asked for by number they run too, each gauss
// worker with its own code page.
std::vector<Galois16Methods> inversionMethods() {
  return Galois16Mul::availableMethods(true);
}

class RecMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rectest::gfTablesReady()); }
};

}  // namespace

// Random missing sets and exponent sets against the reference inversion, on
// the calling thread and on workers.
TEST_F(RecMatrixTest, MatchesReferenceForRandomProblems) {
  struct Size {
    unsigned missing, present, spare;
  };
  const Size sizes[] = {{1, 0, 0},   {1, 5, 2},    {2, 3, 0},   {3, 1, 1},    {5, 7, 0},   {6, 0, 3},
                        {7, 9, 0},   {9, 4, 2},    {10, 0, 0},  {11, 13, 1},  {17, 40, 0}, {31, 5, 3},
                        {64, 64, 0}, {100, 37, 2}, {157, 3, 0}, {300, 211, 1}};
  std::mt19937 rng(1234);
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << "missing " << size.missing << " present " << size.present);
    const Problem p = solvableProblem(rng, size.missing + size.present, size.missing, size.missing + size.spare);
    const auto expected = recref::inverse(p.inputValid, lowest(p.recovery, size.missing));
    const Outcome single = solve(p, 1);
    ASSERT_TRUE(single.ok);
    EXPECT_EQ(single.recovery, lowest(p.recovery, size.missing));
    EXPECT_EQ(single.matrix, *expected);
    const Outcome threaded = solve(p, 6);
    ASSERT_TRUE(threaded.ok);
    EXPECT_EQ(threaded.matrix, single.matrix);
  }
}

// Every method the inverter can run with gives the same matrix; rows of
// consecutive exponents from 1 (or from 0 and 1) take the point-multiply
// construction where the processor has one.
TEST_F(RecMatrixTest, EveryMethodAndBothConstructionsMatchReference) {
  std::mt19937 rng(99);
  for (Galois16Methods method : inversionMethods()) {
    SCOPED_TRACE(Galois16MethodsText[method]);
    // a second run of exponents (from 40000) is built directly, then continued
    for (uint16_t first : {uint16_t(0), uint16_t(1), uint16_t(500)}) {
      SCOPED_TRACE(testing::Message() << "consecutive exponents from " << first);
      // 1536 inputs: a row of 3072 bytes suits every point-multiply block length
      Problem p = rectest::consecutiveProblem(rng, 1536, 23, first);
      for (unsigned k = 15; k < 23; k++) p.recovery[k] = static_cast<uint16_t>(40000 + k);
      const auto expected = recref::inverse(p.inputValid, p.recovery);
      ASSERT_TRUE(expected);
      Galois16RecMatrix m;
      m.regionMethod = method;
      std::vector<uint16_t> recovery = p.recovery;
      ASSERT_TRUE(m.Compute(p.inputValid, p.validCount, recovery, nullptr));
      EXPECT_EQ(rectest::readMatrix(m, 1536), *expected);
      const bool pointMultiplyAvailable = std::string(m.getPointMulMethodName()) != "None";
      EXPECT_EQ(m.lastRun.pointMultiply, pointMultiplyAvailable && first <= 1);
    }
    const Problem p = solvableProblem(rng, 700, 40, 45);
    const Outcome out = solve(p, 1, method);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.matrix, *recref::inverse(p.inputValid, lowest(p.recovery, 40)));
  }
}

// Forces each sub-group size N = 1..6, several row groups, several stripes
// (pivot columns inside one stripe and across two) and updates on the calling
// thread or shared by more or fewer workers than there are tasks, so that
// every path of the elimination runs here whatever the processor.
TEST_F(RecMatrixTest, EveryGroupingAndUpdateSplitMatchesReference) {
  enum Split { CallingThread, Shared };
  struct Case {
    unsigned threads;
    size_t chunkSize;
    Split split;
  };
  const Case splits[] = {{1, 0, CallingThread}, {3, 64, Shared}, {8, 0, Shared}, {5, 1024, Shared}};
  std::mt19937 rng(7);
  for (Galois16Methods method : {GF16_LOOKUP, Galois16Mul::default_method(4096, 0, 0, true)}) {
    for (unsigned n = 1; n <= 6; n++) {
      for (const Case& c : splits) {
        for (unsigned groupRows : {2 * n, 2 * n + 1, 0u}) {
          SCOPED_TRACE(testing::Message() << Galois16MethodsText[method] << " N " << n << " threads " << c.threads
                                          << " chunk " << c.chunkSize << " group " << groupRows);
          // at least 10 rows for workers; odd sizes leave rows for the smaller groupings
          const unsigned missing = 4 * n + 10 + groupRows % 3;
          const Problem p = solvableProblem(rng, missing + 150, missing, missing + 1);
          Galois16RecMatrix::Tuning tuning;
          tuning.inputMultiple = n;
          tuning.chunkSize = c.chunkSize;
          tuning.rowGroupSize = groupRows;
          const Outcome out = solve(p, c.threads, method, tuning);
          ASSERT_TRUE(out.ok);
          EXPECT_EQ(out.matrix, *recref::inverse(p.inputValid, lowest(p.recovery, missing)));
          const unsigned ran[] = {out.counts.callingThread, out.counts.sharedBatches};
          EXPECT_GT(ran[c.split], 0u) << "the forced way of updating rows did not run";
        }
      }
    }
  }
}

// Inputs 0 and 2 have logs 1 and 4; exponents 1 and 21846 differ by a third
// of the group order, so both rows are the same up to a cube root of unity.
TEST_F(RecMatrixTest, SingularSystemFailsAndBadBlockIsDropped) {
  Problem p;
  p.inputValid = {false, true, false, true};
  p.validCount = 2;

  p.recovery = {21846, 1};
  Outcome out = solve(p, 1);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.recovery, (std::vector<uint16_t>{1}));

  p.recovery = {40000, 21846, 1};
  out = solve(p, 1);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.recovery, (std::vector<uint16_t>{1, 40000}));
  EXPECT_EQ(out.matrix, *recref::inverse(p.inputValid, {1, 40000}));
  const auto starts = std::count_if(out.progress.begin(), out.progress.end(),
                                    [](const std::pair<uint16_t, uint16_t>& c) { return c.first == 0; });
  EXPECT_EQ(starts, 2) << "the dropped block shows as a second attempt";
}

// Missing inputs 0, 2 and 5 with exponents 1, 21846, 30000: the leading 2x2
// minor is zero but the system is solvable. Exchanging rows solves it without
// giving up an exponent, with or without spares, and quietly.
TEST_F(RecMatrixTest, ZeroLeadingMinorIsSolvedByRowExchange) {
  Problem p;
  p.inputValid = {false, true, false, true, true, false, true};
  p.validCount = 4;
  const std::vector<uint16_t> kept = {1, 21846, 30000};
  const auto expected = recref::inverse(p.inputValid, kept);
  ASSERT_TRUE(expected);
  ASSERT_FALSE(recref::inverse({false, true, false}, {1, 21846})) << "fixture: the leading minor must be zero";

  for (const std::vector<uint16_t>& given : {kept, std::vector<uint16_t>{30000, 1, 40000, 21846}}) {
    for (unsigned threads : {1u, 4u}) {
      p.recovery = given;
      const Outcome out = solve(p, threads);
      ASSERT_TRUE(out.ok);
      EXPECT_EQ(out.recovery, kept);
      EXPECT_EQ(out.matrix, *expected);
      const auto starts = std::count_if(out.progress.begin(), out.progress.end(),
                                        [](const std::pair<uint16_t, uint16_t>& c) { return c.first == 0; });
      EXPECT_EQ(starts, 1) << "no block was dropped";
    }
  }
}

// A zero leading minor deep inside a larger system, in a later row group and
// across stripes. Exponents 255t make a coefficient depend only on the input's
// log modulo 257; the inputs of logs 1 and 772 (= 1 + 3 x 257) then agree on
// the first 40 rows, so the 40th pivot is zero while the whole system, with
// its further rows, is solvable without a spare.
TEST_F(RecMatrixTest, RowExchangeDeepInsideLargeSystem) {
  unsigned twin = 0;
  while (recref::inputLog(twin) != 772) twin++;
  const unsigned inputs = twin + 40;
  Problem p;
  p.inputValid.assign(inputs, true);
  for (unsigned i = 0; i < 39; i++) p.inputValid[i] = false;
  p.inputValid[twin] = false;
  for (unsigned i = twin + 1; i <= twin + 20; i++) p.inputValid[i] = false;
  p.validCount = inputs - 60;
  for (unsigned t = 0; t < 40; t++) p.recovery.push_back(static_cast<uint16_t>(255 * t));
  for (unsigned t = 0; t < 20; t++) p.recovery.push_back(static_cast<uint16_t>(20011 + 7 * t));
  std::vector<bool> leading(p.inputValid.begin(), p.inputValid.begin() + twin + 1);
  ASSERT_FALSE(recref::inverse(leading, {p.recovery.begin(), p.recovery.begin() + 40}))
      << "fixture: the leading 40 x 40 minor must be zero";
  const auto expected = recref::inverse(p.inputValid, p.recovery);
  ASSERT_TRUE(expected);

  // the zero pivot last in a group of 8, first in a group of 13, inside one of
  // 16, and inside the one group of all rows
  for (unsigned groupRows : {8u, 13u, 16u, 0u}) {
    Galois16RecMatrix::Tuning tuning;
    tuning.rowGroupSize = groupRows;
    tuning.chunkSize = 128;
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << "group " << groupRows << " threads " << threads);
      const Outcome out = solve(p, threads, GF16_AUTO, tuning);
      ASSERT_TRUE(out.ok);
      EXPECT_EQ(out.recovery, p.recovery);
      EXPECT_EQ(out.matrix, *expected);
    }
  }
}

// Missing inputs whose logs are all 1 modulo 3 make the rows of exponents e
// and e + 21845 proportional (a cube root of unity apart). With exponents
// 1..30, 21846 and 30001..30029 the row of 21846 (the 31st) is a multiple of
// the first: its pivot is zero inside a row group, no row order helps, and
// its exponent is given up for the spare. Where that row falls in a group,
// and how many threads share the work, changes nothing: the same exponent is
// dropped and the matrix is the inverse for the exponents kept.
TEST_F(RecMatrixTest, SingularRowInsideGroupDropsTheSameExponent) {
  Problem p;
  unsigned missing = 0;
  for (unsigned i = 0; missing < 60; i++) {
    const bool lost = recref::inputLog(i) % 3 == 1;
    p.inputValid.push_back(!lost);
    missing += lost;
  }
  for (unsigned i = 0; i < 50; i++) p.inputValid.push_back(true);
  p.validCount = static_cast<unsigned>(p.inputValid.size()) - 60;
  for (uint16_t e = 1; e <= 30; e++) p.recovery.push_back(e);
  p.recovery.push_back(21846);
  for (uint16_t e = 30001; e <= 30029; e++) p.recovery.push_back(e);
  p.recovery.push_back(40001);
  std::vector<uint16_t> kept = p.recovery;
  kept.erase(std::find(kept.begin(), kept.end(), uint16_t(21846)));
  const auto expected = recref::inverse(p.inputValid, kept);
  ASSERT_TRUE(expected);

  for (unsigned groupRows : {8u, 13u, 16u, 0u}) {
    Galois16RecMatrix::Tuning tuning;
    tuning.rowGroupSize = groupRows;
    tuning.chunkSize = 128;
    std::vector<std::pair<uint16_t, uint16_t>> singleProgress;
    for (unsigned threads : {1u, 4u, 15u}) {
      SCOPED_TRACE(testing::Message() << "group " << groupRows << " threads " << threads);
      const Outcome out = solve(p, threads, GF16_AUTO, tuning);
      ASSERT_TRUE(out.ok);
      EXPECT_EQ(out.recovery, kept);
      EXPECT_EQ(out.matrix, *expected);
      if (threads == 1) singleProgress = out.progress;
      EXPECT_EQ(out.progress, singleProgress) << "the same calls up to the zero pivot and after it";
    }
  }
}

// The count of attempts a result shows (each begins with (0, total)), and
// whether done never falls within an attempt.
struct Attempts {
  unsigned starts = 0;
  bool monotone = true;
};

Attempts attempts(const std::vector<std::pair<uint16_t, uint16_t>>& progress) {
  Attempts a;
  uint16_t last = 0;
  for (const auto& call : progress) {
    if (call.first == 0) a.starts++;
    if (call.first != 0 && call.first < last) a.monotone = false;
    last = call.first;
  }
  return a;
}

// Exponents that are multiples of 65535/3, /5, /17 and /257 give rows that are
// equal up to a root of unity on missing inputs whose logs agree modulo 3, 5,
// 17 or 257, so such sets hold singular minors of every kind: a zero leading
// minor that another row order mends, a row dependent on those before it, and
// a row that only looks like the culprit. The inverter must succeed exactly
// when the exponents span the missing inputs (the reference's elimination),
// keep the first independent exponents in ascending order, drop the others
// (one retry each), and never let the progress fall within an attempt.
TEST_F(RecMatrixTest, SolvableExactlyWhenTheExponentsSpanTheMissingInputs) {
  struct Case {
    std::vector<unsigned> missing;  // of `inputs` inputs
    std::vector<uint16_t> exponents;
  };
  // inputs 0, 8 and 9 (logs 1, 16 and 19): one residue modulo 3, and two of
  // three alike modulo 5
  std::vector<Case> cases = {
      {{0, 8, 9}, {0, 13107, 21845, 30000}},  // 21845 is dependent on 0; 13107 is not
      {{0, 8, 9}, {0, 13107, 30000}},
      {{0, 8, 9}, {0, 21845, 43690, 13107}},  // two dependent rows before the one that helps
      {{0, 8, 9}, {0, 21845, 43690}},         // spans only one dimension: refused
  };
  // 300 inputs: several logs share each residue modulo 257 too
  const unsigned inputs = 300;
  const uint16_t roots[] = {21845, 13107, 3855, 255};
  std::mt19937 rng(2024);
  for (unsigned k = 0; k < 400; k++) {
    Case c;
    const uint16_t root = roots[k % 4];
    const unsigned modulus = 65535u / root;
    // now and then enough rows for the workers to share the search
    const unsigned m = k % 10 == 9 ? 12 + rng() % 30 : 2 + rng() % 7;
    // all the missing inputs, or all but one, whose logs share a residue
    // modulo 3, 5, 17 or 257, as far as there are such inputs
    const unsigned residue = recref::inputLog(rng() % inputs) % modulus;
    std::vector<unsigned> order(inputs);
    for (unsigned i = 0; i < inputs; i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<unsigned> alike, others;
    for (unsigned i : order) (recref::inputLog(i) % modulus == residue ? alike : others).push_back(i);
    const size_t fromAlike = std::min<size_t>(alike.size(), m - rng() % 2);
    c.missing.assign(alike.begin(), alike.begin() + fromAlike);
    c.missing.insert(c.missing.end(), others.begin(), others.begin() + (m - fromAlike));
    std::sort(c.missing.begin(), c.missing.end());
    // multiples of the root among a few ordinary exponents, 0 now and then
    const size_t count = m + rng() % 4;
    while (c.exponents.size() < count) {
      const unsigned kind = rng() % 8;
      const uint16_t e = kind < 5   ? static_cast<uint16_t>(root * (rng() % modulus))
                         : kind < 7 ? static_cast<uint16_t>(1 + rng() % 65534)
                                    : uint16_t(0);
      if (std::find(c.exponents.begin(), c.exponents.end(), e) == c.exponents.end()) c.exponents.push_back(e);
    }
    cases.push_back(c);
  }

  // whether the rows in ascending order of their exponents have a zero
  // leading minor, so that the inverter has to take them in another order
  const auto zeroLeadingMinor = [](const std::vector<bool>& inputValid, const std::vector<unsigned>& missing,
                                   const std::vector<uint16_t>& rows) {
    for (size_t k = 1; k < rows.size(); k++) {
      const std::vector<bool> leading(inputValid.begin(), inputValid.begin() + missing[k - 1] + 1);
      if (!recref::inverse(leading, {rows.begin(), rows.begin() + k})) return true;
    }
    return false;
  };
  unsigned solvable = 0, refused = 0, dropping = 0, exchanging = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    Problem p;
    p.inputValid.assign(inputs, true);
    for (unsigned input : c.missing) p.inputValid[input] = false;
    p.validCount = inputs - static_cast<unsigned>(c.missing.size());
    p.recovery = c.exponents;
    std::vector<uint16_t> sorted = c.exponents;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<uint16_t> kept = recref::independentExponents(p.inputValid, sorted);
    const bool spans = kept.size() == c.missing.size();
    // exponents passed over before the last one kept
    const size_t passedOver =
        spans ? std::find(sorted.begin(), sorted.end(), kept.back()) - sorted.begin() + 1 - kept.size() : 0;
    solvable += spans;
    refused += !spans;
    dropping += passedOver > 0;
    exchanging += spans && passedOver == 0 && zeroLeadingMinor(p.inputValid, c.missing, kept);
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << "case " << i << " threads " << threads);
      const Outcome out = solve(p, threads);
      ASSERT_EQ(out.ok, spans);
      const Attempts seen = attempts(out.progress);
      EXPECT_TRUE(seen.monotone) << "progress fell within an attempt";
      if (!spans) continue;
      EXPECT_EQ(out.recovery, kept);
      EXPECT_EQ(out.matrix, *recref::inverse(p.inputValid, kept));
      EXPECT_EQ(seen.starts, 1 + passedOver) << "one retry per exponent given up";
    }
  }
  // the draw holds every kind of case
  EXPECT_GT(solvable, 50u);
  EXPECT_GT(refused, 20u);
  EXPECT_GT(dropping, 20u);
  EXPECT_GT(exchanging, 3u);
}

// Every thread count gives the matrix of one thread: with several stripes and
// row groups, and with fewer rows than threads (so fewer tasks than workers).
TEST_F(RecMatrixTest, EveryThreadCountGivesTheSameMatrix) {
  struct Case {
    unsigned inputs, missing;
    size_t chunkSize;
    unsigned groupRows;
  };
  const Case cases[] = {{400, 37, 256, 6}, {400, 37, 0, 0}, {150, 11, 128, 4}, {60, 10, 0, 0}};
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    const Problem p = solvableProblem(rng, c.inputs, c.missing, c.missing);
    Galois16RecMatrix::Tuning tuning;
    tuning.chunkSize = c.chunkSize;
    tuning.rowGroupSize = c.groupRows;
    const Outcome single = solve(p, 1, GF16_AUTO, tuning);
    ASSERT_TRUE(single.ok);
    EXPECT_EQ(single.matrix, *recref::inverse(p.inputValid, lowest(p.recovery, c.missing)));
    for (unsigned threads : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 40u}) {
      SCOPED_TRACE(testing::Message() << c.missing << " missing, chunk " << c.chunkSize << ", group " << c.groupRows
                                      << ", threads " << threads);
      const Outcome out = solve(p, threads, GF16_AUTO, tuning);
      ASSERT_TRUE(out.ok);
      EXPECT_EQ(out.matrix, single.matrix);
    }
  }
}

// The extra words that fill the last stripe start as zero and every step is
// linear, so without an exponent 0 (whose row is all ones) they stay zero:
// nothing reads memory that was never written.
TEST_F(RecMatrixTest, ExtraWordsOfLastStripeStayZero) {
  std::mt19937 rng(17);
  Problem p = solvableProblem(rng, 301, 25, 25);
  std::replace(p.recovery.begin(), p.recovery.end(), uint16_t(0), uint16_t(65534));
  Galois16RecMatrix m;
  m.tuning.chunkSize = 128;
  m.numThreads = 4;
  std::vector<uint16_t> recovery = p.recovery;
  ASSERT_TRUE(m.Compute(p.inputValid, p.validCount, recovery, nullptr));
  const unsigned wordsPerRow = m.numStripes * m.stripeWidth / 2;
  ASSERT_GT(wordsPerRow, 301u) << "fixture: the last stripe must have extra words";
  for (unsigned r = 0; r < m.numRec; r++)
    for (unsigned c = 301; c < wordsPerRow; c++) ASSERT_EQ(m.mat[m.wordIndex(r, c)], 0) << "row " << r << " word " << c;
}

TEST_F(RecMatrixTest, TooFewOrNoExponentsFailAndLeaveObjectEmpty) {
  std::mt19937 rng(3);
  const Problem good = solvableProblem(rng, 20, 4, 4);
  Galois16RecMatrix m;
  std::vector<uint16_t> recovery = good.recovery;
  ASSERT_TRUE(m.Compute(good.inputValid, good.validCount, recovery, nullptr));
  ASSERT_NE(m.mat, nullptr);

  recovery = {1, 2, 3};
  EXPECT_FALSE(m.Compute(good.inputValid, good.validCount, recovery, nullptr));
  EXPECT_EQ(m.mat, nullptr);
  EXPECT_EQ(recovery, (std::vector<uint16_t>{1, 2, 3})) << "refused before touching the exponents";

  recovery.clear();
  EXPECT_FALSE(m.Compute(good.inputValid, good.validCount, recovery, nullptr));
  EXPECT_EQ(m.mat, nullptr);
}

TEST_F(RecMatrixTest, ProgressProtocol) {
  std::mt19937 rng(11);
  const Problem p = solvableProblem(rng, 400, 37, 37);
  Galois16Mul probe(Galois16Mul::default_method(800, 37, 37, true));
  const bool prepares = probe.prepare != &Galois16Mul::_prepare_none;
  Galois16RecMatrix::Tuning tuning;
  tuning.rowGroupSize = 5;
  const Outcome out = solve(p, 3, GF16_AUTO, tuning);
  ASSERT_TRUE(out.ok);
  const uint16_t total = static_cast<uint16_t>(37 + 1 + (prepares ? 2 : 0));
  ASSERT_GE(out.progress.size(), 3u);
  EXPECT_EQ(out.progress.front(), std::make_pair(uint16_t(0), total));
  for (size_t i = 0; i < out.progress.size(); i++) {
    EXPECT_EQ(out.progress[i].second, total);
    EXPECT_LE(out.progress[i].first, (prepares ? 2 : 1) + 37) << "solving ends at offset + rows";
    if (i > 0) {
      EXPECT_GE(out.progress[i].first, out.progress[i - 1].first) << "at call " << i;
    }
  }
  if (prepares) {
    EXPECT_EQ(out.progress[1], std::make_pair(uint16_t(1), total));
    EXPECT_EQ(out.progress.back(), std::make_pair(uint16_t(total - 1), total));
  }
  // the workers take the next row group on early; the calls stay those of one thread
  EXPECT_EQ(out.progress, solve(p, 1, GF16_AUTO, tuning).progress);

  // without a callback: no call, the same matrix
  Galois16RecMatrix m;
  m.tuning = tuning;
  std::vector<uint16_t> recovery = p.recovery;
  ASSERT_TRUE(m.Compute(p.inputValid, p.validCount, recovery, nullptr));
  EXPECT_EQ(rectest::readMatrix(m, 400), out.matrix);
}

TEST_F(RecMatrixTest, SecondComputeKeepsMethodAndReplacesMatrix) {
  std::mt19937 rng(12);
  Galois16RecMatrix m;
  m.regionMethod = GF16_LOOKUP;
  const Problem first = solvableProblem(rng, 30, 6, 6);
  std::vector<uint16_t> recovery = first.recovery;
  ASSERT_TRUE(m.Compute(first.inputValid, first.validCount, recovery, nullptr));
  const Problem second = solvableProblem(rng, 3000, 12, 14);
  recovery = second.recovery;
  ASSERT_TRUE(m.Compute(second.inputValid, second.validCount, recovery, nullptr));
  EXPECT_EQ(m.regionMethod, GF16_LOOKUP);
  EXPECT_EQ(m.numRec, 12u);
  EXPECT_EQ(rectest::readMatrix(m, 3000), *recref::inverse(second.inputValid, lowest(second.recovery, 12)));
}

TEST_F(RecMatrixTest, NineMissingInputsNeverUseWorkers) {
  std::mt19937 rng(13);
  const Problem p = solvableProblem(rng, 100, 9, 9);
  const Outcome out = solve(p, 16);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.counts.sharedBatches, 0u);
  const Problem ten = solvableProblem(rng, 100, 10, 10);
  EXPECT_GT(solve(ten, 16).counts.sharedBatches, 0u);
}

TEST_F(RecMatrixTest, LargestInputAndExponentCountsAreAccepted) {
  std::mt19937 rng(14);
  Problem p = rectest::randomProblem(rng, 32768, 3, 0);
  for (unsigned e = 0; e < 65535; e++) p.recovery.push_back(static_cast<uint16_t>(65534 - e));
  const Outcome out = solve(p, 2);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.recovery, (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(out.matrix, *recref::inverse(p.inputValid, {0, 1, 2}));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Memory that cannot be had: a false result and no matrix, in a child process
// whose address space is capped.
TEST_F(RecMatrixTest, AllocationFailureReturnsFalse) {
  struct Case {
    unsigned inputs, missing, rowGroupSize, threads;
  };
  // the matrix itself too large; then a matrix that fits with a working state
  // (one worker and its buffers per thread) that does not
  const Case cases[] = {{32768, 20000, 0, 1}, {20001, 20000, 20000, 1u << 22}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          rlimit limit{};
          limit.rlim_cur = limit.rlim_max = 1200ull << 20;
          setrlimit(RLIMIT_AS, &limit);
          std::vector<bool> inputValid(c.inputs, true);
          for (unsigned i = 0; i < c.missing; i++) inputValid[i] = false;
          std::vector<uint16_t> recovery;
          for (unsigned e = 0; e < c.missing; e++) recovery.push_back(static_cast<uint16_t>(e));
          Galois16RecMatrix m;
          m.numThreads = c.threads;
          m.tuning.rowGroupSize = c.rowGroupSize;
          const bool ok = m.Compute(inputValid, c.inputs - c.missing, recovery, nullptr);
          std::exit(!ok && m.mat == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}
#endif
