// The blocked Gauss-Jordan elimination of Galois16RecMatrix: rows are
// eliminated in row groups, and inside a group in sub-groups of N rows, so
// that each row update is one multi-region kernel call; every row is worked
// on as stripes so that the rows being combined stay in cache.
//
// Row operations act on every column alike, and only the group's pivot
// columns decide what they are. So a row group is first eliminated on the
// blocks holding its pivot columns alone, by one thread. Those columns then
// hold the inverse of the group's pivot block, and the rest of each group row
// is that inverse times the group's rows as they were: the workers compute it
// as a product of whole row segments into a copy of the group, and then bring
// every other row level with the group from that copy (and put the copy
// back). The shared stages are cut into many small tasks that the workers
// take as they become free, so that a slow or descheduled thread delays only
// its own task. With workers, each update also takes on the next row group
// (see updateOtherRows), so that the one-thread elimination of its pivot
// blocks overlaps the update and each row group waits for its workers once.
//
// In-place convention: pivoting row r reads the word in its pivot column
// (validCount + r), stores 1 there and scales the row by the reciprocal of the
// value read; eliminating a target row reads its word in the source row's
// pivot column, stores 0 there and adds that value times the source row.
// Once every row is pivoted the pivot columns hold the inverse.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>

#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/recmatrix/gfmat_inv.h"
#include "gf16/recmatrix/recmatrix_state.h"

namespace {

// Spans of a row the group's steps are repeated on are at least this long,
// so that a kernel call does not spend more on its set-up than on the bytes.
constexpr size_t MIN_SPAN_BYTES = 512;

// Tasks a set of workers takes from one counter until none is left.
struct SharedTasks {
  const std::function<void(size_t task, unsigned slot, void* mutScratch)>* run;
  size_t count;
  std::atomic<size_t> next{0};
};

struct GaussWorkerRequest {
  uint32_t recFirst;
  uint32_t recLast;  // exclusive
  void* mutScratch;
  unsigned slot;  // the worker's index
  std::atomic<int>* procRefs;
  std::promise<void>* done;
  // either shared tasks, or a row task of recmatrix_run_rows
  SharedTasks* tasks;
  RecMatrixRowTask task;
  void* taskContext;
};

void run_request(const GaussWorkerRequest& req) {
  if (req.tasks) {
    for (;;) {
      const size_t i = req.tasks->next.fetch_add(1, std::memory_order_relaxed);
      if (i >= req.tasks->count) return;
      (*req.tasks->run)(i, req.slot, req.mutScratch);
    }
  }
  req.task(req.taskContext, req.recFirst, req.recLast, req.mutScratch);
}

// The request that brings the batch count to zero completes the batch.
void complete_request(const GaussWorkerRequest& req) {
  if (req.procRefs->fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) req.done->set_value();
}

// Hands request i to worker i and sets the batch count; the caller then waits
// for the batch's promise.
void dispatch_requests(Galois16RecMatrixComputeState& state, std::vector<std::unique_ptr<GaussWorkerRequest>>& reqs,
                       std::atomic<int>& procRefs) {
  const int requestCount = static_cast<int>(reqs.size());
  GF16_ASSERT(requestCount > 0);
  GF16_ASSERT(reqs.size() <= state.workers.size());
  procRefs.store(requestCount, std::memory_order_release);
  for (int i = 0; i < requestCount; i++) {
    GaussWorker& worker = *state.workers[i];
    reqs[i]->mutScratch = worker.mutScratch;
    reqs[i]->slot = static_cast<unsigned>(i);
    GaussWorkerRequest* req = reqs[i].release();
    try {
      worker.thread->send(req);
    } catch (const std::system_error&) {
      // the thread could not start and the request was not queued: do it here
      std::unique_ptr<GaussWorkerRequest> own(req);
      run_request(*own);
      complete_request(*own);
    }
  }
}

std::unique_ptr<GaussWorkerRequest> new_request(std::atomic<int>& procRefs, std::promise<void>& done) {
  std::unique_ptr<GaussWorkerRequest> req(new GaussWorkerRequest());
  req->procRefs = &procRefs;
  req->done = &done;
  req->tasks = nullptr;
  req->task = nullptr;
  req->taskContext = nullptr;
  return req;
}

}  // namespace

void recmatrix_run_rows(Galois16RecMatrixComputeState& state, unsigned first, unsigned last, unsigned minRows,
                        RecMatrixRowTask task, void* context) {
  if (first >= last) return;
  const unsigned numWorkers = static_cast<unsigned>(state.workers.size());
  const unsigned count = last - first;
  if (numWorkers == 0 || count < 2 * minRows) {
    task(context, first, last, state.mutScratch);
    return;
  }
  const unsigned requests = std::min(numWorkers, count / minRows);
  std::atomic<int> procRefs(0);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::vector<std::unique_ptr<GaussWorkerRequest>> reqs;
  for (unsigned i = 0; i < requests; i++) {
    std::unique_ptr<GaussWorkerRequest> req = new_request(procRefs, done);
    req->recFirst = first + static_cast<unsigned>(static_cast<uint64_t>(count) * i / requests);
    req->recLast = first + static_cast<unsigned>(static_cast<uint64_t>(count) * (i + 1) / requests);
    req->task = task;
    req->taskContext = context;
    reqs.push_back(std::move(req));
  }
  dispatch_requests(state, reqs, procRefs);
  finished.wait();
}

void gauss_worker_loop(ThreadMessageQueue<void*>& queue) {
  for (;;) {
    void* message = queue.pop();
    if (!message) return;
    std::unique_ptr<GaussWorkerRequest> req(static_cast<GaussWorkerRequest*>(message));
    run_request(*req);
    complete_request(*req);
  }
}

// Runs tasks 0 .. tasks-1: on the calling thread without workers, else taken
// by the workers as they become free; returns when all are done.
void Galois16RecMatrix::applyRows(Galois16RecMatrixComputeState& state, size_t tasks,
                                  const std::function<void(size_t task, unsigned slot, void* mutScratch)>& run) {
  if (tasks == 0) return;
  if (state.workers.empty())
    lastRun.callingThread++;
  else
    lastRun.sharedBatches++;
  shareTasks(state, tasks, run);
}

// As applyRows, for the work around the elimination (not counted in lastRun).
void Galois16RecMatrix::shareTasks(Galois16RecMatrixComputeState& state, size_t tasks,
                                   const std::function<void(size_t task, unsigned slot, void* mutScratch)>& run) {
  if (tasks == 0) return;
  if (state.workers.empty()) {
    for (size_t i = 0; i < tasks; i++) run(i, 0, state.mutScratch);
    return;
  }
  SharedTasks shared;
  shared.run = &run;
  shared.count = tasks;
  std::atomic<int> procRefs(0);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::vector<std::unique_ptr<GaussWorkerRequest>> reqs;
  const size_t requests = std::min(tasks, state.workers.size());
  for (size_t i = 0; i < requests; i++) {
    std::unique_ptr<GaussWorkerRequest> req = new_request(procRefs, done);
    req->tasks = &shared;
    reqs.push_back(std::move(req));
  }
  dispatch_requests(state, reqs, procRefs);
  finished.wait();
}

// ---------------------------------------------------------------------------
// count source rows, stripeWidth bytes apart from firstSource, each times its
// coefficient, added to dst over len bytes.

void Galois16RecMatrix::addRows(const Galois16Mul& gf, void* mutScratch, uint8_t* dst, const uint8_t* firstSource,
                                size_t len, unsigned count, const uint16_t* coefs) const {
  if (count == 1) {
    gf.mul_add(dst, firstSource, len, coefs[0], mutScratch);
    return;
  }
  const void* sources[6];
  for (unsigned k = 0; k < count; k++) sources[k] = firstSource + k * static_cast<size_t>(stripeWidth);
  gf.mul_add_multi(count, 0, dst, sources, len, coefs, mutScratch);
}

// ---------------------------------------------------------------------------
// Steps on the pivot blocks of the current row group, on the calling thread.

uint16_t Galois16RecMatrix::takeWord(unsigned row, unsigned column, const Galois16Mul& gf, uint16_t newWord) const {
  const unsigned wordsPerStripe = stripeWidth / 2;
  return gf.replace_word(rowSegment(column / wordsPerStripe, row), column % wordsPerStripe, newWord);
}

bool Galois16RecMatrix::pivotRow(Galois16RecMatrixComputeState& state, unsigned row, void* mutScratch) {
  const uint16_t pivot = takeWord(row, state.validCount + row, *state.gf, 1);
  if (pivot == 0) return false;
  for (const RecMatrixRowSpan& span : state.pivotSpans) {
    uint8_t* segment = rowSegment(span.stripe, row) + span.offset;
    state.gf->mul(segment, segment, span.len, gf16_recip[pivot], mutScratch);
  }
  return true;
}

// target += sum of word x source over `count` consecutive source rows; a
// single source with a zero word is no step at all.
void Galois16RecMatrix::eliminateWithRows(Galois16RecMatrixComputeState& state, unsigned target, unsigned firstSource,
                                          unsigned count, void* mutScratch) {
  uint16_t coefs[6];
  for (unsigned k = 0; k < count; k++) coefs[k] = takeWord(target, state.validCount + firstSource + k, *state.gf, 0);
  if (count == 1 && coefs[0] == 0) return;
  for (const RecMatrixRowSpan& span : state.pivotSpans)
    addRows(*state.gf, mutScratch, rowSegment(span.stripe, target) + span.offset,
            rowSegment(span.stripe, firstSource) + span.offset, span.len, count, coefs);
}

// The group's pivot columns now hold the inverse of its pivot block; it is
// read (and the words put back) for the product that brings the group level.
void Galois16RecMatrix::readGroupInverse(Galois16RecMatrixComputeState& state, unsigned groupFirst,
                                         unsigned groupRows) {
  const Galois16Mul& gf = *state.gf;
  GF16_ASSERT(state.groupInverse.size() >= static_cast<size_t>(groupRows) * groupRows);
  for (unsigned i = 0; i < groupRows; i++) {
    for (unsigned k = 0; k < groupRows; k++) {
      const unsigned row = groupFirst + i, column = state.validCount + groupFirst + k;
      const uint16_t word = takeWord(row, column, gf, 0);
      takeWord(row, column, gf, word);
      state.groupInverse[static_cast<size_t>(i) * groupRows + k] = word;
    }
  }
}

// ---------------------------------------------------------------------------

namespace {

// The blocks of every stripe that hold columns [first, end): at most one per stripe.
void find_pivot_spans(std::vector<RecMatrixRowSpan>& spans, unsigned first, unsigned end, unsigned stripeWidth,
                      size_t stride) {
  spans.clear();
  const unsigned wordsPerStripe = stripeWidth / 2;
  for (unsigned s = first / wordsPerStripe; s <= (end - 1) / wordsPerStripe; s++) {
    const size_t from = std::max(first, s * wordsPerStripe) - s * wordsPerStripe;
    const size_t to = std::min(end, (s + 1) * wordsPerStripe) - s * wordsPerStripe;
    const size_t offset = from * 2 / stride * stride;
    const size_t stop = std::min<size_t>(stripeWidth, (to * 2 + stride - 1) / stride * stride);
    spans.push_back({s, offset, stop - offset});
  }
}

}  // namespace

// The group on its pivot blocks, one sub-group of N rows at a time: -1, or
// the row whose pivot was zero. Counts the sub-groups started, for the
// progress calls, which are made on the calling thread.
template <unsigned rows>
int Galois16RecMatrix::eliminateGroupPivots(Galois16RecMatrixComputeState& state, unsigned groupFirst,
                                            unsigned groupRows, void* mutScratch, unsigned& subGroupsStarted) {
  const unsigned h = groupFirst, g = groupFirst + groupRows;
  find_pivot_spans(state.pivotSpans, state.validCount + h, state.validCount + g, stripeWidth, state.gf->info().stride);
  subGroupsStarted = 0;
  for (unsigned a = h; a < g; a += rows) {
    subGroupsStarted++;
    const int failed = scaleRows<rows>(state, a, mutScratch);
    if (failed >= 0) return static_cast<int>(a) + failed;
    for (unsigned t = h; t < g; t++) {
      if (t == a) {
        t = a + rows - 1;
        continue;
      }
      eliminateWithRows(state, t, a, rows, mutScratch);
    }
  }
  readGroupInverse(state, groupFirst, groupRows);
  return -1;
}

template <unsigned rows>
int Galois16RecMatrix::processRows(Galois16RecMatrixComputeState& state, unsigned& rec, unsigned rowGroupSize,
                                   const std::function<void(uint16_t, uint16_t)>& progressCb, uint16_t progressOffset,
                                   uint16_t progressTotal) {
  if (numRec - rec < rows) return -1;
  const unsigned groupCap = std::max(rows, rowGroupSize - rowGroupSize % rows);
  auto progress = [&](unsigned h, uint64_t x, uint64_t m) {
    if (progressCb) progressCb(static_cast<uint16_t>(progressOffset + h + (x * m + 32768) / 65536), progressTotal);
  };
  auto groupSize = [&](unsigned first) {
    const unsigned remaining = numRec - first;
    return remaining < groupCap ? remaining - remaining % rows : groupCap;
  };
  auto pivotProgress = [&](unsigned h, unsigned f, unsigned subGroupsStarted) {
    const uint64_t m = static_cast<uint64_t>(f) * 65536 / numRec;
    for (unsigned j = 0; j < subGroupsStarted; j++) progress(h, j * rows, m);
  };

  // set when the group's pivot blocks and the rest of its rows were done
  // during the update by the group before
  bool groupDone = false;
  unsigned current = 0;  // the copy the current group is in
  while (numRec - rec >= rows) {
    const unsigned h = rec;
    const unsigned f = groupSize(h);
    const unsigned curRowGroupSize = f;
    GF16_ASSERT(curRowGroupSize > 0);
    const unsigned g = h + f;
    const uint64_t m = static_cast<uint64_t>(f) * 65536 / numRec;

    if (!groupDone) {
      unsigned started = 0;
      const int failed = eliminateGroupPivots<rows>(state, h, f, state.mutScratch, started);
      pivotProgress(h, f, started);
      if (failed >= 0) return failed;
      transformGroupRows(state, h, f, rows, state.copies[current]);
    }

    // With workers the next group is taken on during this update.
    RecMatrixLookahead next;
    const bool lookahead = !state.workers.empty() && numRec - g >= rows;
    if (lookahead) {
      next.first = g;
      next.rows = groupSize(g);
      next.copy = state.copies[1 - current];
      next.eliminatePivots = [this, &state, &next](void* mutScratch, unsigned& started) {
        return eliminateGroupPivots<rows>(state, next.first, next.rows, mutScratch, started);
      };
    }
    updateOtherRows(state, h, f, rows, state.copies[current], lookahead ? &next : nullptr);

    // the progress of the other rows, chunk by chunk as the updates cover them
    for (unsigned o = 0; o < numRec;) {
      if (o == h) {
        o = g;
        if (o >= numRec) break;
      }
      progress(h, o < h ? o + f : o, m);
      unsigned c = std::min(numRec - o, rowGroupSize);
      if (o < h && o + c > h) c = h - o;
      GF16_ASSERT(c > 0);
      o += c;
    }
    rec = g;
    groupDone = lookahead;
    if (lookahead) {
      pivotProgress(next.first, next.rows, next.subGroupsStarted);
      if (next.failedRow >= 0) return next.failedRow;
      current = 1 - current;
    }
  }
  return -1;
}

// Makes rows rec .. rec+N-1 an identity in their pivot columns, a pair of rows
// at a time.
template <unsigned rows>
int Galois16RecMatrix::scaleRows(Galois16RecMatrixComputeState& state, unsigned rec, void* mutScratch) {
  const unsigned a = rec;
  for (unsigned q = 0; 2 * q < rows; q++) {
    const unsigned r0 = a + 2 * q;
    const bool pair = 2 * q + 1 < rows;

    if (q > 0) eliminateWithRows(state, r0, a, 2 * q, mutScratch);
    if (!pivotRow(state, r0, mutScratch)) return static_cast<int>(2 * q);

    if (pair) {
      const unsigned r1 = r0 + 1;
      if (q > 0) eliminateWithRows(state, r1, a, 2 * q, mutScratch);
      eliminateWithRows(state, r1, r0, 1, mutScratch);
      if (!pivotRow(state, r1, mutScratch)) return static_cast<int>(2 * q + 1);
      eliminateWithRows(state, r0, r1, 1, mutScratch);
      for (unsigned e = a; e < r0; e++) eliminateWithRows(state, e, r0, 2, mutScratch);
    } else {
      for (unsigned e = a; e < r0; e++) eliminateWithRows(state, e, r0, 1, mutScratch);
    }
  }
  return -1;
}

// The group's rows outside its pivot blocks: row i becomes the sum over k of
// inverse[i][k] times group row k, written into the copy of the group (the
// pivot blocks, already final, are copied as they are). Tasks are runs of a
// few rows of one stripe, so that every worker gets several.
unsigned Galois16RecMatrix::transformRunRows(const Galois16RecMatrixComputeState& state, unsigned groupRows) const {
  const size_t slots = std::max<size_t>(1, state.workers.size());
  const size_t wanted = (static_cast<size_t>(groupRows) * numStripes + 4 * slots - 1) / (4 * slots);
  return static_cast<unsigned>(std::min<size_t>(state.taskRows, std::max<size_t>(1, wanted)));
}

size_t Galois16RecMatrix::transformTasks(const Galois16RecMatrixComputeState& state, unsigned groupRows) const {
  const unsigned runRows = transformRunRows(state, groupRows);
  return static_cast<size_t>(numStripes) * ((groupRows + runRows - 1) / runRows);
}

void Galois16RecMatrix::transformTask(Galois16RecMatrixComputeState& state, size_t task, unsigned groupFirst,
                                      unsigned groupRows, unsigned subGroupRows, uint8_t* copy, void* mutScratch) {
  const Galois16Mul& gf = *state.gf;
  const uint16_t* inverse = state.groupInverse.data();
  const unsigned runRows = transformRunRows(state, groupRows);
  const unsigned runsPerStripe = (groupRows + runRows - 1) / runRows;
  const unsigned s = static_cast<unsigned>(task / runsPerStripe);
  const unsigned first = static_cast<unsigned>(task % runsPerStripe) * runRows;
  const unsigned last = std::min(groupRows, first + runRows);
  uint8_t* const stripeCopy = copy + static_cast<size_t>(s) * groupRows * stripeWidth;
  // the stripe outside its pivot block, as at most two ranges
  size_t ranges[2][2] = {{0, stripeWidth}, {stripeWidth, stripeWidth}};
  for (const RecMatrixRowSpan& span : state.pivotSpans) {
    if (span.stripe != s) continue;
    ranges[0][1] = span.offset;
    ranges[1][0] = span.offset + span.len;
    for (unsigned i = first; i < last; i++)
      std::memcpy(stripeCopy + static_cast<size_t>(i) * stripeWidth + span.offset,
                  rowSegment(s, groupFirst + i) + span.offset, span.len);
  }
  for (const auto& range : ranges) {
    const size_t len = range[1] - range[0];
    if (len == 0) continue;
    for (unsigned i = first; i < last; i++)
      std::memset(stripeCopy + static_cast<size_t>(i) * stripeWidth + range[0], 0, len);
    if (subGroupRows == 1 && gf.has_mul_add_fanout()) {
      fanOutGroupTransform(gf, mutScratch, inverse, groupFirst, groupRows, first, last, s, range[0], len, stripeCopy);
      continue;
    }
    for (unsigned b = 0; b < groupRows; b += subGroupRows)
      for (unsigned i = first; i < last; i++)
        addRows(gf, mutScratch, stripeCopy + static_cast<size_t>(i) * stripeWidth + range[0],
                rowSegment(s, groupFirst + b) + range[0], len, subGroupRows,
                inverse + static_cast<size_t>(i) * groupRows + b);
  }
}

// transformTask's products by a method that multiplies one source row into
// many at once: each group row goes into the copies of rows first .. last-1
// (bytes [offset, offset + len) of stripe s) in calls of a few rows, whose
// coefficients (a column of the inverse) are gathered on the stack.
void Galois16RecMatrix::fanOutGroupTransform(const Galois16Mul& gf, void* mutScratch, const uint16_t* inverse,
                                             unsigned groupFirst, unsigned groupRows, unsigned first, unsigned last,
                                             unsigned s, size_t offset, size_t len, uint8_t* stripeCopy) const {
  constexpr unsigned CALL_ROWS = 64;
  uint16_t column[CALL_ROWS];
  for (unsigned from = first; from < last; from += CALL_ROWS) {
    const unsigned rows = std::min(CALL_ROWS, last - from);
    for (unsigned b = 0; b < groupRows; b++) {
      for (unsigned i = 0; i < rows; i++) column[i] = inverse[static_cast<size_t>(from + i) * groupRows + b];
      gf.mul_add_fanout(rows, stripeWidth, stripeCopy + static_cast<size_t>(from) * stripeWidth + offset,
                        rowSegment(s, groupFirst + b) + offset, len, column, mutScratch);
    }
  }
}

void Galois16RecMatrix::transformGroupRows(Galois16RecMatrixComputeState& state, unsigned groupFirst,
                                           unsigned groupRows, unsigned subGroupRows, uint8_t* copy) {
  const std::function<void(size_t, unsigned, void*)> run = [&](size_t task, unsigned, void* mutScratch) {
    transformTask(state, task, groupFirst, groupRows, subGroupRows, copy, mutScratch);
  };
  applyRows(state, transformTasks(state, groupRows), run);
}

// Every row outside the group, in runs of state.taskRows rows, takes its
// coefficients in the group's pivot columns and adds the group's rows from
// the copy; the first tasks put the copy back into the group's rows.
//
// With a next group the task list is: the copy put back; the next group's
// rows, in short runs so that they are soon level; the next group on its
// pivot blocks, which waits for them; the other rows; and last the rest of
// the next group's rows, which wait for its pivot blocks and, being short,
// fill the end of the update. Tasks are taken in order and each waits only
// for tasks before it, so the update always completes.
void Galois16RecMatrix::updateOtherRows(Galois16RecMatrixComputeState& state, unsigned groupFirst, unsigned groupRows,
                                        unsigned subGroupRows, const uint8_t* copy, RecMatrixLookahead* next) {
  struct Run {
    unsigned first, count;
  };
  const unsigned slots = static_cast<unsigned>(std::max<size_t>(1, state.workers.size()));
  std::vector<Run> runs;
  const unsigned groupEnd = groupFirst + groupRows;
  unsigned aheadRuns = 0;
  if (next) {
    GF16_ASSERT(next->first == groupEnd);
    const unsigned aheadRunRows = std::max(1u, std::min(state.taskRows, (next->rows + slots - 1) / slots));
    for (unsigned at = next->first; at < next->first + next->rows; at += aheadRunRows)
      runs.push_back({at, std::min(aheadRunRows, next->first + next->rows - at)});
    aheadRuns = static_cast<unsigned>(runs.size());
  }
  // Runs shrink towards the end of the list, so that the workers, taking
  // them in order, run out of work at nearly the same time.
  const unsigned tailRuns = 2 * slots;
  const unsigned shortestRun = std::max(1u, state.taskRows / 4);
  const unsigned aheadRows = next ? next->rows : 0;
  unsigned rowsLeft = numRec - groupRows - aheadRows;
  auto addRange = [&](unsigned from, unsigned to) {
    for (unsigned at = from; at < to;) {
      const unsigned guided = std::max(shortestRun, (rowsLeft + tailRuns - 1) / tailRuns);
      const unsigned count = std::min({state.taskRows, guided, to - at});
      runs.push_back({at, count});
      at += count;
      rowsLeft -= count;
    }
  };
  addRange(0, groupFirst);
  addRange(groupEnd + aheadRows, numRec);
  GF16_ASSERT(static_cast<size_t>(state.taskRows) * groupRows <= state.coeffSlotWords);
  const size_t stripeCopyBytes = static_cast<size_t>(groupRows) * stripeWidth;

  // task numbers: [copy back | ahead runs | next pivots | other runs | next transform]
  const size_t firstRun = numStripes;
  const size_t pivotTask = firstRun + aheadRuns;
  const size_t firstOtherRun = next ? pivotTask + 1 : pivotTask;
  const size_t firstTransform = firstOtherRun + (runs.size() - aheadRuns);
  const size_t tasks = firstTransform + (next ? transformTasks(state, next->rows) : 0);
  if (next) {
    next->rowsLevel.reset(aheadRuns);
    next->pivotsDone.reset(1);
  }

  const std::function<void(size_t, unsigned, void*)> run = [&](size_t task, unsigned slot, void* mutScratch) {
    if (task < firstRun) {
      std::memcpy(rowSegment(static_cast<unsigned>(task), groupFirst), copy + task * stripeCopyBytes, stripeCopyBytes);
      return;
    }
    if (next && task == pivotTask) {
      next->rowsLevel.wait();
      next->failedRow = next->eliminatePivots(mutScratch, next->subGroupsStarted);
      next->pivotsDone.countDown();
      return;
    }
    if (task >= firstTransform) {
      next->pivotsDone.wait();
      if (next->failedRow < 0)
        transformTask(state, task - firstTransform, next->first, next->rows, subGroupRows, next->copy, mutScratch);
      return;
    }
    const size_t runIndex = task < pivotTask ? task - firstRun : task - firstOtherRun + aheadRuns;
    const Run& targets = runs[runIndex];
    uint16_t* coefs = state.coeffs.get() + static_cast<size_t>(slot) * state.coeffSlotWords;
    invertLoop(*state.gf, mutScratch, state.validCount, targets.first, targets.count, groupFirst, groupRows,
               subGroupRows, copy, coefs);
    if (runIndex < aheadRuns) next->rowsLevel.countDown();
  };
  applyRows(state, tasks, run);
}

// Target rows firstTarget .. firstTarget+targets-1 (none of the group) by the
// group's rows (from their copy): their words in the group's pivot columns
// are taken first; then, stripe by stripe, N source rows at a time are added
// to every target, so that the run's segments stay in cache while the
// sources pass.
//
// The kernels prefetch what comes next, stripeWidth >> prefetchDownscale
// bytes per call: the next N source rows during the last calls of each
// block, and during the last blocks of a stripe the run's segments of the
// next stripe, which come from memory rather than from a shared cache.
void Galois16RecMatrix::invertLoop(const Galois16Mul& gf, void* mutScratch, unsigned validCount, unsigned firstTarget,
                                   unsigned targets, unsigned groupFirst, unsigned groupRows, unsigned subGroupRows,
                                   const uint8_t* groupRowsCopy, uint16_t* coefs) const {
  GF16_ASSERT(groupRows % subGroupRows == 0);
  if (subGroupRows == 1 && gf.has_mul_add_fanout()) {
    fanOutGroupRows(gf, mutScratch, validCount, firstTarget, targets, groupFirst, groupRows, groupRowsCopy, coefs);
    return;
  }
  for (unsigned i = 0; i < targets; i++)
    for (unsigned k = 0; k < groupRows; k++)
      coefs[static_cast<size_t>(i) * groupRows + k] = takeWord(firstTarget + i, validCount + groupFirst + k, gf, 0);

  const unsigned downscale = gf.info().prefetchDownscale;
  const size_t prefetchStep = stripeWidth >> downscale;
  const unsigned sourceWindow = subGroupRows << downscale;  // calls that cover N source rows
  // blocks whose calls cover the run's segments of the next stripe
  const unsigned stripeWindowBlocks = std::min(groupRows / subGroupRows, 1u << downscale);
  const unsigned stripeWindowStart = groupRows - stripeWindowBlocks * subGroupRows;

  for (unsigned s = 0; s < numStripes; s++) {
    const uint8_t* stripeCopy = groupRowsCopy + static_cast<size_t>(s) * groupRows * stripeWidth;
    const uint8_t* nextStripe = s + 1 < numStripes ? rowSegment(s + 1, firstTarget) : nullptr;
    for (unsigned b = 0; b < groupRows; b += subGroupRows) {
      const uint8_t* sources = stripeCopy + static_cast<size_t>(b) * stripeWidth;
      const uint8_t* nextSources = sources + static_cast<size_t>(subGroupRows) * stripeWidth;
      for (unsigned i = 0; i < targets; i++) {
        const uint8_t* prefetch = nullptr;
        if (b >= stripeWindowStart) {
          if (nextStripe)
            prefetch =
                nextStripe + (static_cast<size_t>((b - stripeWindowStart) / subGroupRows) * targets + i) * prefetchStep;
        } else if (i + sourceWindow >= targets) {
          prefetch = nextSources + static_cast<size_t>(i + sourceWindow - targets) * prefetchStep;
        }
        uint8_t* dst = rowSegment(s, firstTarget + i);
        const uint16_t* rowCoefs = coefs + static_cast<size_t>(i) * groupRows + b;
        if (!prefetch)
          addRows(gf, mutScratch, dst, sources, stripeWidth, subGroupRows, rowCoefs);
        else if (subGroupRows == 1)
          gf.mul_add_pf(dst, sources, stripeWidth, rowCoefs[0], mutScratch, prefetch);
        else
          gf.mul_add_multi_stridepf(subGroupRows, stripeWidth, dst, sources, stripeWidth, rowCoefs, mutScratch,
                                    prefetch);
      }
    }
  }
}

// invertLoop for a method that multiplies one source row into many at once:
// each group row, stripe by stripe, goes into every target of the run in one
// call, which splits the source into its nibbles once for all the targets.
// coefs[k * targets + i] is target i's word for group row k.
void Galois16RecMatrix::fanOutGroupRows(const Galois16Mul& gf, void* mutScratch, unsigned validCount,
                                        unsigned firstTarget, unsigned targets, unsigned groupFirst, unsigned groupRows,
                                        const uint8_t* groupRowsCopy, uint16_t* coefs) const {
  for (unsigned i = 0; i < targets; i++)
    for (unsigned k = 0; k < groupRows; k++)
      coefs[static_cast<size_t>(k) * targets + i] = takeWord(firstTarget + i, validCount + groupFirst + k, gf, 0);
  for (unsigned s = 0; s < numStripes; s++) {
    const uint8_t* stripeCopy = groupRowsCopy + static_cast<size_t>(s) * groupRows * stripeWidth;
    for (unsigned k = 0; k < groupRows; k++)
      gf.mul_add_fanout(targets, stripeWidth, rowSegment(s, firstTarget),
                        stripeCopy + static_cast<size_t>(k) * stripeWidth, stripeWidth,
                        coefs + static_cast<size_t>(k) * targets, mutScratch);
  }
}

// The elimination of all rows, by sub-groups of N rows for N from the
// method's input multiple down to 1, each going on from the row the one
// before stopped at: -1, or the row whose pivot was zero.
int Galois16RecMatrix::eliminate(Galois16RecMatrixComputeState& state, const ProgressFn& progress,
                                 uint16_t progressOffset, uint16_t progressTotal) {
  typedef int (Galois16RecMatrix::*ProcessRows)(Galois16RecMatrixComputeState&, unsigned&, unsigned, const ProgressFn&,
                                                uint16_t, uint16_t);
  static const struct {
    unsigned rows;
    ProcessRows run;
  } steps[] = {{6, &Galois16RecMatrix::processRows<6>}, {5, &Galois16RecMatrix::processRows<5>},
               {4, &Galois16RecMatrix::processRows<4>}, {3, &Galois16RecMatrix::processRows<3>},
               {2, &Galois16RecMatrix::processRows<2>}, {1, &Galois16RecMatrix::processRows<1>}};
  unsigned rec = 0;
  for (const auto& step : steps) {
    if (state.inputMultiple < step.rows || numRec < step.rows) continue;
    const int failedRow = (this->*step.run)(state, rec, state.rowGroupSize, progress, progressOffset, progressTotal);
    if (failedRow >= 0) return failedRow;
  }
  return -1;
}
