// The driver of Galois16RecMatrix: the method, the stripes, the working state
// and its workers, the matrix memory, and the attempts of construction and
// elimination, with the choice of other rows after a zero pivot.
#include "gf16/recmatrix/gfmat_inv.h"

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
#include "gf16/recmatrix/recmatrix_row_order.h"
#include "gf16/recmatrix/recmatrix_state.h"

namespace {

using ProgressFn = Galois16RecMatrix::ProgressFn;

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
// converted.
constexpr size_t RANGE_TASK_BYTES = 1 << 20;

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

namespace {

// The progress calls of one Compute. Every attempt that follows a dropped
// exponent starts with (0, total), once per exponent dropped; within an
// attempt the figures never fall, so an attempt that follows an exchange of
// rows alone carries on from the highest figure shown.
class AttemptProgress {
 public:
  AttemptProgress(const ProgressFn& callback, uint16_t total) : callback(callback), total(total) {
    if (callback) shown = [this](uint16_t done, uint16_t all) { report(done, all); };
  }
  AttemptProgress(const AttemptProgress&) = delete;
  AttemptProgress& operator=(const AttemptProgress&) = delete;

  void announce(unsigned attempts) {
    if (!callback || attempts == 0) return;
    highest = 0;
    for (unsigned i = 0; i < attempts; i++) callback(0, total);
  }
  void report(uint16_t done) { report(done, total); }
  // What the elimination reports through; empty without a callback.
  const ProgressFn& solving() const { return shown; }

 private:
  void report(uint16_t done, uint16_t all) {
    if (!callback || done < highest) return;
    highest = done;
    callback(done, all);
  }

  const ProgressFn& callback;
  const uint16_t total;
  uint16_t highest = 0;
  ProgressFn shown;
};

}  // namespace

bool Galois16RecMatrix::Compute(const std::vector<bool>& inputValid, unsigned validCount,
                                std::vector<uint16_t>& recovery, ProgressFn progressCb) {
  lastRun = RunStats();
  numRec = static_cast<uint32_t>(inputValid.size() - validCount);
  GF16_ASSERT(validCount < inputValid.size());
  GF16_ASSERT(inputValid.size() <= 32768 && inputValid.size() > 0);
  GF16_ASSERT(recovery.size() <= 65535);
  // Too few exponents can solve nothing; the object is left empty.
  release();
  if (recovery.empty() || recovery.size() < numRec) return false;

  const unsigned numInputs = static_cast<unsigned>(inputValid.size());
  if (regionMethod == GF16_AUTO)
    regionMethod = Galois16Mul::default_method(static_cast<uint64_t>(numInputs) * 2, numRec, numRec, true);

  Galois16RecMatrixComputeState state;
  state.validCount = validCount;
  try {
    state.gf.reset(new Galois16Mul(regionMethod));
    for (unsigned i = 0; i < numInputs; i++)
      if (!inputValid[i]) state.missingInputs.push_back(i);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const Galois16MulInfo& info = state.gf->info();
  planStripes(static_cast<size_t>(numInputs) * 2, tuning.chunkSize ? tuning.chunkSize : info.idealChunkSize,
              info.stride);
  state.inputMultiple =
      std::max(1u, std::min(6u, tuning.inputMultiple ? tuning.inputMultiple : info.idealInputMultiple));
  if (!setUpState(state)) return false;

  // The work around the elimination (zeroing, construction, the layout
  // conversions) is shared by the workers too: on one thread it would take a
  // good part of a large inversion.
  const TaskRunner runTasks = [this, &state](size_t count, const std::function<void(size_t)>& task) {
    shareTasks(state, count, [&task](size_t i, unsigned, void*) { task(i); });
  };
  if (!allocateMatrix(runTasks, info.alignment)) return false;

  std::sort(recovery.begin(), recovery.end());
  if (solve(state, runTasks, inputValid, recovery, progressCb)) return true;
  release();
  return false;
}

// Stripes follow the method's chunk length: the nearest whole number of
// chunks per row, at least one.
void Galois16RecMatrix::planStripes(size_t rowBytes, size_t chunkSize, size_t stride) {
  const size_t idealStripes = rowBytes + chunkSize / 2 >= chunkSize ? (rowBytes + chunkSize / 2) / chunkSize : 1;
  size_t width = (rowBytes + idealStripes - 1) / idealStripes;
  width = (width + stride - 1) / stride * stride;
  stripeWidth = static_cast<uint32_t>(width);
  numStripes = static_cast<uint32_t>((rowBytes + width - 1) / width);
  GF16_ASSERT(numStripes >= 1);
}

// The row group, the workers with their mutable scratch, and the buffers of
// the elimination; false when any of them cannot be had.
bool Galois16RecMatrix::setUpState(Galois16RecMatrixComputeState& state) const {
  const Galois16Mul& gf = *state.gf;
  const unsigned workerCount = numRec < MIN_ROWS_FOR_WORKERS ? 1 : std::max(1u, numThreads);
  // Not widened for more workers than stripes: the updates are shared in
  // runs of rows, and a wider group only lengthens the share of each group
  // that runs on one thread.
  size_t groupRows = ROW_GROUP_BYTES / stripeWidth;
  if (tuning.rowGroupSize) groupRows = tuning.rowGroupSize;
  const unsigned rowGroupSize =
      static_cast<unsigned>(std::min<size_t>(numRec, std::max<size_t>(groupRows, 2 * state.inputMultiple)));
  state.rowGroupSize = rowGroupSize;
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
    if (posix_memalign(&copy, std::max<size_t>(gf.info().alignment, 8),
                       state.workers.empty() ? copyBytes : 2 * copyBytes) != 0)
      return false;
    state.groupRowsCopy.reset(static_cast<uint8_t*>(copy));
    state.copies[0] = state.groupRowsCopy.get();
    state.copies[1] = state.workers.empty() ? nullptr : state.copies[0] + copyBytes;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!gf.mutScratch_needed()) return true;
  bool haveScratch = state.mutScratch != nullptr;
  for (const auto& worker : state.workers) haveScratch = haveScratch && worker->mutScratch;
  return haveScratch;
}

// Aligned for the point multiply too, so that the construction can always
// use it; zeroed once, so that the extra words of the last stripe are defined.
bool Galois16RecMatrix::allocateMatrix(const TaskRunner& runTasks, size_t methodAlignment) {
  std::call_once(pmul_setup_once, setup_pmul);
  const size_t matBytes = static_cast<size_t>(numStripes) * stripeWidth * numRec;
  // A large matrix goes on huge pages where the system offers them: it is
  // swept many times over by all the threads.
  const bool huge = matBytes >= 2 * HUGE_PAGE;
  void* memory = nullptr;
  if (posix_memalign(&memory, std::max<size_t>({methodAlignment, 8, gf16pmul_alignment, huge ? HUGE_PAGE : 0}),
                     matBytes) != 0)
    return false;
#ifdef MADV_HUGEPAGE
  if (huge) madvise(memory, matBytes / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);  // a hint only
#endif
  mat = static_cast<uint16_t*>(memory);
  forEachMatrixRange(runTasks, [](uint8_t* begin, size_t len) { std::memset(begin, 0, len); });
  return true;
}

// Attempts until the matrix is inverted, with the first numRec exponents of
// the sorted `recovery` as its rows: true with the result in `mat` and those
// exponents first in `recovery`, in ascending order; false when the
// exponents left cannot solve the system.
//
// A zero pivot first asks for the rows to use and their order: the first
// exponents that are independent of each other, in an order whose leading
// minors are all non-zero (the others are dropped); the next attempt runs
// with those. Should one still fail, the failing exponent is dropped.
bool Galois16RecMatrix::solve(Galois16RecMatrixComputeState& state, const TaskRunner& runTasks,
                              const std::vector<bool>& inputValid, std::vector<uint16_t>& recovery,
                              const ProgressFn& progressCb) {
  const Galois16Mul& gf = *state.gf;
  const bool prepares = gf.prepare != &Galois16Mul::_prepare_none;
  const uint16_t total = static_cast<uint16_t>(numRec + 1 + (prepares ? 2 : 0));
  const uint16_t progressOffset = prepares ? 2 : 1;
  AttemptProgress progress(progressCb, total);
  progress.announce(1);
  bool orderPlanned = false;
  for (;;) {
    try {
      construct(runTasks, inputValid, state.validCount, recovery);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (prepares) {
      progress.report(1);
      forEachMatrixRange(runTasks, [&gf](uint8_t* begin, size_t len) { gf.prepare(begin, begin, len); });
    }
    const int failedRow = eliminate(state, progress.solving(), progressOffset, total);
    if (failedRow < 0) break;

    if (!orderPlanned) {
      orderPlanned = true;
      unsigned dropped = 0;
      const RecMatrixRowRunner runRows = [&state](unsigned first, unsigned last, RecMatrixRowTask task, void* context) {
        recmatrix_run_rows(state, first, last, MIN_ROWS_PER_ROW_TASK, task, context);
      };
      const RecMatrixRowOrder planned =
          recmatrix_order_rows(gf, state.mutScratch, runRows, state.missingInputs, recovery, dropped);
      if (planned == RecMatrixRowOrder::Ordered) {
        progress.announce(dropped);
        continue;
      }
      // the drop that leaves too few starts no attempt
      if (planned == RecMatrixRowOrder::TooFewExponents && dropped > 1) progress.announce(dropped - 1);
      return false;
    }
    recovery.erase(recovery.begin() + failedRow);
    if (recovery.size() < numRec) return false;
    progress.announce(1);
  }

  if (prepares) {
    progress.report(total - 1);
    forEachMatrixRange(runTasks, [&gf](uint8_t* begin, size_t len) { gf.finish(begin, len); });
  }
  recovery.resize(numRec);
  if (orderPlanned) sortRecoveryColumns(state.validCount, recovery);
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
