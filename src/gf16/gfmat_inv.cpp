#include "gf16/gfmat_inv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <sys/mman.h>

#include "gf16/gf16_global.h"
#include "gf16/pmul/gf16pmul.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/recmatrix_row_order.h"
#include "gf16/recmatrix_state.h"

namespace {

using ProgressFn = std::function<void(uint16_t, uint16_t)>;

// Worker threads only pay off from this many missing inputs up.
constexpr unsigned MIN_ROWS_FOR_WORKERS = 10;
// One stripe of a row group should take about this many bytes, so that the
// rows being combined stay in cache.
constexpr size_t ROW_GROUP_BYTES = 524288;

// The target rows of one update task should take about this many bytes of a
// stripe, so that they stay in the core's own cache while the sources pass.
constexpr size_t TASK_ROW_BYTES = 131072;
// Coefficients one task may hold (words).
constexpr size_t MAX_TASK_COEFFS = 1 << 20;

constexpr size_t HUGE_PAGE = 2u << 20;

// Tasks of the work around the elimination: bytes of the matrix zeroed or
// converted, bytes of a stripe's columns built by point multiplies down all
// rows, and words built directly.
constexpr size_t RANGE_TASK_BYTES = 1 << 20;
constexpr size_t PMUL_SPAN_BYTES = 2048;
constexpr size_t DIRECT_TASK_WORDS = 1 << 16;

// Fewer rows of the row-order search are not worth a thread hand-over.
constexpr unsigned MIN_ROWS_PER_ROW_TASK = 16;

std::once_flag pmul_setup_once;

}  // namespace

Galois16RecMatrix::Galois16RecMatrix()
    : mat(nullptr),
      numStripes(0),
      stripeWidth(0),
      numRec(0),
      numThreads(std::max(1u, std::thread::hardware_concurrency())),
      regionMethod(GF16_AUTO) {}

Galois16RecMatrix::~Galois16RecMatrix() {
  release();
}

void Galois16RecMatrix::release() {
  std::free(mat);
  mat = nullptr;
}

const char* Galois16RecMatrix::getPointMulMethodName() const {
  return gf16pmul_methodName(gf16pmul_method);
}

// ---------------------------------------------------------------------------
// Driver

bool Galois16RecMatrix::Compute(const std::vector<bool>& inputValid, unsigned validCount,
                                std::vector<uint16_t>& recovery, ProgressFn progressCb) {
  lastRun = RunStats();
  numRec = static_cast<uint32_t>(inputValid.size() - validCount);
  GF16_ASSERT(validCount < inputValid.size());
  GF16_ASSERT(inputValid.size() <= 32768 && inputValid.size() > 0);
  GF16_ASSERT(recovery.size() <= 65535);
  // Too few exponents can solve nothing; the object is left empty.
  if (recovery.empty() || recovery.size() < numRec) {
    release();
    return false;
  }
  release();

  const unsigned numInputs = static_cast<unsigned>(inputValid.size());
  if (regionMethod == GF16_AUTO)
    regionMethod = Galois16Mul::default_method(static_cast<uint64_t>(numInputs) * 2, numRec, numRec, true);

  Galois16RecMatrixComputeState state;
  state.validCount = validCount;
  std::vector<unsigned> missingInputs;
  try {
    state.gf.reset(new Galois16Mul(regionMethod));
    for (unsigned i = 0; i < numInputs; i++)
      if (!inputValid[i]) missingInputs.push_back(i);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const Galois16Mul& gf = *state.gf;
  const Galois16MulInfo& info = gf.info();
  const size_t stride = info.stride;
  const size_t chunkSize = tuning.chunkSize ? tuning.chunkSize : info.idealChunkSize;
  const unsigned inputMultiple =
      std::max(1u, std::min(6u, tuning.inputMultiple ? tuning.inputMultiple : info.idealInputMultiple));

  // Stripes follow the method's chunk length: the nearest whole number of
  // chunks per row, at least one.
  const size_t rowBytes = static_cast<size_t>(numInputs) * 2;
  const size_t idealStripes = rowBytes + chunkSize / 2 >= chunkSize ? (rowBytes + chunkSize / 2) / chunkSize : 1;
  size_t width = (rowBytes + idealStripes - 1) / idealStripes;
  width = (width + stride - 1) / stride * stride;
  stripeWidth = static_cast<uint32_t>(width);
  numStripes = static_cast<uint32_t>((rowBytes + width - 1) / width);
  GF16_ASSERT(numStripes >= 1);

  const unsigned workerCount = numRec < MIN_ROWS_FOR_WORKERS ? 1 : std::max(1u, numThreads);
  // Not widened for more workers than stripes: the updates are shared in
  // runs of rows, and a wider group only lengthens the share of each group
  // that runs on one thread.
  size_t groupRows = ROW_GROUP_BYTES / stripeWidth;
  if (tuning.rowGroupSize) groupRows = tuning.rowGroupSize;
  const unsigned rowGroupSize =
      static_cast<unsigned>(std::min<size_t>(numRec, std::max<size_t>(groupRows, 2 * inputMultiple)));
  try {
    if (workerCount >= 2) {
      state.workers.reserve(workerCount);
      for (unsigned i = 0; i < workerCount; i++) state.workers.emplace_back(new GaussWorker(gf));
      state.mutScratch = state.workers[0]->mutScratch;
    } else {
      state.mutScratch = gf.mutScratch_alloc();
      state.ownsMutScratch = true;
    }
    // Runs of rows that stay in cache while a group's rows pass them, and
    // enough runs that every worker gets several.
    const size_t slots = std::max<size_t>(1, state.workers.size());
    size_t taskRows = std::max<size_t>(1, TASK_ROW_BYTES / stripeWidth);
    taskRows = std::min(taskRows, std::max<size_t>(1, (numRec + 4 * slots - 1) / (4 * slots)));
    taskRows = std::min(taskRows, std::max<size_t>(1, MAX_TASK_COEFFS / rowGroupSize));
    state.taskRows = static_cast<unsigned>(taskRows);
    state.coeffSlotWords = static_cast<unsigned>(taskRows * rowGroupSize);
    state.coeffs.reset(new uint16_t[slots * state.coeffSlotWords]());
    state.groupInverse.resize(static_cast<size_t>(rowGroupSize) * rowGroupSize);
    state.pivotSpans.reserve(numStripes);  // no allocation where a worker finds them
    void* copy = nullptr;
    const size_t copyBytes = static_cast<size_t>(rowGroupSize) * numStripes * stripeWidth;
    if (posix_memalign(&copy, std::max<size_t>(info.alignment, 8), state.workers.empty() ? copyBytes : 2 * copyBytes) !=
        0)
      return false;
    state.groupRowsCopy.reset(static_cast<uint8_t*>(copy));
    state.copies[0] = state.groupRowsCopy.get();
    state.copies[1] = state.workers.empty() ? nullptr : state.copies[0] + copyBytes;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (gf.mutScratch_needed()) {
    bool haveScratch = state.mutScratch != nullptr;
    for (const auto& worker : state.workers) haveScratch = haveScratch && worker->mutScratch;
    if (!haveScratch) return false;
  }
  // The work around the elimination (zeroing, construction, the layout
  // conversions) is shared by the workers too: on one thread it would take a
  // good part of a large inversion.
  const TaskRunner runTasks = [this, &state](size_t count, const std::function<void(size_t)>& task) {
    shareTasks(state, count, [&task](size_t i, unsigned, void*) { task(i); });
  };

  // Aligned for the point multiply too, so that the construction can always
  // use it; zeroed once, so that the extra words of the last stripe are defined.
  std::call_once(pmul_setup_once, setup_pmul);
  const size_t matBytes = static_cast<size_t>(numStripes) * stripeWidth * numRec;
  // A large matrix goes on huge pages where the system offers them: it is
  // swept many times over by all the threads.
  const bool huge = matBytes >= 2 * HUGE_PAGE;
  void* memory = nullptr;
  if (posix_memalign(&memory, std::max<size_t>({info.alignment, 8, gf16pmul_alignment, huge ? HUGE_PAGE : 0}),
                     matBytes) != 0)
    return false;
#ifdef MADV_HUGEPAGE
  if (huge) madvise(memory, matBytes / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);  // a hint only
#endif
  mat = static_cast<uint16_t*>(memory);
  forEachMatrixRange(runTasks, [](uint8_t* begin, size_t len) { std::memset(begin, 0, len); });

  const bool prepares = gf.prepare != &Galois16Mul::_prepare_none;
  std::sort(recovery.begin(), recovery.end());

  const uint16_t total = static_cast<uint16_t>(numRec + 1 + (prepares ? 2 : 0));
  const uint16_t progressOffset = prepares ? 2 : 1;

  // A zero pivot first asks for a row order whose leading minors are all
  // non-zero (exchanging rows, and dropping an exponent only when no row can
  // serve); the next attempt runs in that order. Should one still fail, the
  // failing exponent is dropped.
  bool orderPlanned = false;
  unsigned retriesToAnnounce = 0;
  bool firstAttempt = true;
  for (;;) {
    // Every attempt that follows a dropped exponent starts with (0, total);
    // one that follows an exchange alone just solves again.
    const bool announce = firstAttempt || retriesToAnnounce > 0;
    if (progressCb) {
      if (firstAttempt) progressCb(0, total);
      for (unsigned i = 0; i < retriesToAnnounce; i++) progressCb(0, total);
    }
    firstAttempt = false;
    retriesToAnnounce = 0;

    try {
      construct(runTasks, inputValid, validCount, recovery);
    } catch (const std::bad_alloc&) {
      release();
      return false;
    }
    if (prepares) {
      if (progressCb && announce) progressCb(1, total);
      forEachMatrixRange(runTasks, [&gf](uint8_t* begin, size_t len) { gf.prepare(begin, begin, len); });
    }

    int failedRow = -1;
    unsigned rec = 0;
    if (failedRow < 0 && inputMultiple >= 6 && numRec >= 6)
      failedRow = processRows<6>(state, rec, rowGroupSize, progressCb, progressOffset, total);
    if (failedRow < 0 && inputMultiple >= 5 && numRec >= 5)
      failedRow = processRows<5>(state, rec, rowGroupSize, progressCb, progressOffset, total);
    if (failedRow < 0 && inputMultiple >= 4 && numRec >= 4)
      failedRow = processRows<4>(state, rec, rowGroupSize, progressCb, progressOffset, total);
    if (failedRow < 0 && inputMultiple >= 3 && numRec >= 3)
      failedRow = processRows<3>(state, rec, rowGroupSize, progressCb, progressOffset, total);
    if (failedRow < 0 && inputMultiple >= 2 && numRec >= 2)
      failedRow = processRows<2>(state, rec, rowGroupSize, progressCb, progressOffset, total);
    if (failedRow < 0) failedRow = processRows<1>(state, rec, rowGroupSize, progressCb, progressOffset, total);
    if (failedRow < 0) break;

    if (!orderPlanned) {
      orderPlanned = true;
      unsigned dropped = 0;
      const RecMatrixRowRunner runRows = [&state](unsigned first, unsigned last, RecMatrixRowTask task, void* context) {
        gauss_run_rows(state, first, last, MIN_ROWS_PER_ROW_TASK, task, context);
      };
      const RecMatrixRowOrder planned =
          recmatrix_order_rows(gf, state.mutScratch, runRows, missingInputs, recovery, dropped);
      if (planned == RecMatrixRowOrder::Ordered) {
        retriesToAnnounce = dropped;
        continue;
      }
      // as without the exchange, the drop that leaves too few starts no attempt
      if (planned == RecMatrixRowOrder::TooFewExponents && progressCb) {
        for (unsigned i = 1; i < dropped; i++) progressCb(0, total);
      }
      release();
      return false;
    }
    recovery.erase(recovery.begin() + failedRow);
    if (recovery.size() < numRec) {
      release();
      return false;
    }
    retriesToAnnounce = 1;
  }

  if (prepares) {
    if (progressCb) progressCb(total - 1, total);
    forEachMatrixRange(runTasks, [&gf](uint8_t* begin, size_t len) { gf.finish(begin, len); });
  }
  recovery.resize(numRec);
  if (orderPlanned) sortRecoveryColumns(validCount, recovery);
  return true;
}

// Rows were exchanged: put the recovery columns back into ascending order of
// their exponents, so that the result reads as if no exchange had happened.
void Galois16RecMatrix::sortRecoveryColumns(unsigned validCount, std::vector<uint16_t>& recovery) {
  std::vector<unsigned> order(numRec);
  for (unsigned k = 0; k < numRec; k++) order[k] = k;
  std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return recovery[a] < recovery[b]; });
  std::vector<uint16_t> words(numRec);
  for (unsigned r = 0; r < numRec; r++) {
    for (unsigned k = 0; k < numRec; k++) words[k] = mat[wordIndex(r, validCount + k)];
    for (unsigned k = 0; k < numRec; k++) mat[wordIndex(r, validCount + k)] = words[order[k]];
  }
  std::vector<uint16_t> sorted(numRec);
  for (unsigned k = 0; k < numRec; k++) sorted[k] = recovery[order[k]];
  recovery = sorted;
}

// ---------------------------------------------------------------------------
// Construction

// Cuts the matrix into ranges of whole row segments, about a megabyte each.
void Galois16RecMatrix::forEachMatrixRange(const TaskRunner& runTasks,
                                           const std::function<void(uint8_t* begin, size_t len)>& work) {
  const size_t segments = static_cast<size_t>(numStripes) * numRec;
  const size_t perTask = std::max<size_t>(1, RANGE_TASK_BYTES / stripeWidth);
  uint8_t* const base = reinterpret_cast<uint8_t*>(mat);
  runTasks((segments + perTask - 1) / perTask, [&](size_t task) {
    const size_t first = task * perTask;
    const size_t count = std::min(perTask, segments - first);
    work(base + first * stripeWidth, count * stripeWidth);
  });
}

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
