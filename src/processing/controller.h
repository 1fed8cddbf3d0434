#ifndef PAR2_PROCESSING_CONTROLLER_H
#define PAR2_PROCESSING_CONTROLLER_H

// The processing controller: splits every slice into byte ranges over its
// back ends, forwards each input's part to its back end and joins the back
// ends' asynchronous results into one future per call.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <ostream>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

// Abstract processing back end. Its state is its own; the controller (a
// friend) only clears and reads processingAdd at the start of a pass.
class IPAR2ProcBackend {
 public:
  const std::vector<uint16_t>& recoveryExponents() const { return outputExponents; }
  // The staging cursor: the area being filled and the inputs already in it.
  uint32_t stagingCursorArea() const { return currentStagingArea; }
  uint32_t stagingCursorInputs() const { return currentStagingInputs; }
  uint32_t getInputGrouping() const { return inputGrouping; }
  uint32_t getMinInputBatch() const { return minInputBatch; }

  virtual void run_kernel(uint32_t areaIndex, uint32_t numInputs) = 0;
  virtual void _deinit() = 0;
  virtual void setSliceSize(uint64_t size) = 0;
  virtual bool setCurrentSliceSize(uint64_t size) = 0;
  virtual bool setRecoverySlices(uint32_t count, const uint16_t* exponents) = 0;
  // 0: free; 1: the previous staging area is still computing; 2: busy.
  virtual int canAdd() const = 0;
  virtual std::future<void> addInput(const void* buffer, uint64_t size, uint16_t inputNum, bool flush) = 0;
  virtual std::future<void> addInput(const void* buffer, uint64_t size, const uint16_t* coefficients, bool flush) = 0;
  // Registers an input whose data fillInput already placed; false when the
  // back end could not take it (no memory), so the caller may try again.
  virtual bool dummyInput(uint16_t inputNum, bool flush) = 0;
  virtual bool fillInput(const void* buffer) = 0;
  virtual void flush() = 0;
  virtual std::future<void> endInput() = 0;
  virtual std::future<bool> getOutput(uint32_t index, void* buffer) = 0;
  virtual void processing_finished() {}
  // True when an input of the current pass was refused (no memory), so that
  // the pass's outputs are incomplete even where nothing was computed.
  virtual bool passIncomplete() const { return false; }
  virtual void waitForAdd() = 0;
  virtual void freeProcessingMem() = 0;
  virtual ~IPAR2ProcBackend() = default;

  // Where the back end's messages go: the engine's error stream. The back
  // end writes nothing to the console itself; without a stream its messages
  // are dropped.
  void setMessageStream(std::ostream* stream) { messageStream = stream; }

 protected:
  friend class PAR2Proc;

  std::vector<uint16_t> outputExponents;
  // False until the first batch of the current pass reached the compute
  // stage: the first batch overwrites the outputs, later ones add to them.
  bool processingAdd = false;

  uint32_t currentStagingArea = 0;
  uint32_t currentStagingInputs = 0;
  uint32_t inputGrouping = 0;
  uint32_t minInputBatch = 0;
  std::atomic<int> stagingActiveCount{0};

  // Future that becomes ready once every staging area is inactive and
  // processing_finished has run. The task runs on a thread of its own; its
  // future is kept in endInputTask so that the owner can wait for it before
  // it is destroyed.
  template <class Staging>
  std::future<void> _endInput(std::vector<Staging>& staging);

  // Reports, once per back end, that a thread could not be started and
  // that the work goes on on the calling thread.
  void reportThreadStartFailure(const std::system_error& error);

  // Writes one line to the message stream.
  void reportMessage(const char* line);

  std::future<void> endInputTask;
  std::atomic<bool> threadFailureReported{false};
  std::ostream* messageStream = nullptr;
};

struct PAR2ProcBackendAlloc {
  IPAR2ProcBackend* be;
  uint64_t offset;
  uint64_t size;
};

struct PAR2ProcBackendEntry {
  IPAR2ProcBackend* be = nullptr;
  uint64_t currentOffset = 0;
  uint64_t currentSliceSize = 0;
  uint64_t allocSliceSize = 0;
  // Inputs taken in an open sequence of dummyInput calls, and -1 once the
  // back end reported its staging full in fillInput.
  std::unordered_set<int> added;
};

class PAR2Proc {
 public:
  PAR2Proc();

  // Where the controller's and its back ends' messages go (the engine's
  // error stream); init passes it on to every back end.
  void setMessageStream(std::ostream* stream) { messageStream = stream; }

  // Whether the process-wide coefficient tables could be built; init fails
  // while they are missing.
  bool tablesReady() const { return coefficientTablesBuilt; }

  bool init(uint64_t sliceSize, const std::vector<PAR2ProcBackendAlloc>& allocs);
  bool setCurrentSliceSize(uint64_t size);
  bool setCurrentSliceSize(uint64_t size, const std::vector<std::pair<uint64_t, uint64_t>>& parts);
  bool setRecoverySlices(uint32_t count, const uint16_t* exponents);
  int canAdd() const;
  void waitForAdd();
  std::future<void> addInput(const void* buffer, uint64_t size, uint16_t inputNum, bool flush);
  std::future<void> addInput(const void* buffer, uint64_t size, const uint16_t* coefficients, bool flush);
  bool dummyInput(uint64_t size, uint16_t inputNum, bool flush);
  bool fillInput(const void* buffer, uint64_t size);
  void flush();
  std::future<void> endInput();
  std::future<bool> getOutput(uint32_t index, void* buffer) const;
  // Stops every back end's compute threads and releases its multiplier.
  void deinit();

  // Start of every pass: nothing has been added yet and the first batch of
  // each back end overwrites its outputs.
  void beginPass() {
    hasAdded = false;
    for (auto& entry : backends) entry.be->processingAdd = false;
  }

  const std::vector<PAR2ProcBackendEntry>& backendEntries() const { return backends; }
  uint64_t getCurrentSliceSize() const { return currentSliceSize; }

 private:
  bool checkBackendAllocation();
  template <class AddToBackend>
  std::future<void> addToBackends(uint64_t size, AddToBackend add);

  bool hasAdded = false;
  std::vector<PAR2ProcBackendEntry> backends;
  uint64_t currentSliceSize = 0;
  bool coefficientTablesBuilt = false;
  // Set once a joining thread could not be started (reported once).
  mutable std::atomic<bool> threadFailureReported{false};
  std::ostream* messageStream = nullptr;
};

template <class Staging>
std::future<void> IPAR2ProcBackend::_endInput(std::vector<Staging>& staging) {
  std::vector<std::shared_future<void>> areas;
  areas.reserve(staging.size());
  for (auto& area : staging) areas.push_back(area.isActive);

  auto done = std::make_shared<std::promise<void>>();
  std::future<void> result = done->get_future();
  auto task = [this, areas, done]() {
    try {
      for (auto& area : areas) area.get();
      processing_finished();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  };
  if (endInputTask.valid()) endInputTask.wait();
  try {
    endInputTask = std::async(std::launch::async, task);
  } catch (const std::system_error& error) {
    // No thread to wait on: wait here instead; the result is the same.
    reportThreadStartFailure(error);
    task();
  }
  return result;
}

#endif
