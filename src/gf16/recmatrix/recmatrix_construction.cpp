// Construction of the recovery matrix: the rows of the PAR 2.0 system of the
// missing inputs for the chosen exponents, in plain words, before the
// elimination. Rows of consecutive exponents come from the point multiply
// where the processor has one; the others are computed word by word.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "gf16/gf16_global.h"
#include "gf16/pmul/gf16pmul.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/recmatrix/gfmat_inv.h"

namespace {

// Tasks of the construction: bytes of a stripe's columns built by point
// multiplies down all rows, and words built directly.
constexpr size_t PMUL_SPAN_BYTES = 2048;
constexpr size_t DIRECT_TASK_WORDS = 1 << 16;

}  // namespace

void Galois16RecMatrix::Construct(const std::vector<bool>& inputValid, unsigned validCount,
                                  const std::vector<uint16_t>& recovery) {
  construct(
      [](size_t count, const std::function<void(size_t)>& task) {
        for (size_t i = 0; i < count; i++) task(i);
      },
      inputValid, validCount, recovery);
}

void Galois16RecMatrix::construct(const TaskRunner& runTasks, const std::vector<bool>& inputValid, unsigned validCount,
                                  const std::vector<uint16_t>& recovery) {
  unsigned firstRow = 0;
  if (recovery.at(0) == 0) {
    // exponent 0 gives the coefficient 1 for every input
    const size_t wordsPerStripe = stripeWidth / 2;
    for (unsigned s = 0; s < numStripes; s++) {
      uint16_t* words = reinterpret_cast<uint16_t*>(rowSegment(s, 0));
      std::fill(words, words + wordsPerStripe, uint16_t(1));
    }
    firstRow = 1;
  }
  if (firstRow >= numRec || recovery.size() <= firstRow) return;
  if (recovery.at(firstRow) == 1 && gf16pmul &&
      constructWithPointMultiply(runTasks, inputValid, validCount, recovery, firstRow))
    return;
  std::vector<unsigned> rows;
  for (unsigned r = firstRow; r < numRec; r++) rows.push_back(r);
  constructDirect(runTasks, inputValid, validCount, recovery, rows);
}

// Rows of consecutive exponents are derived from the row before: the row of
// exponent 1 holds each input's base value, and the point-wise product with it
// raises every exponent by one. The products work column by column, so each
// task takes one span of columns down all the rows.
bool Galois16RecMatrix::constructWithPointMultiply(const TaskRunner& runTasks, const std::vector<bool>& inputValid,
                                                   unsigned validCount, const std::vector<uint16_t>& recovery,
                                                   unsigned firstRow) {
  GF16_ASSERT(gf16pmul_blocklen % gf16pmul_alignment == 0);
  if (stripeWidth % gf16pmul_blocklen != 0 || reinterpret_cast<uintptr_t>(mat) % gf16pmul_alignment != 0) return false;

  std::vector<bool> runStart(numRec, false);
  std::vector<unsigned> runStarts(1, firstRow);
  runStart[firstRow] = true;
  const unsigned maxRunStarts = numRec / 2;
  for (unsigned r = firstRow + 1; r < numRec && runStarts.size() < maxRunStarts; r++) {
    if (recovery.at(r) != static_cast<uint16_t>(recovery.at(r - 1) + 1)) {
      runStart[r] = true;
      runStarts.push_back(r);
    }
  }
  if (runStarts.size() >= maxRunStarts) return false;

  constructDirect(runTasks, inputValid, validCount, recovery, runStarts);
  lastRun.pointMultiply = true;
  const size_t spanLen =
      std::min<size_t>(stripeWidth, std::max<size_t>(1, PMUL_SPAN_BYTES / gf16pmul_blocklen) * gf16pmul_blocklen);
  const size_t spansPerStripe = (stripeWidth + spanLen - 1) / spanLen;
  runTasks(numStripes * spansPerStripe, [&](size_t task) {
    const unsigned s = static_cast<unsigned>(task / spansPerStripe);
    const size_t offset = task % spansPerStripe * spanLen;
    const size_t len = std::min(spanLen, stripeWidth - offset);
    for (unsigned r = firstRow + 1; r < numRec; r++) {
      if (runStart[r]) continue;
      gf16pmul(rowSegment(s, r) + offset, rowSegment(s, firstRow) + offset, rowSegment(s, r - 1) + offset, len);
    }
  });
  return true;
}

// Every word of the given rows, a run of rows per task.
void Galois16RecMatrix::constructDirect(const TaskRunner& runTasks, const std::vector<bool>& inputValid,
                                        unsigned validCount, const std::vector<uint16_t>& recovery,
                                        const std::vector<unsigned>& rows) {
  // each input's log and the word of its column in row 0
  const size_t wordsPerStripe = stripeWidth / 2;
  std::vector<uint16_t> logs(inputValid.size());
  std::vector<size_t> columnWord(inputValid.size());
  unsigned validCol = 0;
  unsigned missingCol = 0;
  for (unsigned i = 0; i < inputValid.size(); i++) {
    const unsigned column = inputValid[i] ? validCol++ : validCount + missingCol++;
    logs[i] = gfmat_input_log(i);
    columnWord[i] = wordIndex(0, column);
  }
  GF16_ASSERT(validCol == validCount);
  std::vector<uint16_t> exponents;
  for (unsigned r : rows) exponents.push_back(recovery.at(r));

  const size_t rowsPerTask = std::max<size_t>(1, DIRECT_TASK_WORDS / std::max<size_t>(1, inputValid.size()));
  runTasks((rows.size() + rowsPerTask - 1) / rowsPerTask, [&](size_t task) {
    const size_t end = std::min(rows.size(), (task + 1) * rowsPerTask);
    for (size_t k = task * rowsPerTask; k < end; k++) {
      uint16_t* row = mat + rows[k] * wordsPerStripe;
      for (size_t i = 0; i < logs.size(); i++) row[columnWord[i]] = gfmat_coeff_from_log(logs[i], exponents[k]);
    }
  });
}
