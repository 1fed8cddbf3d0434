#ifndef PAR2_PROCESSING_CONTROLLER_CPU_H
#define PAR2_PROCESSING_CONTROLLER_CPU_H

// The CPU back end: inputs are packed with their processing checksum into
// staging areas on the "gf_transfer" threads, a full area is multiplied into
// the outputs by the "gf_worker" threads, and outputs are unpacked and checked
// on request. Two areas alternate so that packing and computing overlap.
// Packing one input takes about as long as all workers take to multiply it
// into a hundred outputs, so the inputs in flight are packed by several
// threads at once: each waiting input is taken by a transfer thread, woken
// for it, or by a compute worker between two of its tasks, whichever comes
// first. While every processor computes, a woken transfer thread may wait
// milliseconds for one, and the next area with it; a worker is on a
// processor already. An area goes to the workers once its last input is
// packed, and areas go in the order they were submitted.
//
// An area holds several packs of inputGrouping inputs, each laid out as the
// kernels read one chunk group, so that an output block stays in cache while
// every input of the area is added to it. A submitted area's work is cut into
// tasks (chunks x outputs) that the workers take as they become free; a task
// of an area starts only after the previous area's task on the same output
// blocks is done, so no two workers ever write an output block at once and
// the next area starts while the last tasks of one are still running.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "gf16/gf16mul.h"
#include "processing/controller.h"
#include "common/message_thread.h"

struct PAR2ProcCPUStaging {
  PAR2ProcCPUStaging();
  ~PAR2ProcCPUStaging();
  PAR2ProcCPUStaging(const PAR2ProcCPUStaging&) = delete;
  PAR2ProcCPUStaging& operator=(const PAR2ProcCPUStaging&) = delete;

  // The area is active (submitted and not finished) while isActive is not
  // ready. The promise is shared so that the worker releasing the area keeps
  // it alive while the engine thread already replaces it for the next use.
  std::shared_ptr<std::promise<void>> isActivePromise;
  std::shared_future<void> isActive;
  // Coefficient of the input at position p for output j: j * inputGrouping + p.
  std::vector<uint16_t> procCoeffs;
  void* src = nullptr;  // packsPerArea packs of inputGrouping * sliceSizeAligned bytes

  // Inputs posted for packing and not packed yet, plus one hold while the
  // area fills: the step that takes it to 0 has the area computed.
  std::atomic<uint32_t> packsPending{1};
  uint32_t submitInputs = 0;  // inputs of the submitted area
  bool packed = false;        // every input packed; guarded by the submission mutex

  bool getIsActive() const;
  void activate();
};

// Owned by its engine, which drives it through PAR2Proc (the IPAR2ProcBackend
// overrides below keep the contracts given there) from one thread. It owns
// its multiplier, its staging and output memory and all its threads.
class PAR2ProcCPU : public IPAR2ProcBackend {
 public:
  // stagingAreas areas (at least one; the engines use two), held until the
  // first init. Starts no thread.
  explicit PAR2ProcCPU(int stagingAreas = 2);
  // Stops the threads first, letting the queued work finish, then releases
  // the memory.
  ~PAR2ProcCPU() override;
  PAR2ProcCPU(const PAR2ProcCPU&) = delete;
  PAR2ProcCPU& operator=(const PAR2ProcCPU&) = delete;

  // After PAR2Proc::init (which gives the slice size): sets up the multiplier
  // of method (GF16_AUTO: the processor's default), groups inputGrouping
  // inputs per pack (0: the method's own), cuts slices into chunks near
  // chunkLen (0: the method's own), makes the compute workers and the staging
  // memory. Work still in flight from an earlier init is waited for. When no
  // worker can get the method's per-thread scratch, the best method without
  // one is taken instead (with a message). False when the multiplier or the
  // staging memory cannot be had.
  bool init(Galois16Methods method = GF16_AUTO, uint32_t inputGrouping = 0, uint64_t chunkLen = 0);
  // Compute threads: n < 0 is one per hardware thread. Before init it is only
  // recorded; after it the workers change once the work in flight is done,
  // and fewer are kept (with a message) when not all can get their scratch.
  void setNumThreads(int n);
  int getNumThreads() const { return numThreads; }

  // IPAR2ProcBackend: called through PAR2Proc. Inputs are packed on the
  // transfer threads, so an addInput future is ready once its input is
  // packed (and, for the input that fills an area, the area handed to the
  // workers); getOutput unpacks and checks on a transfer thread as well.
  // setRecoverySlices before init only records the outputs; the memory comes
  // with the first input. endInput also submits a partly filled area, and
  // processing_finished releases the staging memory until the next input.
  void run_kernel(uint32_t areaIndex, uint32_t numInputs) override;
  void _deinit() override;
  void setSliceSize(uint64_t size) override;
  bool setCurrentSliceSize(uint64_t size) override;
  bool setRecoverySlices(uint32_t count, const uint16_t* exponents) override;
  int canAdd() const override;
  std::future<void> addInput(const void* buffer, uint64_t size, uint16_t inputNum, bool flush) override;
  std::future<void> addInput(const void* buffer, uint64_t size, const uint16_t* coefficients, bool flush) override;
  bool dummyInput(uint16_t inputNum, bool flush) override;
  bool fillInput(const void* buffer) override;
  void flush() override;
  std::future<void> endInput() override;
  std::future<bool> getOutput(uint32_t index, void* buffer) override;
  void processing_finished() override;
  bool passIncomplete() const override { return inputRefused; }
  void waitForAdd() override;
  void freeProcessingMem() override;

  // What the engines and tests may read once init has run; the memory and
  // thread views are for the tests.
  // The multiplier's method, null before init.
  const Galois16MulInfo* methodInfo() const { return gf ? &gf->info() : nullptr; }
  uint64_t getChunkLen() const { return chunkLen; }
  uint64_t getNumChunks() const { return numChunks; }
  uint64_t getSliceSizeAligned() const { return sliceSizeAligned; }
  uint64_t getCurrentSliceSize() const { return currentSliceSize; }
  size_t runningWorkers() const { return workers.size(); }
  size_t preparedWorkerScratch() const { return workerScratch.size(); }
  // Ready while the staging area is idle.
  std::shared_future<void> stagingAreaIdle(uint32_t area) const { return staging[area].isActive; }
  size_t stagingAreaCount() const { return staging.size(); }
  // Packs of inputGrouping inputs a staging area holds.
  uint32_t stagingPacksPerArea() const { return packsPerArea; }
  // The memory of a staging area's packed inputs and of the outputs (null
  // while released); the fault tests corrupt it on purpose.
  void* stagingMemory(uint32_t area) const { return staging[area].src; }
  void* processingMemory() const { return processingMem; }

  // How a slice of alignedSliceBytes is cut into chunks: near the preferred
  // length, whole chunks per thread, a multiple of the stride.
  struct ChunkLayout {
    uint64_t chunkLen, numChunks;
  };
  static ChunkLayout chunkLayout(uint64_t alignedSliceBytes, int threads, uint64_t preferred, uint32_t stride);

 private:
  void set_coeffs(PAR2ProcCPUStaging& area, uint32_t position, uint16_t inputNum);
  void set_coeffs(PAR2ProcCPUStaging& area, uint32_t position, const uint16_t* coefficients);
  bool reallocMemInput();
  void freeGf();
  void calcChunkSize();

  static void transfer_slice(ThreadMessageQueue<void*>& queue);
  static void compute_worker(ThreadMessageQueue<void*>& queue);

  uint64_t sliceSize = 0;
  uint64_t sliceSizeAligned = 0;
  uint64_t currentSliceSize = 0;
  uint64_t currentSliceSizeAligned = 0;

  int numThreads = 1;
  // Held by pointer: a started thread refers to its MessageThread by address.
  std::vector<std::unique_ptr<MessageThread>> workers;
  std::vector<void*> workerScratch;

  std::unique_ptr<Galois16Mul> gf;
  uint64_t chunkLen = 0;
  uint64_t numChunks = 0;
  uint32_t alignment = 0;
  uint32_t stride = 0;

  // Packs per staging area, chosen by init; an area takes
  // packsPerArea * inputGrouping inputs.
  uint32_t packsPerArea = 1;
  uint32_t areaInputs() const { return packsPerArea * inputGrouping; }

  std::vector<PAR2ProcCPUStaging> staging;
  void* processingMem = nullptr;
  // Held by pointer: a started thread refers to its MessageThread by address.
  std::vector<std::unique_ptr<MessageThread>> transferThreads;
  uint32_t nextTransfer = 0;  // requests go to the transfer threads in turn

  // Submitted areas not yet handed to the workers, in submission order: the
  // next area's tasks follow the previous area's on the same output blocks.
  std::mutex submitMutex;
  std::deque<uint32_t> submitOrder;

  struct TransferRequest;
  struct ComputeJob;
  struct ComputeRequest;

  // Inputs waiting to be packed, in the order they were added, and how many
  // have been taken and are being packed.
  std::mutex packMutex;
  std::condition_variable packsSettled;
  std::deque<std::unique_ptr<TransferRequest>> packsWaiting;
  uint32_t packsInHand = 0;
  std::atomic<bool> packWaiting{false};  // a hint for the workers: packsWaiting is not empty
  void postPack(std::unique_ptr<TransferRequest> request, std::unique_ptr<TransferRequest> take);
  bool packWaitingInput();
  void waitForPacks();

  template <class WriteCoeffs>
  std::future<void> addInputWith(const void* buffer, uint64_t size, WriteCoeffs writeCoeffs, bool flush);
  bool submissionDue(uint32_t inputsInArea, bool flush) const;
  void submitCurrentArea(uint32_t inputsInArea);
  void packStepDone(uint32_t areaIndex);
  void computePackedAreas(uint32_t packedArea);
  bool ensureMemory();
  bool allocProcessingMem();
  void postTransfer(TransferRequest* request);
  static void handleTransfer(TransferRequest& request);
  void postCompute(uint32_t worker, ComputeRequest* request);
  static void handleCompute(ComputeRequest& request);
  static void computeTask(const ComputeJob& job, uint64_t task, void* mutScratch);
  uint32_t choosePacksPerArea() const;
  size_t coeffIndex(uint32_t output, uint32_t position) const;
  void* packOf(PAR2ProcCPUStaging& area, uint32_t position) const;

  // The last area handed to the workers: the next one's tasks wait for its
  // tasks on the same output blocks.
  std::shared_ptr<ComputeJob> lastJob;
  void releaseArea(uint32_t areaIndex, std::exception_ptr failure);
  void waitForPendingWork();

  uint32_t processingMemOutputs = 0;    // outputs the processing memory was sized for
  uint64_t processingMemSliceSize = 0;  // sliceSizeAligned it was sized for
  void startPassIfEnded();

  bool areasHeldUntilInit = true;  // areas start active until the first init
  // An input of the current pass was refused (no memory): its outputs are
  // incomplete and fail like a checksum mismatch. Cleared by the first input
  // after the pass's endInput.
  bool inputRefused = false;
  bool inputEnded = false;
};

#endif
