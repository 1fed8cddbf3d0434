#ifndef PAR2_GF16_GFMAT_INV_H
#define PAR2_GF16_GFMAT_INV_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "gf16/gf16mul.h"

struct Galois16RecMatrixComputeState;

// Builds the PAR 2.0 Reed-Solomon system of the missing inputs and inverts it
// in place over GF(2^16), treating each matrix row as a region for the
// kernels of its own Galois16Mul.
//
// After a successful Compute, row r belongs to the r-th missing input (in
// input order); column j < validCount holds the coefficient of the j-th
// present input, column validCount + k that of the recovery block whose
// exponent is recovery[k]. The matrix is stored stripe-major: see wordIndex.
class Galois16RecMatrix {
public:
  // Overrides for the tests, so that every grouping, stripe split and worker
  // split can be reached with small matrices; 0 keeps the method's own value.
  struct Tuning {
    unsigned inputMultiple = 0; // largest row sub-group N (1..6)
    size_t chunkSize = 0;       // stripe width target in bytes
    unsigned rowGroupSize = 0;  // rows per row group
  };
  // What the last Compute did, for the tests: how often each way of
  // updating target rows ran, and whether rows came from the point multiply.
  struct RunStats {
    unsigned callingThread = 0; // no workers
    unsigned byStripes = 0;     // one request per worker, whole stripes each
    unsigned byRowRuns = 0;     // fewer stripes than workers: runs of rows
    bool pointMultiply = false;
  };

  uint16_t* mat;
  uint32_t numStripes;
  uint32_t stripeWidth;
  uint32_t numRec;
  uint32_t numThreads;
  Galois16Methods regionMethod;

  Tuning tuning;
  RunStats lastRun;

  Galois16RecMatrix();
  ~Galois16RecMatrix();
  Galois16RecMatrix(const Galois16RecMatrix&) = delete;
  Galois16RecMatrix& operator=(const Galois16RecMatrix&) = delete;

  bool Compute(const std::vector<bool>& inputValid, unsigned validCount, std::vector<uint16_t>& recovery,
               std::function<void(uint16_t, uint16_t)> progressCb);
  void Construct(const std::vector<bool>& inputValid, unsigned validCount, const std::vector<uint16_t>& recovery);
  const char* getPointMulMethodName() const;

  // Word number of row `row`, column `column` in `mat`.
  size_t wordIndex(unsigned row, unsigned column) const {
    const size_t wordsPerStripe = stripeWidth / 2;
    return wordsPerStripe * ((column / wordsPerStripe) * numRec + row) + (column % wordsPerStripe);
  }

  // Row update of one batch; also run by the "gauss_worker" threads.
  template<unsigned rows>
  void invertLoop(unsigned stripeStart, unsigned stripeEnd, unsigned recFirst, unsigned recLast, unsigned rec,
                  unsigned recSrcCount, const uint16_t* coeffs, unsigned coeffWidth, void* const (&rowPtrs)[6],
                  const Galois16Mul& gf, void* mutScratch, const void* prefetch, unsigned prefetchDownscale);

private:
  void release();
  uint8_t* rowSegment(unsigned stripe, unsigned row) const {
    return reinterpret_cast<uint8_t*>(mat) + (static_cast<size_t>(stripe) * numRec + row) * stripeWidth;
  }
  bool constructWithPointMultiply(const std::vector<bool>& inputValid, unsigned validCount,
                                  const std::vector<uint16_t>& recovery, unsigned firstRow);
  void constructDirect(const std::vector<bool>& inputValid, unsigned validCount,
                       const std::vector<uint16_t>& recovery, unsigned firstRow, const std::vector<bool>* onlyRows);
  void sortRecoveryColumns(unsigned validCount, std::vector<uint16_t>& recovery);

  template<unsigned rows>
  int processRows(Galois16RecMatrixComputeState& state, unsigned& rec, unsigned rowGroupSize,
                  const std::function<void(uint16_t, uint16_t)>& progressCb, uint16_t progressOffset,
                  uint16_t progressTotal);
  template<unsigned rows>
  int scaleRows(Galois16RecMatrixComputeState& state, unsigned rec, unsigned recFirst, unsigned recLast);
  void fillCoeffs(Galois16RecMatrixComputeState& state, unsigned rows, unsigned recFirst, unsigned recLast,
                  unsigned rec, unsigned coeffWidth);
  template<unsigned rows>
  void applyRows(Galois16RecMatrixComputeState& state, unsigned rec, unsigned recSrcCount, unsigned recFirst,
                 unsigned recLast, unsigned coeffWidth, int prefetchRow);

  // scaleRows helpers: one step over every stripe
  bool pivotRow(Galois16RecMatrixComputeState& state, unsigned row);
  uint16_t takeWord(Galois16RecMatrixComputeState& state, unsigned row, unsigned column, uint16_t newWord);
  void eliminateWithRow(Galois16RecMatrixComputeState& state, unsigned target, unsigned source, int prefetchRow);
  void eliminateWithRows(Galois16RecMatrixComputeState& state, unsigned target, unsigned firstSource,
                         unsigned count, int prefetchRow);
};

#endif
