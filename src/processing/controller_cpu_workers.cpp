// CPU back end: compute workers, chunking of the slice and the tasks
// (chunks x outputs) of a staging area that the workers share.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "gf16/gf16_global.h"
#include "processing/controller_cpu.h"

// The work of one submitted staging area: every chunk of every output, over
// all packs of the area, cut into tasks of a run of chunks and a range of
// outputs. Shared by the workers it is posted to; the one that completes its
// last task releases the area.
struct PAR2ProcCPU::ComputeJob {
  PAR2ProcCPU* parent = nullptr;
  uint32_t areaIndex = 0;
  const Galois16Mul* gf = nullptr;
  const uint8_t* src = nullptr;  // the area's packed inputs
  uint64_t packBytes = 0;        // bytes of one pack
  uint32_t packs = 0;            // packs holding inputs
  uint32_t lastPackInputs = 0;   // inputs in the last of them
  uint32_t inputPackSize = 0;    // inputGrouping
  uint8_t* dst = nullptr;        // the processing memory
  const uint16_t* exponents = nullptr;
  const uint16_t* coeffs = nullptr;  // row (pack * numOutputs + output) has inputPackSize entries
  uint32_t numOutputs = 0;
  uint64_t sliceBytes = 0;  // currentSliceSizeAligned
  uint64_t chunkLen = 0;
  uint64_t numChunks = 0;
  bool add = false;  // false: the first area of a pass zeroes each output block first

  uint64_t chunksPerTask = 1;
  uint32_t outputsPerTask = 1;
  uint32_t outputTasks = 1;
  uint64_t taskCount = 0;
  std::atomic<uint64_t> nextTask{0};
  std::atomic<uint64_t> tasksLeft{0};

  // The job before it (null once this one is done). With the same tasks,
  // task i waits only for the previous job's task i, which wrote the same
  // output blocks; otherwise for the whole previous job.
  std::shared_ptr<ComputeJob> previous;
  bool sameTasksAsPrevious = false;
  std::unique_ptr<std::atomic<bool>[]> taskDone;
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  std::promise<void> finished;
  std::shared_future<void> finishedFuture;

  bool sameTasks(const ComputeJob& other) const {
    return other.sliceBytes == sliceBytes && other.numChunks == numChunks && other.numOutputs == numOutputs &&
           other.chunkLen == chunkLen && other.chunksPerTask == chunksPerTask &&
           other.outputsPerTask == outputsPerTask && other.taskCount == taskCount;
  }
  void waitForTask(uint64_t task) {
    if (taskDone[task].load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(doneMutex);
    doneChanged.wait(lock, [&] { return taskDone[task].load(std::memory_order_acquire); });
  }
  void markDone(uint64_t task) {
    {
      std::lock_guard<std::mutex> lock(doneMutex);
      taskDone[task].store(true, std::memory_order_release);
    }
    doneChanged.notify_all();
  }
};

// One worker's share of a job: it takes tasks until none is left.
struct PAR2ProcCPU::ComputeRequest {
  std::shared_ptr<ComputeJob> job;
  void* mutScratch = nullptr;
  // False when the share runs on the thread that submits the area, which
  // holds the submission lock: a pack taken there could end with submitting
  // an area itself and wait for that lock for ever.
  bool mayPack = true;
};

namespace {

// Tasks per thread and area: enough that a thread slowed by other work delays
// the area by a small share only.
constexpr uint64_t kTasksPerThread = 4;
// The input chunks of every pack that one output block meets should stay in
// the caches a core can reach quickly. The bound is the shared cache's share
// rather than the core's own: each area sweeps every output block through
// memory once, and with long chunks (the generated-code kernels) a bound by
// the core's own cache left one pack per area, so the outputs crossed memory
// once per inputGrouping inputs, which cost more than reading the inputs from
// the shared cache.
constexpr uint64_t kPackCacheBytes = 4096 * 1024;
constexpr uint32_t kMaxPacksPerArea = 4;
// Staging memory of all areas that more packs per area must stay within
// (an area holds at least one pack whatever its size).
constexpr uint64_t kStagingBudget = 256ull << 20;

}  // namespace

void PAR2ProcCPU::setNumThreads(int n) {
  if (n < 0) {
    unsigned hardware = std::thread::hardware_concurrency();
    n = hardware < 2 ? 1 : static_cast<int>(hardware);
  }
  if (n < 1) n = 1;
  if (!gf) {
    numThreads = n;
    return;  // init makes the workers
  }
  size_t target = static_cast<size_t>(n);
  if (workers.size() == target && workerScratch.size() == target) {
    numThreads = n;
    return;
  }

  // The count and the workers change only while nothing is in flight: the
  // transfer thread reads both when it hands out work, and workers use their
  // scratch.
  if (!areasHeldUntilInit) waitForPendingWork();
  while (workerScratch.size() > target) {
    if (workerScratch.back()) gf->mutScratch_free(workerScratch.back());
    workerScratch.pop_back();
  }
  while (workerScratch.size() < target) {
    void* scratch = gf->mutScratch_alloc();
    if (!scratch && gf->mutScratch_needed()) break;  // a worker of this method cannot run without its own scratch
    workerScratch.push_back(scratch);
  }
  if (workerScratch.size() < target && !workerScratch.empty()) {
    reportMessage(("Could only prepare " + std::to_string(workerScratch.size()) + " of " + std::to_string(target) +
                   " compute threads; continuing with those")
                      .c_str());
    target = workerScratch.size();
  }
  // With no scratch at all, init switches to a method that needs none.
  numThreads = static_cast<int>(std::max<size_t>(target, 1));
  if (workers.size() > target) {
    for (size_t i = target; i < workers.size(); i++) workers[i]->end();
    workers.resize(target);  // joins the surplus threads
  }
  while (workers.size() < target) {
    auto worker = std::make_unique<MessageThread>();
    worker->callback = compute_worker;
    worker->name = "gf_worker";
    worker->lowPrio = true;
    workers.push_back(std::move(worker));
  }

  // Inside a pass the chunk layout of the processing memory must stay as it
  // is; the next slice size recomputes it.
  bool passInProgress = processingAdd || currentStagingInputs > 0;
  if (currentSliceSizeAligned && !passInProgress) calcChunkSize();
}

// Chunks near the method's preferred length, and a whole number of chunks per
// thread when there are enough of them.
PAR2ProcCPU::ChunkLayout PAR2ProcCPU::chunkLayout(uint64_t sliceBytes, int threadCount, uint64_t preferredLen,
                                                  uint32_t stride) {
  const uint64_t threads = static_cast<uint64_t>(threadCount);
  const uint64_t preferred = std::max<uint64_t>(preferredLen, 1);
  const uint64_t perThread = (sliceBytes + threads - 1) / threads;
  uint64_t numChunks;
  if (perThread > preferred / 2)
    numChunks = threads * std::max<uint64_t>(1, (perThread + preferred / 2) / preferred);
  else
    numChunks = std::max<uint64_t>(1, (sliceBytes + preferred / 2) / preferred);
  uint64_t chunkLen = (sliceBytes + numChunks - 1) / numChunks;
  chunkLen = (chunkLen + stride - 1) / stride * stride;
  numChunks = (sliceBytes + chunkLen - 1) / chunkLen;
  return {chunkLen, numChunks};
}

void PAR2ProcCPU::calcChunkSize() {
  const ChunkLayout layout = chunkLayout(currentSliceSizeAligned, numThreads, chunkLen, stride);
  chunkLen = layout.chunkLen;
  numChunks = layout.numChunks;
}

// Packs per area: as many as keep one chunk of every input of the area in
// the shared cache's share, within the staging memory budget. The chunk is
// the one the workers will cut a whole slice into, which with many threads is
// much shorter than the method's preferred length.
uint32_t PAR2ProcCPU::choosePacksPerArea() const {
  const uint64_t workerChunk =
      sliceSizeAligned ? chunkLayout(sliceSizeAligned, numThreads, chunkLen, stride).chunkLen : chunkLen;
  const uint64_t groupBytes = std::max<uint64_t>(1, uint64_t(inputGrouping) * std::max<uint64_t>(workerChunk, 1));
  uint64_t packs = std::max<uint64_t>(1, kPackCacheBytes / groupBytes);
  const uint64_t packBytes = std::max<uint64_t>(1, uint64_t(inputGrouping) * sliceSizeAligned);
  packs = std::min<uint64_t>(packs, std::max<uint64_t>(1, kStagingBudget / (packBytes * staging.size())));
  return static_cast<uint32_t>(std::min<uint64_t>(packs, kMaxPacksPerArea));
}

size_t PAR2ProcCPU::coeffIndex(uint32_t output, uint32_t position) const {
  const uint32_t pack = position / inputGrouping;
  return (size_t(pack) * outputExponents.size() + output) * inputGrouping + position % inputGrouping;
}

void PAR2ProcCPU::run_kernel(uint32_t areaIndex, uint32_t numInputs) {
  const size_t numOutputs = outputExponents.size();
  if (numOutputs == 0) {
    // Nothing to compute: the area is free again at once.
    releaseArea(areaIndex, nullptr);
    return;
  }
  if (!processingMem) {
    releaseArea(areaIndex, std::make_exception_ptr(std::bad_alloc()));
    return;
  }
  GF16_ASSERT(numInputs >= 1 && numInputs <= areaInputs());
  bool add = processingAdd;
  processingAdd = true;

  auto& area = staging[areaIndex];
  std::shared_ptr<ComputeJob> job;
  std::vector<std::unique_ptr<ComputeRequest>> requests;
  const uint64_t threads = static_cast<uint64_t>(numThreads);
  try {
    job = std::make_shared<ComputeJob>();
    job->parent = this;
    job->areaIndex = areaIndex;
    job->gf = gf.get();
    job->src = static_cast<const uint8_t*>(area.src);
    job->packBytes = uint64_t(inputGrouping) * sliceSizeAligned;
    job->packs = (numInputs + inputGrouping - 1) / inputGrouping;
    job->lastPackInputs = numInputs - (job->packs - 1) * inputGrouping;
    job->inputPackSize = inputGrouping;
    job->dst = static_cast<uint8_t*>(processingMem);
    job->exponents = outputExponents.data();
    job->coeffs = area.procCoeffs.data();
    job->numOutputs = static_cast<uint32_t>(numOutputs);
    job->sliceBytes = currentSliceSizeAligned;
    job->chunkLen = chunkLen;
    job->numChunks = numChunks;
    job->add = add;

    // With enough chunks a task is a run of chunks with every output;
    // otherwise each chunk's outputs are shared out as well.
    const uint64_t wanted = threads * kTasksPerThread;
    if (numChunks >= wanted) {
      job->chunksPerTask = numChunks / wanted;
      job->outputsPerTask = job->numOutputs;
    } else {
      const uint64_t outputShares = std::min<uint64_t>(numOutputs, (wanted + numChunks - 1) / numChunks);
      job->outputsPerTask = static_cast<uint32_t>((numOutputs + outputShares - 1) / outputShares);
    }
    job->outputTasks = (job->numOutputs + job->outputsPerTask - 1) / job->outputsPerTask;
    const uint64_t chunkTasks = (numChunks + job->chunksPerTask - 1) / job->chunksPerTask;
    job->taskCount = chunkTasks * job->outputTasks;
    job->tasksLeft.store(job->taskCount);
    job->taskDone.reset(new std::atomic<bool>[job->taskCount]);
    for (uint64_t i = 0; i < job->taskCount; i++) job->taskDone[i].store(false, std::memory_order_relaxed);
    job->finishedFuture = job->finished.get_future().share();
    if (lastJob && lastJob->finishedFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      job->previous = lastJob;
      job->sameTasksAsPrevious = job->sameTasks(*lastJob);
    }

    const uint64_t helpers = std::min<uint64_t>(threads, job->taskCount);
    for (uint32_t worker = 0; worker < helpers; worker++) {
      auto request = std::make_unique<ComputeRequest>();
      request->job = job;
      request->mutScratch = workerScratch[worker];
      requests.push_back(std::move(request));
    }
    lastJob = job;
  } catch (const std::bad_alloc&) {
    releaseArea(areaIndex, std::current_exception());
    return;
  }
  GF16_ASSERT(job->taskCount >= 1);
  for (uint32_t worker = 0; worker < requests.size(); worker++) postCompute(worker, requests[worker].release());
}

void PAR2ProcCPU::postCompute(uint32_t worker, ComputeRequest* request) {
  try {
    workers[worker]->send(request);
    return;
  } catch (const std::system_error& error) {
    reportThreadStartFailure(error);
  }
  // That worker has no thread and nothing queued: its share is done here.
  std::unique_ptr<ComputeRequest> owned(request);
  owned->mayPack = false;
  handleCompute(*owned);
}

void PAR2ProcCPU::handleCompute(ComputeRequest& request) {
  ComputeJob& job = *request.job;
  for (;;) {
    // An input waiting to be packed holds back the next area: it goes first.
    if (request.mayPack && job.parent->packWaiting.load(std::memory_order_relaxed)) job.parent->packWaitingInput();
    const uint64_t task = job.nextTask.fetch_add(1, std::memory_order_relaxed);
    if (task >= job.taskCount) return;
    if (job.previous) {
      if (job.sameTasksAsPrevious)
        job.previous->waitForTask(task);
      else
        job.previous->finishedFuture.wait();
    }
    computeTask(job, task, request.mutScratch);
    job.markDone(task);
    if (job.tasksLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      job.previous.reset();  // every task has waited for it
      job.parent->releaseArea(job.areaIndex, nullptr);
      job.finished.set_value();
    }
  }
}

// One task: for each of its chunks and outputs, the output block is zeroed
// when this is the first area of the pass, then every pack of the area is
// multiplied into it while it stays in cache.
void PAR2ProcCPU::computeTask(const ComputeJob& job, uint64_t task, void* mutScratch) {
  const Galois16Mul& gf = *job.gf;
  const Galois16MulInfo& info = gf.info();
  const uint64_t firstChunk = task / job.outputTasks * job.chunksPerTask;
  const uint64_t endChunk = std::min(job.numChunks, firstChunk + job.chunksPerTask);
  const uint32_t firstOutput = static_cast<uint32_t>(task % job.outputTasks) * job.outputsPerTask;
  const uint32_t endOutput = std::min(job.numOutputs, firstOutput + job.outputsPerTask);
  const uint32_t taskOutputs = endOutput - firstOutput;

  // Prefetch plan, per pack: the first 2^downscale interleave groups of each
  // kernel call prefetch the next output block; over the last outputs of a
  // chunk the calls also prefetch that pack's next chunk group, an
  // eighth-based share per call.
  const uint32_t multiple = std::max<uint32_t>(info.idealInputMultiple, 1);
  const uint32_t downscale = info.prefetchDownscale;
  const uint64_t packInputs = job.packs > 1 ? job.inputPackSize : job.lastPackInputs;
  const uint64_t groups = packInputs / multiple;
  const uint64_t outputPrefetchGroups = uint64_t(1) << downscale;
  uint64_t eighthsPerCall;
  uint64_t firstInputPrefetch;
  if (groups > outputPrefetchGroups) {
    eighthsPerCall = (groups - outputPrefetchGroups) * (uint64_t(8) >> std::min<uint32_t>(downscale, 3));
    uint64_t inputPrefetchOutOffset = (8 * packInputs + eighthsPerCall - 1) / eighthsPerCall;
    GF16_ASSERT(inputPrefetchOutOffset > 0);
    firstInputPrefetch = taskOutputs > inputPrefetchOutOffset ? taskOutputs - inputPrefetchOutOffset : 0;
  } else {
    eighthsPerCall = groups;
    firstInputPrefetch = taskOutputs - 1u;
  }

  const uint64_t groupStride = job.chunkLen * job.inputPackSize;
  for (uint64_t chunk = firstChunk; chunk < endChunk; chunk++) {
    const uint64_t offset = chunk * job.chunkLen;
    const uint64_t len = std::min(job.sliceBytes - offset, job.chunkLen);
    const bool lastChunk = chunk + 1 == endChunk;
    uint8_t* outputs = job.dst + job.numOutputs * offset;
    for (uint32_t j = firstOutput; j < endOutput; j++) {
      uint8_t* out = outputs + uint64_t(j) * len;
      if (!job.add) std::memset(out, 0, len);
      uint8_t* prefetchOut = out + len;
      const uint32_t k = j - firstOutput;
      for (uint32_t pack = 0; pack < job.packs; pack++) {
        const uint32_t regions = pack + 1 == job.packs ? job.lastPackInputs : job.inputPackSize;
        const uint8_t* inputs = job.src + pack * job.packBytes + chunk * groupStride;
        const uint16_t* row = job.coeffs + (size_t(pack) * job.numOutputs + j) * job.inputPackSize;
        if (lastChunk && j + 1 == endOutput && pack + 1 == job.packs) {
          gf.mul_add_multi_packed(job.inputPackSize, regions, out, inputs, len, row, mutScratch);
          continue;
        }
        const uint8_t* prefetchIn = nullptr;
        if (!lastChunk && k >= firstInputPrefetch)
          prefetchIn = inputs + groupStride + (k - firstInputPrefetch) * eighthsPerCall * len / 8;
        if (job.exponents[j] == 0)
          gf.add_multi_packpf(job.inputPackSize, regions, out, inputs, len, prefetchIn, prefetchOut);
        else
          gf.mul_add_multi_packpf(job.inputPackSize, regions, out, inputs, len, row, mutScratch, prefetchIn,
                                  prefetchOut);
      }
    }
  }
}

void PAR2ProcCPU::compute_worker(ThreadMessageQueue<void*>& queue) {
  while (void* message = queue.pop()) {
    std::unique_ptr<ComputeRequest> request(static_cast<ComputeRequest*>(message));
    handleCompute(*request);
  }
}
