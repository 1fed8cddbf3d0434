#include "gf16/recmatrix_row_order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gf16/gf16mul.h"
#include "gf16/gfmat_coeff.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// The missing inputs' block, one prepared row per exponent. Rows are held by
// pointer so that exchanging two rows costs nothing.
class MissingBlock {
 public:
  MissingBlock(const Galois16Mul& gf, void* mutScratch, const std::vector<unsigned>& missingInputs)
      : gf(gf), mutScratch(mutScratch), missingInputs(missingInputs) {
    const size_t stride = gf.info().stride;
    rowBytes = (missingInputs.size() * 2 + stride - 1) / stride * stride;
    for (unsigned input : missingInputs) inputLogs.push_back(gfmat_input_log(input));
  }

  bool allocate() {
    const size_t alignment = std::max<size_t>(gf.info().alignment, 8);
    void* p = nullptr;
    if (posix_memalign(&p, alignment, rowBytes * missingInputs.size()) != 0) return false;
    memory.reset(p);
    std::memset(p, 0, rowBytes * missingInputs.size());
    for (size_t i = 0; i < missingInputs.size(); i++) rows.push_back(static_cast<uint8_t*>(p) + i * rowBytes);
    return true;
  }

  // Row `row` becomes the coefficients of exponent `exponent`, reduced by the
  // pivots of the rows before `pivotsDone`.
  void build(unsigned row, uint16_t exponent, unsigned pivotsDone) {
    uint16_t* words = reinterpret_cast<uint16_t*>(rows[row]);
    std::memset(words, 0, rowBytes);
    for (size_t k = 0; k < inputLogs.size(); k++) words[k] = gfmat_coeff_from_log(inputLogs[k], exponent);
    gf.prepare(rows[row], rows[row], rowBytes);
    for (unsigned pivot = 0; pivot < pivotsDone; pivot++) eliminate(row, pivot, mutScratch);
  }

  uint16_t take(unsigned row, unsigned column) const { return gf.replace_word(rows[row], column, 0); }

  void normalise(unsigned row, uint16_t pivotValue) {
    gf.mul(rows[row], rows[row], rowBytes, gf16_recip[pivotValue], mutScratch);
  }

  // row -= row[pivot] x (normalised pivot row). Columns up to the pivot are
  // not needed any more and may be left with any value.
  void eliminate(unsigned row, unsigned pivot, void* threadScratch) const {
    const uint16_t factor = take(row, pivot);
    if (factor == 0) return;
    const size_t stride = gf.info().stride;
    const size_t offset = (static_cast<size_t>(pivot) + 1) * 2 / stride * stride;
    if (offset >= rowBytes) return;
    gf.mul_add(rows[row] + offset, rows[pivot] + offset, rowBytes - offset, factor, threadScratch);
  }

  void exchange(unsigned a, unsigned b) { std::swap(rows[a], rows[b]); }
  // Removes row `row`: the later rows move up and its storage becomes the last row.
  void rotateOut(unsigned row) { std::rotate(rows.begin() + row, rows.begin() + row + 1, rows.end()); }

 private:
  const Galois16Mul& gf;
  void* mutScratch;
  const std::vector<unsigned>& missingInputs;
  std::vector<uint16_t> inputLogs;
  size_t rowBytes = 0;
  std::unique_ptr<void, FreeDeleter> memory;
  std::vector<uint8_t*> rows;
};

struct EliminationStep {
  const MissingBlock* block;
  unsigned pivot;
};

// Rows of one step are independent of each other: they may run on several threads.
void eliminate_rows(void* context, unsigned first, unsigned last, void* mutScratch) {
  const EliminationStep& step = *static_cast<const EliminationStep*>(context);
  for (unsigned row = first; row < last; row++) step.block->eliminate(row, step.pivot, mutScratch);
}

}  // namespace

RecMatrixRowOrder recmatrix_order_rows(const Galois16Mul& gf, void* mutScratch, const RecMatrixRowRunner& runRows,
                                       const std::vector<unsigned>& missingInputs, std::vector<uint16_t>& recovery,
                                       unsigned& dropped) {
  const unsigned numRec = static_cast<unsigned>(missingInputs.size());
  dropped = 0;
  if (recovery.size() < numRec) return RecMatrixRowOrder::TooFewExponents;

  MissingBlock block(gf, mutScratch, missingInputs);
  if (!block.allocate()) return RecMatrixRowOrder::OutOfMemory;

  std::vector<uint16_t> rowExponent(recovery.begin(), recovery.begin() + numRec);
  std::vector<uint16_t> spares(recovery.begin() + numRec, recovery.end());
  size_t nextSpare = 0;
  for (unsigned row = 0; row < numRec; row++) block.build(row, rowExponent[row], 0);

  for (unsigned column = 0; column < numRec; column++) {
    for (;;) {
      unsigned found = column;
      uint16_t pivotValue = 0;
      for (; found < numRec; found++) {
        pivotValue = block.take(found, column);
        if (pivotValue != 0) break;
      }
      if (pivotValue != 0) {
        block.exchange(column, found);
        std::swap(rowExponent[column], rowExponent[found]);
        block.normalise(column, pivotValue);
        break;
      }
      // No row can serve this column: give up the exponent of this row.
      dropped++;
      rowExponent.erase(rowExponent.begin() + column);
      if (nextSpare == spares.size()) {
        recovery = rowExponent;
        std::sort(recovery.begin(), recovery.end());
        return RecMatrixRowOrder::TooFewExponents;
      }
      block.rotateOut(column);
      rowExponent.push_back(spares[nextSpare++]);
      block.build(numRec - 1, rowExponent.back(), column);
    }
    EliminationStep step{&block, column};
    runRows(column + 1, numRec, eliminate_rows, &step);
  }

  recovery = rowExponent;
  recovery.insert(recovery.end(), spares.begin() + nextSpare, spares.end());
  return RecMatrixRowOrder::Ordered;
}
