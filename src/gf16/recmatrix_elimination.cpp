// The blocked Gauss-Jordan elimination of Galois16RecMatrix: rows are
// eliminated in row groups, and inside a group in sub-groups of N rows, so
// that each row update is one multi-region kernel call; every row is worked
// on as stripes so that the rows being combined stay in cache. Updates of
// many target rows are spread over the "gauss_worker" threads.
//
// In-place convention: pivoting row r reads the word in its pivot column
// (validCount + r), stores 1 there and scales the row by the reciprocal of the
// value read; eliminating a target row reads its word in the source row's
// pivot column, stores 0 there and adds that value times the source row.
// Once every row is pivoted the pivot columns hold the inverse.
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <system_error>

#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/gfmat_inv.h"
#include "gf16/recmatrix_state.h"

namespace {

// Requests are at least this many rows long, so that small updates do not
// pay for a thread hand-over.
constexpr unsigned MIN_ROWS_PER_REQUEST = 10;

using InvertLoopFn = void (Galois16RecMatrix::*)(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                                                 const uint16_t*, unsigned, void* const (&)[6],
                                                 const Galois16Mul&, void*, const void*, unsigned);

struct GaussWorkerRequest {
  uint32_t stripeStart;
  uint32_t stripeEnd; // exclusive
  uint32_t recFirst;
  uint32_t recLast; // exclusive
  uint32_t rec;     // first source row
  uint32_t recSrcCount;
  const uint16_t* coeffs; // coefficient row of recFirst
  const Galois16Mul* gf;
  void* mutScratch;
  void* const (*rowPtrs)[6];
  uint32_t coeffWidth;
  InvertLoopFn invertLoop;
  uint32_t prefetchDownscale;
  Galois16RecMatrix* parent;
  std::atomic<int>* procRefs;
  std::promise<void>* done;
  // a request of gauss_run_rows instead of invertLoop
  RecMatrixRowTask task;
  void* taskContext;
};

void run_request(const GaussWorkerRequest& req) {
  if(req.task) {
    req.task(req.taskContext, req.recFirst, req.recLast, req.mutScratch);
    return;
  }
  (req.parent->*req.invertLoop)(req.stripeStart, req.stripeEnd, req.recFirst, req.recLast, req.rec,
                                req.recSrcCount, req.coeffs, req.coeffWidth, *req.rowPtrs, *req.gf,
                                req.mutScratch, nullptr, req.prefetchDownscale);
}

// The request that brings the batch count to zero completes the batch.
void complete_request(const GaussWorkerRequest& req) {
  if(req.procRefs->fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) req.done->set_value();
}

// Hands request i to worker i and sets the batch count; the caller then waits
// for the batch's promise.
void dispatch_requests(Galois16RecMatrixComputeState& state, std::vector<std::unique_ptr<GaussWorkerRequest>>& reqs,
                       std::atomic<int>& procRefs) {
  const int requestCount = static_cast<int>(reqs.size());
  GF16_ASSERT(requestCount > 0);
  procRefs.store(requestCount, std::memory_order_release);
  for(int i = 0; i < requestCount; i++) {
    GaussWorker& worker = *state.workers[i];
    reqs[i]->mutScratch = worker.mutScratch;
    GaussWorkerRequest* req = reqs[i].release();
    try {
      worker.thread->send(req);
    } catch(const std::system_error&) {
      // the thread could not start and the request was not queued: do it here
      std::unique_ptr<GaussWorkerRequest> own(req);
      run_request(*own);
      complete_request(*own);
    }
  }
}

} // namespace

void gauss_run_rows(Galois16RecMatrixComputeState& state, unsigned first, unsigned last, unsigned minRows,
                    RecMatrixRowTask task, void* context) {
  if(first >= last) return;
  const unsigned numWorkers = static_cast<unsigned>(state.workers.size());
  const unsigned count = last - first;
  if(numWorkers == 0 || count < 2 * minRows) {
    task(context, first, last, state.mutScratch);
    return;
  }
  const unsigned requests = std::min(numWorkers, count / minRows);
  std::atomic<int> procRefs(0);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::vector<std::unique_ptr<GaussWorkerRequest>> reqs;
  for(unsigned i = 0; i < requests; i++) {
    std::unique_ptr<GaussWorkerRequest> req(new GaussWorkerRequest());
    req->recFirst = first + static_cast<unsigned>(static_cast<uint64_t>(count) * i / requests);
    req->recLast = first + static_cast<unsigned>(static_cast<uint64_t>(count) * (i + 1) / requests);
    req->procRefs = &procRefs;
    req->done = &done;
    req->task = task;
    req->taskContext = context;
    reqs.push_back(std::move(req));
  }
  dispatch_requests(state, reqs, procRefs);
  finished.wait();
}


void gauss_worker_loop(ThreadMessageQueue<void*>& queue) {
  for(;;) {
    void* message = queue.pop();
    if(!message) return;
    std::unique_ptr<GaussWorkerRequest> req(static_cast<GaussWorkerRequest*>(message));
    run_request(*req);
    complete_request(*req);
  }
}

// ---------------------------------------------------------------------------
// Single steps over every stripe, all on the calling thread.

uint16_t Galois16RecMatrix::takeWord(Galois16RecMatrixComputeState& state, unsigned row, unsigned column,
                                     uint16_t newWord) {
  const unsigned wordsPerStripe = stripeWidth / 2;
  return state.gf->replace_word(rowSegment(column / wordsPerStripe, row), column % wordsPerStripe, newWord);
}

bool Galois16RecMatrix::pivotRow(Galois16RecMatrixComputeState& state, unsigned row) {
  const uint16_t pivot = takeWord(state, row, state.validCount + row, 1);
  if(pivot == 0) return false;
  const uint16_t factor = gf16_recip[pivot];
  for(unsigned s = 0; s < numStripes; s++)
    state.gf->mul(rowSegment(s, row), rowSegment(s, row), stripeWidth, factor, state.mutScratch);
  return true;
}

// target += word x source, skipped for a zero word. The call for stripe s
// prefetches row prefetchRow + s of stripe 0 (no prefetch for -1).
void Galois16RecMatrix::eliminateWithRow(Galois16RecMatrixComputeState& state, unsigned target, unsigned source,
                                         int prefetchRow) {
  const uint16_t coef = takeWord(state, target, state.validCount + source, 0);
  if(coef == 0) return;
  for(unsigned s = 0; s < numStripes; s++) {
    if(prefetchRow >= 0)
      state.gf->mul_add_pf(rowSegment(s, target), rowSegment(s, source), stripeWidth, coef, state.mutScratch,
                           rowSegment(0, prefetchRow + s));
    else
      state.gf->mul_add(rowSegment(s, target), rowSegment(s, source), stripeWidth, coef, state.mutScratch);
  }
}

// target += sum of word x source over `count` consecutive source rows: the
// stride form when prefetching, the array form otherwise.
void Galois16RecMatrix::eliminateWithRows(Galois16RecMatrixComputeState& state, unsigned target,
                                          unsigned firstSource, unsigned count, int prefetchRow) {
  uint16_t coefs[6];
  for(unsigned k = 0; k < count; k++) coefs[k] = takeWord(state, target, state.validCount + firstSource + k, 0);
  for(unsigned s = 0; s < numStripes; s++) {
    if(prefetchRow >= 0) {
      state.gf->mul_add_multi_stridepf(count, stripeWidth, rowSegment(s, target), rowSegment(s, firstSource),
                                       stripeWidth, coefs, state.mutScratch, rowSegment(0, prefetchRow + s));
    } else {
      const size_t offset = (static_cast<size_t>(s) * numRec + firstSource) * stripeWidth;
      uint8_t* dst = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(rowSegment(s, target)) - offset);
      state.gf->mul_add_multi(count, offset, dst, state.rowPtrs, stripeWidth, coefs, state.mutScratch);
    }
  }
}

// ---------------------------------------------------------------------------

template<unsigned rows>
int Galois16RecMatrix::processRows(Galois16RecMatrixComputeState& state, unsigned& rec, unsigned rowGroupSize,
                                   const std::function<void(uint16_t, uint16_t)>& progressCb,
                                   uint16_t progressOffset, uint16_t progressTotal) {
  if(numRec - rec < rows) return -1;
  const unsigned groupCap = std::max(rows, rowGroupSize - rowGroupSize % rows);
  auto progress = [&](unsigned h, uint64_t x, uint64_t m) {
    if(progressCb) progressCb(static_cast<uint16_t>(progressOffset + h + (x * m + 32768) / 65536), progressTotal);
  };

  while(numRec - rec >= rows) {
    const unsigned h = rec;
    const unsigned remaining = numRec - rec;
    const unsigned f = remaining < groupCap ? remaining - remaining % rows : groupCap;
    const unsigned curRowGroupSize = f;
    GF16_ASSERT(curRowGroupSize > 0);
    const unsigned g = h + f;
    const uint64_t m = static_cast<uint64_t>(f) * 65536 / numRec;

    // the group itself, one sub-group of N rows at a time
    for(unsigned a = h; a < g; a += rows) {
      progress(h, a - h, m);
      const unsigned recFirst = a == h ? h + rows : h;
      const int failed = scaleRows<rows>(state, a, recFirst, g);
      if(failed >= 0) return static_cast<int>(a) + failed;
      if(recFirst < g) {
        int prefetchRow;
        if(a + rows != g)
          prefetchRow = static_cast<int>(h);
        else if(h != 0)
          prefetchRow = 0;
        else
          prefetchRow = numRec >= 2 * f ? static_cast<int>(f) : -1;
        fillCoeffs(state, rows, recFirst, g, a, rows);
        applyRows<rows>(state, a, rows, recFirst, g, rows, prefetchRow);
      }
      rec += rows;
    }

    // every other row, a chunk at a time, by the whole group
    for(unsigned o = 0; o < numRec;) {
      if(o == h) {
        o = g;
        if(o >= numRec) break;
      }
      progress(h, o < h ? o + f : o, m);
      unsigned c = std::min(numRec - o, rowGroupSize);
      if(o < h && o + c > h) c = h - o;
      const unsigned curRowGroupSize2 = c;
      GF16_ASSERT(curRowGroupSize2 > 0);
      int prefetchRow;
      if(o + c < numRec)
        prefetchRow = o + 2 * c <= numRec ? static_cast<int>(o + c) : -1;
      else
        prefetchRow = rec + c < numRec ? static_cast<int>(rec) : -1;
      fillCoeffs(state, f, o, o + c, h, f);
      applyRows<rows>(state, h, f, o, o + c, f, prefetchRow);
      o += c;
    }
  }
  return -1;
}

// Makes rows rec .. rec+N-1 an identity in their pivot columns, a pair of rows
// at a time. recFirst and recLast name the target rows of the coming update;
// they only steer prefetching.
template<unsigned rows>
int Galois16RecMatrix::scaleRows(Galois16RecMatrixComputeState& state, unsigned rec, unsigned recFirst,
                                 unsigned recLast) {
  GF16_ASSERT(recFirst <= recLast);
  GF16_ASSERT(rec != recFirst);
  const unsigned a = rec;
  // the last step prefetches the first target row of the coming update
  const int lastPrefetch = recFirst < numRec ? static_cast<int>(recFirst) : -1;

  for(unsigned q = 0; 2 * q < rows; q++) {
    const unsigned r0 = a + 2 * q;
    const bool pair = 2 * q + 1 < rows;
    const bool lastPair = 2 * q + 2 >= rows;
    const int nextPairPrefetch = lastPair ? lastPrefetch : static_cast<int>(a + 2 * q + 2);

    if(q > 0) eliminateWithRows(state, r0, a, 2 * q, pair ? static_cast<int>(r0 + 1) : -1);
    if(!pivotRow(state, r0)) return static_cast<int>(2 * q);

    if(pair) {
      const unsigned r1 = r0 + 1;
      if(q > 0) eliminateWithRows(state, r1, a, 2 * q, -1);
      eliminateWithRow(state, r1, r0, -1);
      if(!pivotRow(state, r1)) return static_cast<int>(2 * q + 1);
      if(q == 0) {
        // the first back elimination prefetches the row the next step works on
        const int prefetchRow = rows > 2 ? static_cast<int>(a + 2) : lastPrefetch;
        eliminateWithRow(state, r0, r1, prefetchRow);
      } else {
        eliminateWithRow(state, r0, r1, -1);
      }
      for(unsigned e = a; e < r0; e++)
        eliminateWithRows(state, e, r0, 2, e + 1 == r0 ? nextPairPrefetch : -1);
    } else {
      for(unsigned e = a; e < r0; e++) eliminateWithRow(state, e, r0, e + 1 == r0 ? lastPrefetch : -1);
    }
  }
  return -1;
}

void Galois16RecMatrix::fillCoeffs(Galois16RecMatrixComputeState& state, unsigned rows, unsigned recFirst,
                                   unsigned recLast, unsigned rec, unsigned coeffWidth) {
  GF16_ASSERT(rec != recFirst);
  uint16_t* coeffs = state.coeffs.get();
  for(unsigned t = recFirst; t < recLast; t++) {
    if(t == rec) {
      t = rec + rows - 1;
      continue;
    }
    uint16_t* slot = coeffs + static_cast<size_t>(t - recFirst) * coeffWidth;
    for(unsigned k = 0; k < rows; k++) slot[k] = takeWord(state, t, state.validCount + rec + k, 0);
  }
}

template<unsigned rows>
void Galois16RecMatrix::applyRows(Galois16RecMatrixComputeState& state, unsigned rec, unsigned recSrcCount,
                                  unsigned recFirst, unsigned recLast, unsigned coeffWidth, int prefetchRow) {
  GF16_ASSERT(recFirst < recLast);
  GF16_ASSERT(rec != recFirst);
  const unsigned numWorkers = static_cast<unsigned>(state.workers.size());
  if(numWorkers == 0) {
    lastRun.callingThread++;
    invertLoop<rows>(0, numStripes, recFirst, recLast, rec, recSrcCount, state.coeffs.get(), coeffWidth,
                     state.rowPtrs, *state.gf, state.mutScratch,
                     prefetchRow >= 0 ? rowSegment(0, prefetchRow) : nullptr, state.prefetchDownscale);
    return;
  }

  std::atomic<int> procRefs(0);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::vector<std::unique_ptr<GaussWorkerRequest>> reqs;
  auto makeRequest = [&](unsigned stripeStart, unsigned stripeEnd, unsigned first, unsigned last) {
    std::unique_ptr<GaussWorkerRequest> req(new GaussWorkerRequest());
    req->stripeStart = stripeStart;
    req->stripeEnd = stripeEnd;
    req->recFirst = first;
    req->recLast = last;
    req->rec = rec;
    req->recSrcCount = recSrcCount;
    req->coeffs = state.coeffs.get() + static_cast<size_t>(first - recFirst) * coeffWidth;
    req->gf = state.gf.get();
    req->mutScratch = nullptr;
    req->rowPtrs = &state.rowPtrs;
    req->coeffWidth = coeffWidth;
    req->invertLoop = &Galois16RecMatrix::invertLoop<rows>;
    req->prefetchDownscale = state.prefetchDownscale;
    req->parent = this;
    req->procRefs = &procRefs;
    req->done = &done;
    reqs.push_back(std::move(req));
  };

  if(numStripes >= numWorkers) {
    // split by stripes
    lastRun.byStripes++;
    const float share = static_cast<float>(numStripes) / static_cast<float>(numWorkers);
    float position = 0.5f;
    int stripe = static_cast<int>(position);
    for(unsigned i = 0; i < numWorkers; i++) {
      const int start = stripe;
      position += share;
      stripe = static_cast<int>(position);
      makeRequest(static_cast<unsigned>(start), static_cast<unsigned>(stripe), recFirst, recLast);
    }
    GF16_ASSERT((unsigned)stripe == numStripes);
  } else {
    // split by stripes and runs of rows
    lastRun.byRowRuns++;
    const float share = static_cast<float>(numWorkers) / static_cast<float>(numStripes);
    const bool sourceInside = rec >= recFirst && rec < recLast;
    const unsigned targetRows = recLast - recFirst - (sourceInside ? rows : 0);
    float position = 0.5f;
    int workerCnt = 0;
    for(unsigned s = 0; s < numStripes; s++) {
      const int before = static_cast<int>(position);
      position += share;
      const int stripeWorkers = static_cast<int>(position) - before;
      workerCnt += stripeWorkers;
      if(stripeWorkers <= 0) continue;
      const unsigned runLength =
          std::max(MIN_ROWS_PER_REQUEST, (targetRows + stripeWorkers - 1) / static_cast<unsigned>(stripeWorkers));
      unsigned first = recFirst;
      while(first < recLast) {
        unsigned last = first + runLength;
        if(sourceInside && first <= rec && rec < last) last += rows;
        last = std::min(last, recLast);
        makeRequest(s, s + 1, first, last);
        first = last == rec ? rec + rows : last;
      }
    }
    GF16_ASSERT(reqs.size() <= state.workers.size());
    GF16_ASSERT((size_t)workerCnt == state.workers.size());
  }

  dispatch_requests(state, reqs, procRefs);
  finished.wait();
}

// Adds N source rows at a time to every target row of the range, stripe by
// stripe. While the last target rows of a source block are updated, the next
// source block is prefetched; during the last source blocks, the first target
// rows of the next stripe (or the caller's row).
template<unsigned rows>
void Galois16RecMatrix::invertLoop(unsigned stripeStart, unsigned stripeEnd, unsigned recFirst, unsigned recLast,
                                   unsigned rec, unsigned recSrcCount, const uint16_t* coeffs, unsigned coeffWidth,
                                   void* const (&rowPtrs)[6], const Galois16Mul& gf, void* mutScratch,
                                   const void* prefetch, unsigned prefetchDownscale) {
  GF16_ASSERT(recSrcCount % rows == 0);
  const unsigned window = rows << prefetchDownscale;
  const unsigned pfStartBlock = recSrcCount >= window ? recSrcCount - window : 0;
  const unsigned pfStartRow = window < recLast - recFirst ? recLast - window : recFirst;
  const size_t pfStep = stripeWidth >> prefetchDownscale;
  const void* const* sources = reinterpret_cast<const void* const*>(rowPtrs);

  for(unsigned s = stripeStart; s < stripeEnd; s++) {
    const uint8_t* running = nullptr;
    for(unsigned b = 0; b < recSrcCount; b += rows) {
      const unsigned m = rec + b;
      bool pfStarted = false;
      bool firstTarget = true;
      for(unsigned t = recFirst; t < recLast; t++) {
        if(t == m) {
          t = m + rows - 1;
          continue;
        }
        const uint16_t* coefs = coeffs + b + static_cast<size_t>(t - recFirst) * coeffWidth;
        const uint8_t* pf;
        if(b < pfStartBlock) {
          if(t < pfStartRow)
            pf = nullptr;
          else if(!pfStarted) {
            pf = rowSegment(s, m + rows);
            pfStarted = true;
          } else
            pf = running;
        } else if(b == pfStartBlock && firstTarget) {
          pf = s + 1 < stripeEnd ? rowSegment(s + 1, recFirst) : static_cast<const uint8_t*>(prefetch);
        } else {
          pf = running;
        }
        firstTarget = false;

        uint8_t* dst = rowSegment(s, t);
        if(rows >= 2) {
          if(pf) {
            gf.mul_add_multi_stridepf(rows, stripeWidth, dst, rowSegment(s, m), stripeWidth, coefs, mutScratch, pf);
          } else {
            const size_t offset = (static_cast<size_t>(s) * numRec + m) * stripeWidth;
            uint8_t* base = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(dst) - offset);
            gf.mul_add_multi(rows, offset, base, sources, stripeWidth, coefs, mutScratch);
          }
        } else if(coefs[0] != 0) {
          if(pf)
            gf.mul_add_pf(dst, rowSegment(s, m), stripeWidth, coefs[0], mutScratch, pf);
          else
            gf.mul_add(dst, rowSegment(s, m), stripeWidth, coefs[0], mutScratch);
        }
        running = pf ? pf + pfStep : nullptr;
      }
    }
  }
}

template int Galois16RecMatrix::processRows<6>(Galois16RecMatrixComputeState&, unsigned&, unsigned,
                                               const std::function<void(uint16_t, uint16_t)>&, uint16_t, uint16_t);
template int Galois16RecMatrix::processRows<5>(Galois16RecMatrixComputeState&, unsigned&, unsigned,
                                               const std::function<void(uint16_t, uint16_t)>&, uint16_t, uint16_t);
template int Galois16RecMatrix::processRows<4>(Galois16RecMatrixComputeState&, unsigned&, unsigned,
                                               const std::function<void(uint16_t, uint16_t)>&, uint16_t, uint16_t);
template int Galois16RecMatrix::processRows<3>(Galois16RecMatrixComputeState&, unsigned&, unsigned,
                                               const std::function<void(uint16_t, uint16_t)>&, uint16_t, uint16_t);
template int Galois16RecMatrix::processRows<2>(Galois16RecMatrixComputeState&, unsigned&, unsigned,
                                               const std::function<void(uint16_t, uint16_t)>&, uint16_t, uint16_t);
template int Galois16RecMatrix::processRows<1>(Galois16RecMatrixComputeState&, unsigned&, unsigned,
                                               const std::function<void(uint16_t, uint16_t)>&, uint16_t, uint16_t);
