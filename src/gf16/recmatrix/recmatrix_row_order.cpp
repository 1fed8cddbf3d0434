#include "gf16/recmatrix/recmatrix_row_order.h"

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
// pointer so that giving one up costs nothing.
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
  // pivot rows before `pivotsDone`.
  void build(unsigned row, uint16_t exponent, const std::vector<unsigned>& pivotColumns, unsigned pivotsDone) {
    uint16_t* words = reinterpret_cast<uint16_t*>(rows[row]);
    std::memset(words, 0, rowBytes);
    for (size_t k = 0; k < inputLogs.size(); k++) words[k] = gfmat_coeff_from_log(inputLogs[k], exponent);
    gf.prepare(rows[row], rows[row], rowBytes);
    for (unsigned pivot = 0; pivot < pivotsDone; pivot++) eliminate(row, pivot, pivotColumns[pivot], mutScratch);
  }

  uint16_t take(unsigned row, unsigned column) const { return gf.replace_word(rows[row], column, 0); }
  uint16_t peek(unsigned row, unsigned column) const {
    const uint16_t word = gf.replace_word(rows[row], column, 0);
    gf.replace_word(rows[row], column, word);
    return word;
  }

  void normalise(unsigned row, uint16_t pivotValue) {
    gf.mul(rows[row], rows[row], rowBytes, gf16_recip[pivotValue], mutScratch);
  }

  // row -= row[column] x (pivot row, normalised on `column`). The pivot row is
  // zero in the free columns before its pivot column, so the update starts at
  // the pivot column's block; the words of columns already pivoted may be left
  // with any value, as nothing reads them again.
  void eliminate(unsigned row, unsigned pivot, unsigned column, void* threadScratch) const {
    const uint16_t factor = take(row, column);
    if (factor == 0) return;
    const size_t stride = gf.info().stride;
    const size_t offset = static_cast<size_t>(column) * 2 / stride * stride;
    gf.mul_add(rows[row] + offset, rows[pivot] + offset, rowBytes - offset, factor, threadScratch);
  }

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
  unsigned column;
};

// Rows of one step are independent of each other: they may run on several threads.
void eliminate_rows(void* context, unsigned first, unsigned last, void* mutScratch) {
  const EliminationStep& step = *static_cast<const EliminationStep*>(context);
  for (unsigned row = first; row < last; row++) step.block->eliminate(row, step.pivot, step.column, mutScratch);
}

// The first column still free in which the row is not zero, or none.
bool first_free_column(const MissingBlock& block, unsigned row, const std::vector<unsigned>& freeColumns, size_t& found,
                       uint16_t& value) {
  for (found = 0; found < freeColumns.size(); found++) {
    value = block.peek(row, freeColumns[found]);
    if (value != 0) return true;
  }
  return false;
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

  // Slot k holds the k-th candidate not yet given up; once its turn comes it
  // has been reduced by the rows kept before it, so it is zero exactly when
  // its exponent depends on theirs.
  std::vector<uint16_t> rowExponent(recovery.begin(), recovery.begin() + numRec);
  std::vector<uint16_t> spares(recovery.begin() + numRec, recovery.end());
  size_t nextSpare = 0;
  std::vector<unsigned> freeColumns(numRec);
  for (unsigned k = 0; k < numRec; k++) freeColumns[k] = k;
  std::vector<unsigned> pivotColumn(numRec);
  std::vector<unsigned> noColumns;
  for (unsigned row = 0; row < numRec; row++) block.build(row, rowExponent[row], noColumns, 0);

  for (unsigned row = 0; row < numRec; row++) {
    size_t found = 0;
    uint16_t pivotValue = 0;
    while (!first_free_column(block, row, freeColumns, found, pivotValue)) {
      // Dependent on the rows kept: give up this exponent for the next spare.
      dropped++;
      rowExponent.erase(rowExponent.begin() + row);
      if (nextSpare == spares.size()) {
        recovery = rowExponent;
        std::sort(recovery.begin(), recovery.end());
        return RecMatrixRowOrder::TooFewExponents;
      }
      block.rotateOut(row);
      rowExponent.push_back(spares[nextSpare++]);
      block.build(numRec - 1, rowExponent.back(), pivotColumn, row);
    }
    pivotColumn[row] = freeColumns[found];
    freeColumns.erase(freeColumns.begin() + static_cast<std::ptrdiff_t>(found));
    block.take(row, pivotColumn[row]);
    block.normalise(row, pivotValue);
    EliminationStep step{&block, row, pivotColumn[row]};
    runRows(row + 1, numRec, eliminate_rows, &step);
  }

  // Each kept row was reduced to start at its pivot column, the first free
  // one: in the order of those columns the leading minors of the kept rows
  // are all non-zero, which is what the elimination without row exchange needs.
  std::vector<uint16_t> ordered(numRec);
  for (unsigned row = 0; row < numRec; row++) ordered[pivotColumn[row]] = rowExponent[row];
  recovery = ordered;
  recovery.insert(recovery.end(), spares.begin() + static_cast<std::ptrdiff_t>(nextSpare), spares.end());
  return RecMatrixRowOrder::Ordered;
}
