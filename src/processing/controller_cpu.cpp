// CPU back end: staging areas, the transfer thread, and output unpacking.
#include "processing/controller_cpu.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

#include "gf16/gfmat_coeff.h"
#include "gf16/gf16_global.h"

// One unit of work of a "gf_transfer" thread: pack an input into a staging
// area (the last input packed has the area computed), pack the oldest input
// waiting, if a worker has not taken it yet, unpack and check an output, or
// only answer (a barrier that shows the queue drained). Created by the
// posting operation, deleted after handling.
struct PAR2ProcCPU::TransferRequest {
  enum : uint8_t { Prepare = 0, Finish = 1, Barrier = 2, TakePack = 3 };
  uint8_t type = Prepare;
  PAR2ProcCPU* parent = nullptr;
  void* dst = nullptr;
  const void* src = nullptr;
  uint64_t srcLen = 0;
  uint32_t inputNum = 0;
  uint64_t chunkLen = 0;
  Galois16Mul* gf = nullptr;
  uint32_t inputPackSize = 0;
  uint64_t sliceLen = 0;
  uint32_t areaIndex = 0;
  std::promise<void> done;
  std::promise<bool> result;
};

namespace {

// The engines keep four inputs in flight (four rotating read buffers), so
// four threads can pack all of them at once; no more are used than compute
// threads were asked for, so that a thread count set low stays low.
constexpr size_t kTransferThreads = 4;

uint64_t roundUpTo(uint64_t value, uint64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// Buffers from this size up are laid on huge pages where the system offers
// them: staging areas and the processing memory are touched afresh every
// pass and swept again and again, and with small pages the faults and the
// address translation misses cost a good share of the time.
constexpr uint64_t kHugePage = 2u << 20;

// Aligned buffer of count * each bytes, or null when it cannot be had
// (including a size that does not fit in 64 bits).
void* allocAligned(uint64_t count, uint64_t each, uint32_t alignment) {
  uint64_t bytes;
  if (__builtin_mul_overflow(count, each, &bytes) || bytes == 0 || bytes > SIZE_MAX) return nullptr;
  const bool huge = bytes >= 2 * kHugePage;
  size_t align = huge ? kHugePage : std::max<uint32_t>(alignment, 8);
  void* memory = nullptr;
  if (posix_memalign(&memory, std::max<size_t>(align, alignment), static_cast<size_t>(bytes)) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  if (huge) madvise(memory, static_cast<size_t>(bytes / kHugePage * kHugePage), MADV_HUGEPAGE);  // a hint only
#endif
  return memory;
}

template <class Exception>
std::future<void> failedFuture(Exception exception) {
  std::promise<void> promise;
  promise.set_exception(std::make_exception_ptr(exception));
  return promise.get_future();
}

std::future<void> failedFuture(std::exception_ptr failure) {
  std::promise<void> promise;
  promise.set_exception(failure);
  return promise.get_future();
}

}  // namespace

PAR2ProcCPUStaging::PAR2ProcCPUStaging() {
  activate();
}

PAR2ProcCPUStaging::~PAR2ProcCPUStaging() {
  free(src);
}

bool PAR2ProcCPUStaging::getIsActive() const {
  return isActive.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void PAR2ProcCPUStaging::activate() {
  isActivePromise = std::make_shared<std::promise<void>>();
  isActive = isActivePromise->get_future().share();
}

PAR2ProcCPU::PAR2ProcCPU(int stagingAreas) : staging(std::max(stagingAreas, 1)) {
  for (size_t i = 0; i < kTransferThreads; i++) {
    transferThreads.push_back(std::make_unique<MessageThread>(transfer_slice));
    transferThreads.back()->name = "gf_transfer";
  }
  setNumThreads(-1);
}

PAR2ProcCPU::~PAR2ProcCPU() {
  // Stop the threads first: queued work still runs and still needs the
  // memory, so nothing is freed before every thread has been joined. A pack
  // a worker took may still hand its area to the workers, so it must be done
  // before they are told to end.
  transferThreads.clear();
  waitForPacks();
  for (auto& worker : workers) worker->end();
  workers.clear();
  if (areasHeldUntilInit) {
    for (auto& area : staging) area.isActivePromise->set_value();
  }
  if (endInputTask.valid()) endInputTask.wait();
  freeGf();
}

void PAR2ProcCPU::_deinit() {
  if (!areasHeldUntilInit) waitForPendingWork();
  for (auto& worker : workers) worker->end();
  workers.clear();
  freeGf();
}

// Lets every posted request finish: each transfer thread's queue is drained
// by a request that does nothing (no input waits to be packed then), the
// packs workers took are waited for, then every submitted area, and finally
// the end-of-input task (which frees the staging memory).
void PAR2ProcCPU::waitForPendingWork() {
  for (auto& thread : transferThreads) {
    if (!thread->isActive()) continue;  // never started: nothing queued
    auto barrier = std::make_unique<TransferRequest>();
    barrier->type = TransferRequest::Barrier;
    barrier->parent = this;
    std::future<void> drained = barrier->done.get_future();
    thread->send(barrier.release());  // a running thread only queues it
    drained.wait();
  }
  waitForPacks();
  for (auto& area : staging) area.isActive.wait();
  if (endInputTask.valid()) endInputTask.wait();
}

bool PAR2ProcCPU::init(Galois16Methods method, uint32_t grouping, uint64_t chunk) {
  if (!areasHeldUntilInit) waitForPendingWork();
  freeGf();

  try {
    gf = std::make_unique<Galois16Mul>(method);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const Galois16MulInfo& info = gf->info();
  chunkLen = chunk ? chunk : info.idealChunkSize;
  alignment = static_cast<uint32_t>(info.alignment);
  stride = static_cast<uint32_t>(info.stride);

  if (grouping) {
    inputGrouping = grouping;
  } else {
    uint32_t multiple = info.idealInputMultiple;
    uint32_t group = multiple / 2 + 12;
    group -= group % multiple;
    inputGrouping = std::max(group, multiple);
  }
  minInputBatch = inputGrouping;

  sliceSizeAligned = roundUpTo(sliceSize, stride) + stride;
  currentSliceSizeAligned = 0;
  packsPerArea = choosePacksPerArea();

  if (areasHeldUntilInit) {
    for (auto& area : staging) area.isActivePromise->set_value();
    areasHeldUntilInit = false;
  }
  bool ok = reallocMemInput();

  processingAdd = false;
  setNumThreads(numThreads);
  if (workerScratch.empty()) {
    // Not one worker could get the method's per-thread scratch: use the
    // best method that needs none (the same layout rules, sized afresh).
    reportMessage("Could not prepare the multiply method for the compute threads; using another");
    freeGf();
    return init(Galois16Mul::default_method(1048576, 0, 0, true), grouping, chunk);
  }
  setCurrentSliceSize(sliceSize);
  currentStagingArea = 0;
  currentStagingInputs = 0;
  // Nothing is in flight: inputs left in an area that was never submitted
  // are dropped with it.
  {
    std::lock_guard<std::mutex> lock(submitMutex);
    submitOrder.clear();
    for (auto& area : staging) {
      area.packsPending.store(1);
      area.packed = false;
    }
  }
  return ok;
}

void PAR2ProcCPU::setSliceSize(uint64_t size) {
  sliceSize = size;
}

bool PAR2ProcCPU::setCurrentSliceSize(uint64_t size) {
  if (!gf) {
    // Before init there is no layout yet; init sizes everything.
    currentSliceSize = size;
    sliceSize = std::max(sliceSize, size);
    return true;
  }
  currentSliceSize = size;
  currentSliceSizeAligned = roundUpTo(size, stride) + stride;
  inputRefused = false;  // a new pass
  inputEnded = false;
  bool ok = true;
  if (size > sliceSize) {
    uint64_t previousSize = sliceSize, previousAligned = sliceSizeAligned;
    uint32_t previousPacks = packsPerArea;
    sliceSize = size;
    sliceSizeAligned = currentSliceSizeAligned;
    packsPerArea = choosePacksPerArea();  // within the staging budget at the new size
    ok = reallocMemInput();
    if (processingMem) {
      freeProcessingMem();
      if (!outputExponents.empty()) ok = allocProcessingMem() && ok;
    }
    if (!ok) {
      // Keep the capacity that could be had: the memory is allocated again
      // at that size for a later slice that fits, and inputs of this size are
      // refused rather than written past the buffers.
      for (auto& area : staging) {
        free(area.src);
        area.src = nullptr;
      }
      freeProcessingMem();
      sliceSize = previousSize;
      sliceSizeAligned = previousAligned;
      packsPerArea = previousPacks;
    }
  }
  calcChunkSize();
  return ok;
}

bool PAR2ProcCPU::setRecoverySlices(uint32_t count, const uint16_t* exponents) {
  outputExponents.clear();
  if (count == 0) return true;
  try {
    outputExponents.assign(count, 1);
    if (exponents) std::copy(exponents, exponents + count, outputExponents.begin());
    for (auto& area : staging) area.procCoeffs.resize(static_cast<size_t>(count) * areaInputs());
  } catch (const std::bad_alloc&) {
    outputExponents.clear();
    return false;
  }
  if (!gf) return true;  // init allocates nothing for outputs; the first input does
  // More outputs (or a larger slice) than the memory was sized for need a
  // larger buffer; the old one would be written past its end.
  if (processingMem && (processingMemOutputs < count || processingMemSliceSize < sliceSizeAligned)) freeProcessingMem();
  if (!processingMem) return allocProcessingMem();
  return true;
}

bool PAR2ProcCPU::allocProcessingMem() {
  processingMem = allocAligned(outputExponents.size(), sliceSizeAligned, alignment);
  if (!processingMem) return false;
  processingMemOutputs = static_cast<uint32_t>(outputExponents.size());
  processingMemSliceSize = sliceSizeAligned;
  return true;
}

void PAR2ProcCPU::freeProcessingMem() {
  free(processingMem);
  processingMem = nullptr;
  processingMemOutputs = 0;
  processingMemSliceSize = 0;
}

bool PAR2ProcCPU::reallocMemInput() {
  bool ok = true;
  for (auto& area : staging) {
    free(area.src);
    area.src = allocAligned(areaInputs(), sliceSizeAligned, alignment);
    ok = ok && area.src;
  }
  return ok;
}

// Memory an input needs before it may be taken: released or failed staging
// memory is allocated again, and so is processing memory that is missing or
// too small. Nothing that is in use is touched.
bool PAR2ProcCPU::ensureMemory() {
  if (currentSliceSize > sliceSize) return false;  // a growth that failed
  bool ok = true;
  for (auto& area : staging) {
    if (!area.src) {
      area.src = allocAligned(areaInputs(), sliceSizeAligned, alignment);
      ok = ok && area.src;
    }
  }
  if (!outputExponents.empty()) {
    if (processingMem && (processingMemOutputs < outputExponents.size() || processingMemSliceSize < sliceSizeAligned))
      freeProcessingMem();
    if (!processingMem) ok = allocProcessingMem() && ok;
  }
  auto& area = staging[currentStagingArea];
  size_t coeffCount = outputExponents.size() * areaInputs();
  if (area.procCoeffs.size() != coeffCount) {
    try {
      area.procCoeffs.resize(coeffCount);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  return ok;
}

void PAR2ProcCPU::freeGf() {
  for (auto& area : staging) {
    free(area.src);
    area.src = nullptr;
    area.procCoeffs.clear();
  }
  freeProcessingMem();
  if (gf) {
    for (void* scratch : workerScratch) {
      if (scratch) gf->mutScratch_free(scratch);
    }
  }
  workerScratch.clear();
  gf.reset();
}

int PAR2ProcCPU::canAdd() const {
  if (staging[currentStagingArea].getIsActive()) return 2;
  uint32_t previous = currentStagingArea == 0 ? static_cast<uint32_t>(staging.size()) - 1 : currentStagingArea - 1;
  return staging[previous].getIsActive() ? 1 : 0;
}

void PAR2ProcCPU::waitForAdd() {
  // A failure stored in the area surfaces in the future of the next input.
  staging[currentStagingArea].isActive.wait();
}

// The pack of an area that holds the input at this position.
void* PAR2ProcCPU::packOf(PAR2ProcCPUStaging& area, uint32_t position) const {
  return static_cast<uint8_t*>(area.src) + uint64_t(position / inputGrouping) * inputGrouping * sliceSizeAligned;
}

void PAR2ProcCPU::set_coeffs(PAR2ProcCPUStaging& area, uint32_t position, uint16_t inputNum) {
  GF16_ASSERT(inputNum < 32768);
  uint16_t inputLog = gfmat_input_log(inputNum);
  for (size_t output = 0; output < outputExponents.size(); output++)
    area.procCoeffs[coeffIndex(static_cast<uint32_t>(output), position)] =
        gfmat_coeff_from_log(inputLog, outputExponents[output]);
}

void PAR2ProcCPU::set_coeffs(PAR2ProcCPUStaging& area, uint32_t position, const uint16_t* coefficients) {
  for (size_t output = 0; output < outputExponents.size(); output++)
    area.procCoeffs[coeffIndex(static_cast<uint32_t>(output), position)] = coefficients[output];
}

bool PAR2ProcCPU::submissionDue(uint32_t inputsInArea, bool flush) const {
  return flush || inputsInArea == areaInputs() ||
         (stagingActiveCount.load() == 0 && staging.size() >= 2 && inputsInArea >= minInputBatch);
}

// Marks the current area active, queues it for the workers and moves the
// cursor on to the next area. The caller releases the area's hold
// (packStepDone) once the area's last input is posted.
void PAR2ProcCPU::submitCurrentArea(uint32_t inputsInArea) {
  auto& area = staging[currentStagingArea];
  stagingActiveCount.fetch_add(1);
  area.isActive.wait();
  area.activate();
  area.submitInputs = inputsInArea;
  {
    std::lock_guard<std::mutex> lock(submitMutex);
    submitOrder.push_back(currentStagingArea);
  }
  currentStagingInputs = 0;
  currentStagingArea = (currentStagingArea + 1) % staging.size();
}

// One input of the area packed, or its hold released by the submission.
void PAR2ProcCPU::packStepDone(uint32_t areaIndex) {
  if (staging[areaIndex].packsPending.fetch_sub(1, std::memory_order_acq_rel) == 1) computePackedAreas(areaIndex);
}

// The area is packed: it and every packed area submitted after it go to the
// workers, in submission order, as far as no earlier area is still packing.
void PAR2ProcCPU::computePackedAreas(uint32_t packedArea) {
  std::lock_guard<std::mutex> lock(submitMutex);
  staging[packedArea].packed = true;
  while (!submitOrder.empty() && staging[submitOrder.front()].packed) {
    const uint32_t areaIndex = submitOrder.front();
    submitOrder.pop_front();
    auto& area = staging[areaIndex];
    area.packed = false;
    area.packsPending.store(1);  // the hold of its next filling
    run_kernel(areaIndex, area.submitInputs);
  }
}

void PAR2ProcCPU::releaseArea(uint32_t areaIndex, std::exception_ptr failure) {
  auto& area = staging[areaIndex];
  // Our own reference: the engine thread may replace the area's promise as
  // soon as it sees the area free.
  std::shared_ptr<std::promise<void>> promise = area.isActivePromise;
  stagingActiveCount.fetch_sub(1);
  if (!area.getIsActive()) return;
  if (failure)
    promise->set_exception(failure);
  else
    promise->set_value();
}

template <class WriteCoeffs>
std::future<void> PAR2ProcCPU::addInputWith(const void* buffer, uint64_t size, WriteCoeffs writeCoeffs, bool flush) {
  startPassIfEnded();
  uint32_t areaIndex = currentStagingArea;
  auto& area = staging[areaIndex];
  GF16_ASSERT(!area.getIsActive());
  GF16_ASSERT(size <= currentSliceSize);

  // A failure left by the area's previous use belongs to this caller.
  try {
    area.isActive.get();
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    area.activate();
    area.isActivePromise->set_value();
    inputRefused = true;
    return failedFuture(failure);
  }
  if (!gf || !ensureMemory()) {
    inputRefused = true;
    return failedFuture(std::bad_alloc());  // no multiplier after a failed init, or no memory
  }

  std::unique_ptr<TransferRequest> request, take;
  try {
    request = std::make_unique<TransferRequest>();
    take = std::make_unique<TransferRequest>();
  } catch (const std::bad_alloc& error) {
    inputRefused = true;
    return failedFuture(error);
  }
  uint32_t position = currentStagingInputs;
  writeCoeffs(area, position);

  request->type = TransferRequest::Prepare;
  request->parent = this;
  request->dst = packOf(area, position);
  request->src = buffer;
  request->srcLen = size;
  request->inputNum = position % inputGrouping;
  request->chunkLen = chunkLen;
  request->gf = gf.get();
  request->inputPackSize = inputGrouping;
  request->sliceLen = currentSliceSizeAligned - stride;
  request->areaIndex = areaIndex;

  currentStagingInputs = position + 1;
  const bool submit = submissionDue(position + 1, flush);
  if (submit) submitCurrentArea(position + 1);
  area.packsPending.fetch_add(1, std::memory_order_relaxed);
  std::future<void> packed = request->done.get_future();
  postPack(std::move(request), std::move(take));
  if (submit) packStepDone(areaIndex);
  return packed;
}

std::future<void> PAR2ProcCPU::addInput(const void* buffer, uint64_t size, uint16_t inputNum, bool flush) {
  return addInputWith(
      buffer, size,
      [this, inputNum](PAR2ProcCPUStaging& area, uint32_t position) { set_coeffs(area, position, inputNum); }, flush);
}

std::future<void> PAR2ProcCPU::addInput(const void* buffer, uint64_t size, const uint16_t* coefficients, bool flush) {
  return addInputWith(
      buffer, size,
      [this, coefficients](PAR2ProcCPUStaging& area, uint32_t position) { set_coeffs(area, position, coefficients); },
      flush);
}

bool PAR2ProcCPU::dummyInput(uint16_t inputNum, bool flush) {
  startPassIfEnded();
  uint32_t areaIndex = currentStagingArea;
  auto& area = staging[areaIndex];
  GF16_ASSERT(!area.getIsActive());
  if (!gf || !ensureMemory()) return false;
  uint32_t position = currentStagingInputs;
  set_coeffs(area, position, inputNum);
  currentStagingInputs = position + 1;
  if (submissionDue(position + 1, flush)) {
    // The data is already in place: once the inputs packed before it are,
    // the area is computed.
    submitCurrentArea(position + 1);
    packStepDone(areaIndex);
  }
  return true;
}

bool PAR2ProcCPU::fillInput(const void* buffer) {
  startPassIfEnded();
  if (!gf || !ensureMemory()) return false;
  auto& area = staging[currentStagingArea];
  gf->prepare_packed_cksum(packOf(area, currentStagingInputs), buffer, currentSliceSize,
                           currentSliceSizeAligned - stride, inputGrouping, currentStagingInputs % inputGrouping,
                           chunkLen);
  if (++currentStagingInputs < areaInputs()) return false;
  currentStagingInputs = 0;
  currentStagingArea = (currentStagingArea + 1) % staging.size();
  return currentStagingArea == 0;
}

void PAR2ProcCPU::flush() {
  if (currentStagingInputs == 0) return;
  const uint32_t areaIndex = currentStagingArea;
  submitCurrentArea(currentStagingInputs);
  packStepDone(areaIndex);
}

std::future<void> PAR2ProcCPU::endInput() {
  // Inputs still waiting in a partly filled area would otherwise be lost when
  // the staging memory is released at the end.
  flush();
  inputEnded = true;
  return _endInput(staging);
}

void PAR2ProcCPU::startPassIfEnded() {
  if (inputEnded) {
    inputEnded = false;
    inputRefused = false;
  }
}

void PAR2ProcCPU::processing_finished() {
  for (auto& area : staging) {
    free(area.src);
    area.src = nullptr;
  }
}

std::future<bool> PAR2ProcCPU::getOutput(uint32_t index, void* buffer) {
  if (inputRefused || index >= outputExponents.size() || !processingMem || !gf) {
    // An output of a pass that lost an input, or one that does not exist,
    // must not pass for good data: it fails like a checksum mismatch.
    std::promise<bool> failed;
    failed.set_value(false);
    return failed.get_future();
  }
  auto request = std::make_unique<TransferRequest>();
  request->type = TransferRequest::Finish;
  request->parent = this;
  request->dst = buffer;
  request->src = processingMem;
  request->srcLen = currentSliceSize;
  request->inputPackSize = static_cast<uint32_t>(outputExponents.size());
  request->inputNum = index;
  request->chunkLen = chunkLen;
  request->gf = gf.get();
  std::future<bool> checked = request->result.get_future();
  postTransfer(request.release());
  return checked;
}

void PAR2ProcCPU::postTransfer(TransferRequest* request) {
  const size_t used = std::min<size_t>(transferThreads.size(), static_cast<size_t>(std::max(numThreads, 1)));
  MessageThread& thread = *transferThreads[nextTransfer % used];
  nextTransfer = static_cast<uint32_t>((nextTransfer + 1) % used);
  try {
    thread.send(request);
    return;
  } catch (const std::system_error& error) {
    reportThreadStartFailure(error);
  }
  // No transfer thread: nothing is queued for it, so the work is done here.
  std::unique_ptr<TransferRequest> owned(request);
  handleTransfer(*owned);
}

// Queues the input and wakes a transfer thread with `take`. One waking
// request per input, each taking one input if any waits: when they are all
// handled, no input waits any more.
void PAR2ProcCPU::postPack(std::unique_ptr<TransferRequest> request, std::unique_ptr<TransferRequest> take) {
  take->type = TransferRequest::TakePack;
  take->parent = this;
  {
    std::lock_guard<std::mutex> lock(packMutex);
    packsWaiting.push_back(std::move(request));
    packWaiting.store(true, std::memory_order_relaxed);
  }
  postTransfer(take.release());
}

// Packs the oldest waiting input on the calling thread; false when none waits.
bool PAR2ProcCPU::packWaitingInput() {
  std::unique_ptr<TransferRequest> request;
  {
    std::lock_guard<std::mutex> lock(packMutex);
    if (packsWaiting.empty()) return false;
    request = std::move(packsWaiting.front());
    packsWaiting.pop_front();
    packWaiting.store(!packsWaiting.empty(), std::memory_order_relaxed);
    packsInHand++;
  }
  handleTransfer(*request);
  std::lock_guard<std::mutex> lock(packMutex);
  packsInHand--;
  packsSettled.notify_all();
  return true;
}

// Until no input waits to be packed and none is being packed.
void PAR2ProcCPU::waitForPacks() {
  std::unique_lock<std::mutex> lock(packMutex);
  packsSettled.wait(lock, [this] { return packsWaiting.empty() && packsInHand == 0; });
}

void PAR2ProcCPU::handleTransfer(TransferRequest& request) {
  if (request.type == TransferRequest::TakePack) {
    request.parent->packWaitingInput();
    return;
  }
  if (request.type == TransferRequest::Finish) {
    int ok = request.gf->finish_packed_cksum(request.dst, request.src, request.srcLen, request.inputPackSize,
                                             request.inputNum, request.chunkLen);
    request.result.set_value(ok != 0);
    return;
  }
  if (request.type == TransferRequest::Prepare) {
    request.gf->prepare_packed_cksum(request.dst, request.src, request.srcLen, request.sliceLen, request.inputPackSize,
                                     request.inputNum, request.chunkLen);
    request.parent->packStepDone(request.areaIndex);
  }
  request.done.set_value();
}

void PAR2ProcCPU::transfer_slice(ThreadMessageQueue<void*>& queue) {
  while (void* message = queue.pop()) {
    std::unique_ptr<TransferRequest> request(static_cast<TransferRequest*>(message));
    handleTransfer(*request);
  }
}
