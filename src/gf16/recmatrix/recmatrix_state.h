// Working state of one Galois16RecMatrix::Compute call, shared by the
// elimination and its "gauss_worker" threads. Private to the inverter.
#ifndef PAR2_GF16_RECMATRIX_STATE_H
#define PAR2_GF16_RECMATRIX_STATE_H

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "gf16/gf16mul.h"
#include "gf16/recmatrix/gfmat_inv.h"
#include "gf16/recmatrix/recmatrix_row_order.h"
#include "common/message_thread.h"

// The loop every "gauss_worker" thread runs over its requests.
void gauss_worker_loop(ThreadMessageQueue<void*>& queue);

struct GaussWorker {
  const Galois16Mul* gf;
  std::unique_ptr<MessageThread> thread;
  void* mutScratch;

  explicit GaussWorker(const Galois16Mul& multiplier)
      : gf(&multiplier), thread(new MessageThread()), mutScratch(multiplier.mutScratch_alloc()) {
    thread->name = "gauss_worker";
    thread->lowPrio = false;
    thread->callback = gauss_worker_loop;
  }
  ~GaussWorker() {
    thread.reset();  // stops and joins a started thread
    gf->mutScratch_free(mutScratch);
  }
  GaussWorker(const GaussWorker&) = delete;
  GaussWorker& operator=(const GaussWorker&) = delete;
};

struct Galois16RecMatrixComputeState;

// Runs task over rows [first, last): on the calling thread without workers or
// for fewer than 2 x minRows rows, else split over the workers.
void recmatrix_run_rows(Galois16RecMatrixComputeState& state, unsigned first, unsigned last, unsigned minRows,
                        RecMatrixRowTask task, void* context);

// The bytes [offset, offset + len) of every row segment of one stripe.
struct RecMatrixRowSpan {
  unsigned stripe;
  size_t offset;
  size_t len;
};

// Lets threads wait until a number of events has happened.
class RecMatrixLatch {
 public:
  void reset(unsigned count) { left = count; }  // before any thread uses it
  void countDown() {
    std::lock_guard<std::mutex> lock(mutex);
    if (left > 0 && --left == 0) cond.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return left == 0; });
  }

 private:
  std::mutex mutex;
  std::condition_variable cond;
  unsigned left = 0;
};

// The next row group, taken on during the update of the rows by the current
// one: once the next group's rows are level with the current group, one
// worker eliminates the next group on its pivot blocks, and the last tasks of
// the update bring the rest of its rows level, into the other copy.
struct RecMatrixLookahead {
  unsigned first = 0, rows = 0;
  uint8_t* copy = nullptr;
  // the next group's pivot blocks, on the worker's mutable scratch: -1 or the
  // row whose pivot was zero, and the sub-groups started
  std::function<int(void* mutScratch, unsigned& subGroupsStarted)> eliminatePivots;
  RecMatrixLatch rowsLevel;
  RecMatrixLatch pivotsDone;
  int failedRow = -1;
  unsigned subGroupsStarted = 0;
};

struct Galois16RecMatrixComputeState {
  // Per thread slot (worker i, or the calling thread as slot 0 without
  // workers): coefficients of one task's target rows, taskRows x rowGroupSize.
  std::unique_ptr<uint16_t[]> coeffs;
  unsigned taskRows = 1;
  unsigned coeffSlotWords = 0;
  // The blocks of the current row group's pivot columns, on which the group
  // is eliminated first; then the group's inverse block (read from its pivot
  // columns, groupRows x groupRows) and the group's rows as that block makes
  // them, rowGroupSize rows per stripe in the matrix's layout, which every
  // other row is updated from: two copies with workers (one being read for
  // the current group while the next group is written into the other).
  std::vector<RecMatrixRowSpan> pivotSpans;
  std::vector<uint16_t> groupInverse;
  std::unique_ptr<uint8_t, void (*)(void*)> groupRowsCopy{nullptr, std::free};
  uint8_t* copies[2] = {nullptr, nullptr};
  std::unique_ptr<Galois16Mul> gf;
  void* mutScratch = nullptr;
  unsigned validCount = 0;
  std::vector<unsigned> missingInputs;  // input numbers, in row order of the result
  unsigned inputMultiple = 1;           // the largest sub-group N
  unsigned rowGroupSize = 0;
  std::vector<std::unique_ptr<GaussWorker>> workers;
  bool ownsMutScratch = false;

  Galois16RecMatrixComputeState() = default;
  Galois16RecMatrixComputeState(const Galois16RecMatrixComputeState&) = delete;
  Galois16RecMatrixComputeState& operator=(const Galois16RecMatrixComputeState&) = delete;
  ~Galois16RecMatrixComputeState() {
    if (ownsMutScratch) gf->mutScratch_free(mutScratch);
    coeffs.reset();
    // workers go from the last to the first, before the multiplier they share
    while (!workers.empty()) workers.pop_back();
    gf.reset();
  }
};

#endif
