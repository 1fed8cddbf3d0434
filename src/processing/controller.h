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

// Abstract processing back end: computes a byte range of every output slice
// from the same range of every input slice. The controller (a friend) drives
// it from one thread, the engine's, and only clears and reads processingAdd
// at the start of a pass; its other state is its own. The calls of a pass
// come in the order the controller documents below.
class IPAR2ProcBackend {
 public:
  // The exponent of every output, as setRecoverySlices left them.
  const std::vector<uint16_t>& recoveryExponents() const { return outputExponents; }
  // The staging cursor: the area being filled and the inputs already in it.
  uint32_t stagingCursorArea() const { return currentStagingArea; }
  uint32_t stagingCursorInputs() const { return currentStagingInputs; }
  // Inputs gathered before an area is computed, and the fewest an area is
  // submitted with when the back end is otherwise idle; both set by init.
  uint32_t getInputGrouping() const { return inputGrouping; }
  uint32_t getMinInputBatch() const { return minInputBatch; }

  // Computes one submitted staging area of numInputs inputs into the
  // outputs; called by the back end itself, never by the controller.
  virtual void run_kernel(uint32_t areaIndex, uint32_t numInputs) = 0;
  // Waits for work in flight, stops the compute threads and releases the
  // multiplier; the back end must be initialised again before further use.
  virtual void _deinit() = 0;
  // The largest part of a slice this back end will be given.
  virtual void setSliceSize(uint64_t size) = 0;
  // The part of the slice of the pass about to begin; a larger part than
  // before reallocates. False when that memory cannot be had: the inputs of
  // the pass are then refused and its outputs fail.
  virtual bool setCurrentSliceSize(uint64_t size) = 0;
  // count outputs. With exponents (count entries, read during the call) an
  // input given by number gets the PAR 2.0 coefficients for them; with null
  // every input must come with its coefficients (addInput with a list).
  // count 0: no outputs. False when the output memory cannot be had.
  virtual bool setRecoverySlices(uint32_t count, const uint16_t* exponents) = 0;
  // 0: free; 1: the previous staging area is still computing; 2: busy.
  virtual int canAdd() const = 0;
  // Takes size bytes (at most the current part) of one input. The buffer
  // must stay untouched until the future is ready, which is once the input
  // is copied out of it; the future holds std::bad_alloc when the input was
  // refused. Call waitForAdd first. By number (inputNum below 32768, needs
  // exponents) or with one coefficient per output (read before the return).
  virtual std::future<void> addInput(const void* buffer, uint64_t size, uint16_t inputNum, bool flush) = 0;
  virtual std::future<void> addInput(const void* buffer, uint64_t size, const uint16_t* coefficients, bool flush) = 0;
  // Registers an input whose data fillInput already placed; false when the
  // back end could not take it (no memory), so the caller may try again.
  virtual bool dummyInput(uint16_t inputNum, bool flush) = 0;
  // Packs the buffer straight into the next staging position; true once
  // every staging area is filled.
  virtual bool fillInput(const void* buffer) = 0;
  // Submits a partly filled staging area for computing.
  virtual void flush() = 0;
  // No more inputs this pass: the future is ready once every input of the
  // pass is computed, with any failure of the computation in it.
  virtual std::future<void> endInput() = 0;
  // Unpacks output index into buffer (the current part, plain words); only
  // after the pass's endInput future is ready. True when the output's
  // processing checksum verified; false also for a pass that lost an input
  // and for an index without an output. The buffer must stay until then.
  virtual std::future<bool> getOutput(uint32_t index, void* buffer) = 0;
  // Called by the end-of-input task once all work of the pass is done.
  virtual void processing_finished() {}
  // True when an input of the current pass was refused (no memory), so that
  // the pass's outputs are incomplete even where nothing was computed.
  virtual bool passIncomplete() const { return false; }
  // Blocks until the back end can take another input (rethrowing nothing:
  // a failure surfaces in the next input's future).
  virtual void waitForAdd() = 0;
  // Releases the output memory; the next setRecoverySlices or input
  // allocates it again.
  virtual void freeProcessingMem() = 0;
  virtual ~IPAR2ProcBackend() = default;

  // Where the back end's messages go: the engine's error stream, not owned,
  // which must outlive the back end. The back end writes nothing to the
  // console itself; without a stream its messages are dropped.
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

// The controller: both engines compute through it, one pass (one byte range
// of every block) at a time, from one thread. It owns neither its back ends
// nor the caller's buffers; every back end must outlive it.
//
// Order of calls: setMessageStream, init, the back end's own init,
// setRecoverySlices; then per pass setCurrentSliceSize, beginPass, for every
// input waitForAdd and addInput, endInput (its future waited for), and
// getOutput for every output. A failed call ends the operation.
class PAR2Proc {
 public:
  // Builds the process-wide coefficient tables once (see tablesReady).
  PAR2Proc();

  // Where the controller's and its back ends' messages go (the engine's
  // error stream, not owned); init passes it on to every back end.
  void setMessageStream(std::ostream* stream) { messageStream = stream; }

  // Whether the process-wide coefficient tables could be built; init fails
  // while they are missing.
  bool tablesReady() const { return coefficientTablesBuilt; }

  // The slice and the byte range of it each back end computes; every back
  // end is told its size and the message stream. False when the tables are
  // missing or the ranges do not tile [0, sliceSize) exactly (a gap, an
  // overlap, an odd offset, or an odd size anywhere but at the end).
  bool init(uint64_t sliceSize, const std::vector<PAR2ProcBackendAlloc>& allocs);
  // The slice length of the pass about to begin, dealt out over the back
  // ends in their order. False when their capacity is too small or one of
  // them cannot get the memory: the pass cannot be computed.
  bool setCurrentSliceSize(uint64_t size);
  // The same with each back end's (offset, size) given; no operation of the
  // tool uses it. False also when the parts do not tile the slice.
  bool setCurrentSliceSize(uint64_t size, const std::vector<std::pair<uint64_t, uint64_t>>& parts);
  // The outputs of every pass, given to every back end: count outputs of the
  // given exponents (count entries, read during the call), or with null
  // exponents outputs whose every input brings its coefficients (the
  // repair). False when a back end cannot get the output memory.
  bool setRecoverySlices(uint32_t count, const uint16_t* exponents);
  // 0: every back end free; 1: some still compute the previous area; 2: some
  // busy; 3: all busy. 1 without back ends. No operation of the tool uses it.
  int canAdd() const;
  // Blocks until every back end can take another input: before each addInput.
  void waitForAdd();
  // Hands the first size bytes of the slice of one input to the back ends
  // (size at most the slice length; what lies past size counts as zeros).
  // The buffer must stay untouched until the future is ready, which is once
  // every back end has copied its part; the future holds std::bad_alloc
  // when an input was refused (the pass's outputs then fail). By input
  // number (below 32768, with exponents set) or with one coefficient per
  // output, read before the call returns so that the list can be refilled.
  std::future<void> addInput(const void* buffer, uint64_t size, uint16_t inputNum, bool flush);
  std::future<void> addInput(const void* buffer, uint64_t size, const uint16_t* coefficients, bool flush);
  // Registers an input whose data fillInput placed in every back end; false
  // while a back end is busy, and the call is made again later (back ends
  // that took the input already are skipped). No operation of the tool uses
  // it, nor fillInput, which is true once every back end's staging is full.
  bool dummyInput(uint64_t size, uint16_t inputNum, bool flush);
  bool fillInput(const void* buffer, uint64_t size);
  // Submits the partly filled staging areas of every back end.
  void flush();
  // No more inputs this pass: the future is ready once every back end has
  // computed every input, with the first failure in it.
  std::future<void> endInput();
  // Writes the slice of output index into buffer (slice length bytes), once
  // the pass's endInput future is ready. True when every part verified its
  // processing checksum; false for a checksum mismatch, a pass that lost an
  // input, or an index without an output. In a pass without inputs the
  // output is zeros and true at once. The buffer must stay until then.
  std::future<bool> getOutput(uint32_t index, void* buffer) const;
  // Stops every back end's compute threads and releases its multiplier,
  // after the work in flight; each must be initialised again before use.
  void deinit();

  // Start of every pass, after setCurrentSliceSize and before the first
  // input: nothing has been added yet and the first batch of each back end
  // overwrites its outputs.
  void beginPass() {
    hasAdded = false;
    for (auto& entry : backends) entry.be->processingAdd = false;
  }

  // Read-only views for tests and the engines' verbose lines.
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
