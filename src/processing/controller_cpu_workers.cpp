// CPU back end: compute workers, chunking of the slice and the division of a
// staging area's work (chunks x outputs) over the workers.
#include <algorithm>
#include <cstring>
#include <string>
#include <new>
#include <thread>

#include "gf16/gf16_global.h"
#include "processing/controller_cpu.h"

// A share of one submitted staging area for one worker: numChunks
// consecutive chunks of numOutputs outputs. Built by run_kernel, deleted by
// the worker that handles it.
struct PAR2ProcCPU::ComputeRequest {
  uint16_t numInputs = 0;
  uint32_t areaIndex = 0;
  PAR2ProcCPU* parent = nullptr;
  uint32_t inputPackSize = 0;
  uint16_t numOutputs = 0;
  const uint16_t* exponents = nullptr;
  const uint16_t* coeffs = nullptr;
  uint64_t len = 0;
  uint64_t chunkLen = 0;
  uint64_t numChunks = 0;
  const uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  bool add = false;
  void* mutScratch = nullptr;
  const Galois16Mul* gf = nullptr;
  std::atomic<int>* procRefs = nullptr;
};

void PAR2ProcCPU::setNumThreads(int n) {
  if(n < 0) {
    unsigned hardware = std::thread::hardware_concurrency();
    n = hardware < 2 ? 1 : static_cast<int>(hardware);
  }
  if(n < 1)
    n = 1;
  if(!gf) {
    numThreads = n;
    return;  // init makes the workers
  }
  size_t target = static_cast<size_t>(n);
  if(workers.size() == target && workerScratch.size() == target) {
    numThreads = n;
    return;
  }

  // The count and the workers change only while nothing is in flight: the
  // transfer thread reads both when it hands out work, and workers use their
  // scratch.
  if(!areasHeldUntilInit)
    waitForPendingWork();
  while(workerScratch.size() > target) {
    if(workerScratch.back())
      gf->mutScratch_free(workerScratch.back());
    workerScratch.pop_back();
  }
  while(workerScratch.size() < target) {
    void* scratch = gf->mutScratch_alloc();
    if(!scratch && gf->mutScratch_needed())
      break;  // a worker of this method cannot run without its own scratch
    workerScratch.push_back(scratch);
  }
  if(workerScratch.size() < target && !workerScratch.empty()) {
    reportMessage(("Could only prepare " + std::to_string(workerScratch.size()) + " of " + std::to_string(target) +
                   " compute threads; continuing with those")
                      .c_str());
    target = workerScratch.size();
  }
  // With no scratch at all, init switches to a method that needs none.
  numThreads = static_cast<int>(std::max<size_t>(target, 1));
  if(workers.size() > target) {
    for(size_t i = target; i < workers.size(); i++)
      workers[i]->end();
    workers.resize(target);  // joins the surplus threads
  }
  while(workers.size() < target) {
    auto worker = std::make_unique<MessageThread>();
    worker->callback = compute_worker;
    worker->name = "gf_worker";
    worker->lowPrio = true;
    workers.push_back(std::move(worker));
  }

  // Inside a pass the chunk layout of the processing memory must stay as it
  // is; the next slice size recomputes it.
  bool passInProgress = processingAdd || currentStagingInputs > 0;
  if(currentSliceSizeAligned && !passInProgress)
    calcChunkSize();
}

// Chunks near the method's preferred length, and a whole number of chunks per
// thread when there are enough of them.
PAR2ProcCPU::ChunkLayout PAR2ProcCPU::chunkLayout(uint64_t sliceBytes, int threadCount, uint64_t preferredLen,
                                                  uint32_t stride) {
  const uint64_t threads = static_cast<uint64_t>(threadCount);
  const uint64_t preferred = std::max<uint64_t>(preferredLen, 1);
  const uint64_t perThread = (sliceBytes + threads - 1) / threads;
  uint64_t numChunks;
  if(perThread > preferred / 2)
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

void PAR2ProcCPU::run_kernel(uint32_t areaIndex, uint32_t numInputs) {
  const size_t numOutputs = outputExponents.size();
  if(numOutputs == 0) {
    // Nothing to compute: the area is free again at once.
    releaseArea(areaIndex, nullptr);
    return;
  }
  if(!processingMem) {
    releaseArea(areaIndex, std::make_exception_ptr(std::bad_alloc()));
    return;
  }
  bool add = processingAdd;
  processingAdd = true;

  auto& area = staging[areaIndex];
  const uint64_t threads = static_cast<uint64_t>(numThreads);
  const uint64_t perThreadChunks = numChunks / threads;
  const uint64_t sharedChunks = numChunks % threads;
  const uint64_t sliceBytes = currentSliceSizeAligned;
  const auto* areaSrc = static_cast<const uint8_t*>(area.src);
  auto* outputMem = static_cast<uint8_t*>(processingMem);

  std::vector<std::unique_ptr<ComputeRequest>> requests;
  std::vector<uint32_t> targets;
  auto makeRequest = [&](uint64_t offset, uint64_t len, uint64_t chunks, size_t firstOutput, size_t outputs,
                         uint64_t outputBlockLen, uint32_t worker) {
    auto request = std::make_unique<ComputeRequest>();
    request->numInputs = static_cast<uint16_t>(numInputs);
    request->areaIndex = areaIndex;
    request->parent = this;
    request->inputPackSize = inputGrouping;
    request->numOutputs = static_cast<uint16_t>(outputs);
    request->exponents = outputExponents.data() + firstOutput;
    request->coeffs = area.procCoeffs.data() + firstOutput * inputGrouping;
    request->len = len;
    request->chunkLen = chunkLen;
    request->numChunks = chunks;
    request->src = areaSrc + inputGrouping * offset;
    request->dst = outputMem + numOutputs * offset + firstOutput * outputBlockLen;
    request->add = add;
    request->mutScratch = workerScratch[worker];
    request->gf = gf.get();
    request->procRefs = &area.procRefs;
    requests.push_back(std::move(request));
    targets.push_back(worker);
  };

  int refs = static_cast<int>(threads);
  uint64_t chunk = 0;
  try {
    if(sharedChunks > 0) {
      // Fewer chunks than threads for these: the outputs of each chunk are
      // shared among threads so that none idles.
      uint64_t threadsPerChunk = std::min<uint64_t>(numOutputs, threads / sharedChunks);
      GF16_ASSERT(threadsPerChunk >= 1);
      float outputsPerThread = static_cast<float>(numOutputs) / static_cast<float>(threadsPerChunk);
      GF16_ASSERT(outputsPerThread >= 1);
      uint64_t usedThreads = threadsPerChunk * sharedChunks;
      GF16_ASSERT((int)usedThreads <= numThreads);
      refs = static_cast<int>(usedThreads) + (perThreadChunks >= 1 ? static_cast<int>(threads) : 0);
      uint32_t thread = 0;
      for(; chunk < sharedChunks; chunk++) {
        uint64_t offset = chunk * chunkLen;
        uint64_t len = std::min(sliceBytes - offset, chunkLen);
        size_t outputIdx = 0;
        for(uint64_t j = 1; j <= threadsPerChunk; j++) {
          float scaled = static_cast<float>(j) * outputsPerThread;
          size_t end = static_cast<size_t>(static_cast<double>(scaled) + 0.5);
          GF16_ASSERT(end > outputIdx);  // req->numOutputs >= 1
          GF16_ASSERT(thread < usedThreads);
          makeRequest(offset, len, 1, outputIdx, end - outputIdx, len, thread++);
          outputIdx = end;
        }
        GF16_ASSERT(outputIdx == outputExponents.size());
      }
    }
    if(perThreadChunks >= 1) {
      for(uint32_t worker = 0; worker < threads; worker++) {
        uint64_t offset = chunk * chunkLen;
        uint64_t len = std::min(sliceBytes - offset, perThreadChunks * chunkLen);
        makeRequest(offset, len, perThreadChunks, 0, numOutputs, 0, worker);
        chunk += perThreadChunks;
      }
    }
    GF16_ASSERT(chunk == numChunks);
  } catch(const std::bad_alloc&) {
    releaseArea(areaIndex, std::current_exception());
    return;
  }
  GF16_ASSERT(static_cast<size_t>(refs) == requests.size());

  area.procRefs.store(refs);
  for(size_t i = 0; i < requests.size(); i++)
    postCompute(targets[i], requests[i].release());
}

void PAR2ProcCPU::postCompute(uint32_t worker, ComputeRequest* request) {
  try {
    workers[worker]->send(request);
    return;
  } catch(const std::system_error& error) {
    reportThreadStartFailure(error);
  }
  // That worker has no thread and nothing queued: its share is done here.
  std::unique_ptr<ComputeRequest> owned(request);
  handleCompute(*owned);
}

void PAR2ProcCPU::handleCompute(ComputeRequest& request) {
  const Galois16Mul& gf = *request.gf;
  const Galois16MulInfo& info = gf.info();

  // Prefetch plan: the first 2^downscale interleave groups of each kernel
  // call prefetch the next output block; over the last outputs of a chunk the
  // calls also prefetch the next chunk group of inputs, an eighth-based share
  // per call.
  const uint32_t multiple = std::max<uint32_t>(info.idealInputMultiple, 1);
  const uint32_t downscale = info.prefetchDownscale;
  const uint64_t groups = request.numInputs / multiple;
  const uint64_t outputPrefetchGroups = uint64_t(1) << downscale;
  uint64_t eighthsPerCall;
  uint64_t firstInputPrefetch;
  if(groups > outputPrefetchGroups) {
    eighthsPerCall = (groups - outputPrefetchGroups) * (uint64_t(8) >> std::min<uint32_t>(downscale, 3));
    uint64_t inputPrefetchOutOffset = (8 * uint64_t(request.numInputs) + eighthsPerCall - 1) / eighthsPerCall;
    GF16_ASSERT(inputPrefetchOutOffset > 0);
    firstInputPrefetch = request.numOutputs > inputPrefetchOutOffset ? request.numOutputs - inputPrefetchOutOffset : 0;
  } else {
    eighthsPerCall = groups;
    firstInputPrefetch = request.numOutputs - 1u;
  }

  const uint64_t groupStride = request.chunkLen * request.inputPackSize;
  for(uint64_t i = 0; i < request.numChunks; i++) {
    const uint64_t len = std::min(request.len - i * request.chunkLen, request.chunkLen);
    const uint8_t* inputs = request.src + i * groupStride;
    const bool lastChunk = i + 1 == request.numChunks;
    for(uint32_t j = 0; j < request.numOutputs; j++) {
      uint8_t* out = request.dst + i * request.numOutputs * request.chunkLen + j * len;
      if(!request.add)
        std::memset(out, 0, len);
      const uint16_t* row = request.coeffs + size_t(j) * request.inputPackSize;
      uint8_t* prefetchOut = out + len;
      if(lastChunk && j + 1 == request.numOutputs) {
        gf.mul_add_multi_packed(request.inputPackSize, request.numInputs, out, inputs, len, row,
                                request.mutScratch);
        continue;
      }
      const uint8_t* prefetchIn = nullptr;
      if(!lastChunk && j >= firstInputPrefetch)
        prefetchIn = inputs + groupStride + (j - firstInputPrefetch) * eighthsPerCall * len / 8;
      if(request.exponents[j] == 0)
        gf.add_multi_packpf(request.inputPackSize, request.numInputs, out, inputs, len, prefetchIn, prefetchOut);
      else
        gf.mul_add_multi_packpf(request.inputPackSize, request.numInputs, out, inputs, len, row,
                                request.mutScratch, prefetchIn, prefetchOut);
    }
  }

  if(request.procRefs->fetch_sub(1) == 1)
    request.parent->releaseArea(request.areaIndex, nullptr);
}

void PAR2ProcCPU::compute_worker(ThreadMessageQueue<void*>& queue) {
  while(void* message = queue.pop()) {
    std::unique_ptr<ComputeRequest> request(static_cast<ComputeRequest*>(message));
    handleCompute(*request);
  }
}
