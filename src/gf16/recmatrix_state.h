// Working state of one Galois16RecMatrix::Compute call, shared by the
// elimination and its "gauss_worker" threads. Private to the inverter.
#ifndef PAR2_GF16_RECMATRIX_STATE_H
#define PAR2_GF16_RECMATRIX_STATE_H

#include <cstdlib>
#include <memory>
#include <vector>

#include "gf16/gf16mul.h"
#include "gf16/gfmat_inv.h"
#include "gf16/recmatrix_row_order.h"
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
void gauss_run_rows(Galois16RecMatrixComputeState& state, unsigned first, unsigned last, unsigned minRows,
                    RecMatrixRowTask task, void* context);

// The bytes [offset, offset + len) of every row segment of one stripe.
struct RecMatrixRowSpan {
  unsigned stripe;
  size_t offset;
  size_t len;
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
  // other row is updated from.
  std::vector<RecMatrixRowSpan> pivotSpans;
  std::vector<uint16_t> groupInverse;
  std::unique_ptr<uint8_t, void (*)(void*)> groupRowsCopy{nullptr, std::free};
  std::unique_ptr<Galois16Mul> gf;
  void* mutScratch = nullptr;
  unsigned validCount = 0;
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
