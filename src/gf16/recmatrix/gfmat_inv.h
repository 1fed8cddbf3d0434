#ifndef PAR2_GF16_RECMATRIX_GFMAT_INV_H
#define PAR2_GF16_RECMATRIX_GFMAT_INV_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "gf16/gf16mul.h"

struct Galois16RecMatrixComputeState;
struct RecMatrixLookahead;

// Builds the PAR 2.0 Reed-Solomon system of the missing inputs and inverts it
// in place over GF(2^16), treating each matrix row as a region for the
// kernels of its own Galois16Mul.
//
// After a successful Compute, row r belongs to the r-th missing input (in
// input order); column j < validCount holds the coefficient of the j-th
// present input, column validCount + k that of the recovery block whose
// exponent is recovery[k]. The matrix is stored stripe-major: see wordIndex.
//
// One object serves one thread: its calls must not overlap. Compute starts
// and joins its own worker threads within the call; nothing of the object
// runs between calls. The GF(2^16) tables (gfmat_init) must exist before the
// first Compute.
class Galois16RecMatrix {
 public:
  // Overrides for the tests, so that every grouping, stripe split and worker
  // split can be reached with small matrices; 0 keeps the method's own value.
  // Read by Compute.
  struct Tuning {
    unsigned inputMultiple = 0;  // largest row sub-group N (1..6)
    size_t chunkSize = 0;        // stripe width target in bytes
    unsigned rowGroupSize = 0;   // rows per row group
  };
  // What the last Compute did, for the tests: how the row updates ran, and
  // whether rows came from the point multiply. Reset by every Compute.
  struct RunStats {
    unsigned callingThread = 0;  // update batches run on the calling thread (no workers)
    unsigned sharedBatches = 0;  // update batches whose tasks the workers shared
    bool pointMultiply = false;
  };

  // The result, owned by the object: after a successful Compute, `mat` holds
  // numRec rows of numStripes stripes of stripeWidth bytes each (see
  // wordIndex), valid until the next Compute or the destructor; callers read
  // it and never free it. Null after construction and after a failed Compute.
  uint16_t* mat;
  uint32_t numStripes;
  uint32_t stripeWidth;
  uint32_t numRec;
  // Threads the inversion may use (the hardware threads unless set before a
  // Compute); fewer than 10 missing inputs always run on the calling thread.
  uint32_t numThreads;
  // The multiply method: "Auto" until the first Compute stores the one it
  // chose; set before the first Compute to choose it; kept by later ones.
  Galois16Methods regionMethod;

  Tuning tuning;
  RunStats lastRun;

  // An empty inverter: no matrix, method "Auto", numThreads the hardware
  // threads (at least 1). No thread is started.
  Galois16RecMatrix();
  // Frees the matrix held, if any.
  ~Galois16RecMatrix();
  Galois16RecMatrix(const Galois16RecMatrix&) = delete;
  Galois16RecMatrix& operator=(const Galois16RecMatrix&) = delete;

  // Called with (done, total) on the thread that called Compute.
  typedef std::function<void(uint16_t done, uint16_t total)> ProgressFn;

  // Builds and inverts the system of the missing inputs, freeing the matrix
  // held before.
  // - inputValid: one flag per input in input order, true for a present one;
  //   1 to 32768 flags, at least one false. validCount: the number of true
  //   flags. recovery: the exponents of every recovery block at hand, in any
  //   order, at most 65535 of them. Outside these limits the process ends
  //   with a fatal assertion.
  // - true: `mat` holds the result and `recovery` the numRec exponents used,
  //   ascending, in column order. Among the exponents given, those kept are
  //   the first (in ascending order) that are independent of the ones kept
  //   before them, so the result is true whenever the recovery blocks can
  //   rebuild the missing inputs.
  // - false: `mat` is null. With fewer exponents than missing inputs
  //   `recovery` is left as it was; otherwise it holds the exponents not
  //   given up. The matrix memory or a working buffer that cannot be had
  //   also gives false; other allocation failures throw std::bad_alloc.
  // - progressCb, when set: every attempt starts with (0, total), so a
  //   further (0, total) means that an exponent was given up; (1, total)
  //   follows the construction and (total - 1, total) precedes the finish
  //   when the method prepares its rows; within an attempt `done` never
  //   falls. regionMethod and the point-multiply method are settled before
  //   the first call.
  bool Compute(const std::vector<bool>& inputValid, unsigned validCount, std::vector<uint16_t>& recovery,
               ProgressFn progressCb);
  // Fills the matrix that Compute allocated (numStripes, stripeWidth and
  // numRec describe it) with the system of the first numRec exponents of
  // `recovery`, row k for the k-th, in plain words; `recovery` holds at least
  // numRec exponents. Compute's own first step; it inverts nothing.
  void Construct(const std::vector<bool>& inputValid, unsigned validCount, const std::vector<uint16_t>& recovery);
  // The display name of the point-multiply method the construction uses:
  // "None" until the first Compute of the process has chosen it. A constant
  // text.
  const char* getPointMulMethodName() const;

  // Word number of row `row`, column `column` in `mat`, for the layout of the
  // last successful Compute.
  size_t wordIndex(unsigned row, unsigned column) const {
    const size_t wordsPerStripe = stripeWidth / 2;
    return wordsPerStripe * ((column / wordsPerStripe) * numRec + row) + (column % wordsPerStripe);
  }

 private:
  // Runs task(i) for every i below count, in any order and possibly on
  // several threads, and returns when all are done.
  typedef std::function<void(size_t count, const std::function<void(size_t task)>& task)> TaskRunner;

  void release();
  void planStripes(size_t rowBytes, size_t chunkSize, size_t stride);
  bool setUpState(Galois16RecMatrixComputeState& state) const;
  bool allocateMatrix(const TaskRunner& runTasks, size_t methodAlignment);
  bool solve(Galois16RecMatrixComputeState& state, const TaskRunner& runTasks, const std::vector<bool>& inputValid,
             std::vector<uint16_t>& recovery, const ProgressFn& progressCb);
  int eliminate(Galois16RecMatrixComputeState& state, const ProgressFn& progress, uint16_t progressOffset,
                uint16_t progressTotal);
  uint8_t* rowSegment(unsigned stripe, unsigned row) const {
    return reinterpret_cast<uint8_t*>(mat) + (static_cast<size_t>(stripe) * numRec + row) * stripeWidth;
  }
  void construct(const TaskRunner& runTasks, const std::vector<bool>& inputValid, unsigned validCount,
                 const std::vector<uint16_t>& recovery);
  bool constructWithPointMultiply(const TaskRunner& runTasks, const std::vector<bool>& inputValid, unsigned validCount,
                                  const std::vector<uint16_t>& recovery, unsigned firstRow);
  void constructDirect(const TaskRunner& runTasks, const std::vector<bool>& inputValid, unsigned validCount,
                       const std::vector<uint16_t>& recovery, const std::vector<unsigned>& rows);
  void forEachMatrixRange(const TaskRunner& runTasks, const std::function<void(uint8_t* begin, size_t len)>& work);
  void sortRecoveryColumns(unsigned validCount, std::vector<uint16_t>& recovery);

  template <unsigned rows>
  int processRows(Galois16RecMatrixComputeState& state, unsigned& rec, unsigned rowGroupSize,
                  const ProgressFn& progressCb, uint16_t progressOffset, uint16_t progressTotal);
  template <unsigned rows>
  int scaleRows(Galois16RecMatrixComputeState& state, unsigned rec, void* mutScratch);

  // Steps on the row group's pivot blocks, on one thread at a time.
  template <unsigned rows>
  int eliminateGroupPivots(Galois16RecMatrixComputeState& state, unsigned groupFirst, unsigned groupRows,
                           void* mutScratch, unsigned& subGroupsStarted);
  bool pivotRow(Galois16RecMatrixComputeState& state, unsigned row, void* mutScratch);
  uint16_t takeWord(unsigned row, unsigned column, const Galois16Mul& gf, uint16_t newWord) const;
  void eliminateWithRows(Galois16RecMatrixComputeState& state, unsigned target, unsigned firstSource, unsigned count,
                         void* mutScratch);
  void readGroupInverse(Galois16RecMatrixComputeState& state, unsigned groupFirst, unsigned groupRows);

  // The shared stages of a row group's elimination (see the implementation).
  unsigned transformRunRows(const Galois16RecMatrixComputeState& state, unsigned groupRows) const;
  size_t transformTasks(const Galois16RecMatrixComputeState& state, unsigned groupRows) const;
  void transformTask(Galois16RecMatrixComputeState& state, size_t task, unsigned groupFirst, unsigned groupRows,
                     unsigned subGroupRows, uint8_t* copy, void* mutScratch);
  void fanOutGroupTransform(const Galois16Mul& gf, void* mutScratch, const uint16_t* inverse, unsigned groupFirst,
                            unsigned groupRows, unsigned first, unsigned last, unsigned s, size_t offset, size_t len,
                            uint8_t* stripeCopy) const;
  void transformGroupRows(Galois16RecMatrixComputeState& state, unsigned groupFirst, unsigned groupRows,
                          unsigned subGroupRows, uint8_t* copy);
  void updateOtherRows(Galois16RecMatrixComputeState& state, unsigned groupFirst, unsigned groupRows,
                       unsigned subGroupRows, const uint8_t* copy, RecMatrixLookahead* next);
  void addRows(const Galois16Mul& gf, void* mutScratch, uint8_t* dst, const uint8_t* firstSource, size_t len,
               unsigned count, const uint16_t* coefs) const;
  void invertLoop(const Galois16Mul& gf, void* mutScratch, unsigned validCount, unsigned firstTarget, unsigned targets,
                  unsigned groupFirst, unsigned groupRows, unsigned subGroupRows, const uint8_t* groupRowsCopy,
                  uint16_t* coefs) const;
  void fanOutGroupRows(const Galois16Mul& gf, void* mutScratch, unsigned validCount, unsigned firstTarget,
                       unsigned targets, unsigned groupFirst, unsigned groupRows, const uint8_t* groupRowsCopy,
                       uint16_t* coefs) const;
  void applyRows(Galois16RecMatrixComputeState& state, size_t tasks,
                 const std::function<void(size_t task, unsigned slot, void* mutScratch)>& run);
  void shareTasks(Galois16RecMatrixComputeState& state, size_t tasks,
                  const std::function<void(size_t task, unsigned slot, void* mutScratch)>& run);
};

#endif
