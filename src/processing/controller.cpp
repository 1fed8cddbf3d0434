/*
 * Splits each slice by byte range over a list of back ends and joins their answers into one future
 * per call. init() or setCurrentSliceSize() gives each entry its offset and size; addInput() then
 * passes a back end only the bytes of its range, and getOutput() has the back ends fill their
 * ranges of one shared buffer. hasAdded, cleared by init() and set once input is taken, decides
 * whether getOutput() asks them at all. Joining several futures takes a thread of its own, or the
 * calling thread when none can be started.
 */
#include "processing/controller.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "gf16/gfmat_coeff.h"
#include "gf16/gf16_global.h"

namespace {

// Messages may come from the transfer thread while the engine writes to the
// same stream.
std::mutex messageLock;

void writeLine(std::ostream* stream, const std::string& line) {
  if (!stream) return;
  std::lock_guard<std::mutex> hold(messageLock);
  *stream << line << std::endl;
}

// exchange() returns the old value, so of several threads failing at once just one writes the
// line. The flag is used up even when stream is null: a stream set later gets no report of earlier
// or later failures.
void reportThreadFailureOnce(std::atomic<bool>& reported, std::ostream* stream, const std::system_error& error) {
  if (!reported.exchange(true))
    writeLine(stream, std::string("Could not start a processing thread (") + error.what() +
                          "); continuing on the calling thread");
}

// Waits for every future in order; the first stored exception wins, but every
// future is still waited for so that no work of this call is left running.
void joinAll(std::vector<std::future<void>>& futures) {
  std::exception_ptr failure;
  for (auto& future : futures) {
    try {
      future.get();
    } catch (...) {
      // Keeps the exception and goes on with the loop; rethrowing here would leave the later
      // futures unwaited.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool joinAllAnd(std::vector<std::future<bool>>& futures) {
  std::exception_ptr failure;
  bool all = true;
  for (auto& future : futures) {
    try {
      // get() must stand left of &&. Written as all && future.get(), the first false would skip
      // the wait for the remaining futures.
      all = future.get() && all;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // An exception outranks a false result: the caller sees the throw, not the value.
  if (failure) std::rethrow_exception(failure);
  return all;
}

template <class Result, class Join>
std::future<Result> joinOnOwnThread(std::vector<std::future<Result>>&& futures, Join join, std::atomic<bool>& reported,
                                    std::ostream* stream) {
  // Futures can only be moved. Holding them through a shared pointer keeps them within reach of
  // the fallback below when std::async throws; moved into the lambda, they would be lost with it.
  auto shared = std::make_shared<std::vector<std::future<Result>>>(std::move(futures));
  try {
    // The destructor of a future from std::async blocks until its task ends, so a caller that
    // drops the result waits for the join at that point.
    return std::async(std::launch::async, [shared, join]() { return join(*shared); });
  } catch (const std::system_error& error) {
    reportThreadFailureOnce(reported, stream, error);
  }
  // Join here: the caller gets a future that is already ready.
  std::promise<Result> promise;
  try {
    if constexpr (std::is_void<Result>::value) {
      join(*shared);
      promise.set_value();
    } else {
      promise.set_value(join(*shared));
    }
  } catch (...) {
    // A failure of the joined work travels in the future, as it would from the thread, so callers
    // handle both paths alike.
    promise.set_exception(std::current_exception());
  }
  return promise.get_future();
}

std::future<void> combine_futures(std::vector<std::future<void>>&& futures, std::atomic<bool>& reported,
                                  std::ostream* stream) {
  if (futures.empty()) {
    std::promise<void> ready;
    ready.set_value();
    return ready.get_future();
  }
  // A single future already has the readiness and value of the joined one.
  if (futures.size() == 1) return std::move(futures.front());
  return joinOnOwnThread(std::move(futures), joinAll, reported, stream);
}

std::future<bool> combine_futures_and(std::vector<std::future<bool>>&& futures, std::atomic<bool>& reported,
                                      std::ostream* stream) {
  if (futures.empty()) {
    std::promise<bool> ready;
    ready.set_value(true);
    return ready.get_future();
  }
  if (futures.size() == 1) return std::move(futures.front());
  return joinOnOwnThread(std::move(futures), joinAllAnd, reported, stream);
}

}  // namespace

void IPAR2ProcBackend::reportThreadStartFailure(const std::system_error& error) {
  reportThreadFailureOnce(threadFailureReported, messageStream, error);
}

// line must not be null even when no stream is set, because it becomes a std::string before
// writeLine() looks at the stream.
void IPAR2ProcBackend::reportMessage(const char* line) {
  writeLine(messageStream, line);
}

// A constructor has no return value, so the outcome is kept and init() reports it by returning
// false.
PAR2Proc::PAR2Proc() {
  coefficientTablesBuilt = gfmat_init();
}

// The entries are filled before either check, so after a false return deinit() still reaches every
// back end passed in. allocSliceSize keeps the size given here as the capacity that later calls
// deal from.
bool PAR2Proc::init(uint64_t sliceSize, const std::vector<PAR2ProcBackendAlloc>& allocs) {
  hasAdded = false;
  currentSliceSize = sliceSize;
  backends.resize(allocs.size());
  for (size_t i = 0; i < allocs.size(); i++) {
    auto& entry = backends[i];
    entry.be = allocs[i].be;
    entry.currentOffset = allocs[i].offset;
    entry.currentSliceSize = allocs[i].size;
    entry.allocSliceSize = allocs[i].size;
    entry.be->setSliceSize(allocs[i].size);
    entry.be->setMessageStream(messageStream);
  }
  if (!coefficientTablesBuilt) return false;
  return checkBackendAllocation();
}

// The back ends' ranges must tile [0, currentSliceSize) exactly; every range
// but the first starts at an even offset and has an even size unless it ends
// the slice (the kernels work on whole 16-bit words).
bool PAR2Proc::checkBackendAllocation() {
  // Grows one covered range outward from entry 0, attaching whatever touches it, so the list may
  // be in any order. For a slice of 100 with [40,70), [0,40), [70,100), the cover grows from
  // [40,70) to [0,70) and then [0,100).
  if (backends.empty()) return false;
  uint64_t covStart = backends[0].currentOffset;
  uint64_t covEnd = covStart + backends[0].currentSliceSize;
  std::vector<bool> attached(backends.size(), false);
  attached[0] = true;
  size_t remaining = backends.size() - 1;
  bool overlap = false;
  while (remaining > 0) {
    bool attachedAny = false;
    for (size_t i = 1; i < backends.size(); i++) {
      if (attached[i]) continue;
      const auto& entry = backends[i];
      uint64_t from = entry.currentOffset;
      uint64_t to = from + entry.currentSliceSize;
      // The range reaches the cover's start from below. Ending exactly there is a clean join;
      // ending past it means shared bytes.
      if (from <= covStart && covStart <= to) {
        if (to > covStart) overlap = true;
        covStart = from;
        covEnd = std::max(covEnd, to);
      } else if (to < covEnd) {
        if (from <= covStart) continue;  // wholly before the covered range, with a gap: later
        overlap = true;                  // inside the covered range
      } else {
        if (from > covEnd) continue;  // gap after the covered range: later
        if (from < covEnd) overlap = true;
        covStart = std::min(covStart, from);
        covEnd = to;
      }
      attached[i] = true;
      remaining--;
      attachedAny = true;
      if (entry.currentOffset & 1) return false;
      // With a slice of 101, the split 60 + 41 passes because the odd part ends the slice; 61 + 40
      // already fails above, on the odd offset 61.
      if ((entry.currentSliceSize & 1) && to != currentSliceSize) return false;
    }
    // A whole pass that attaches nothing means a gap no remaining range can close; without this
    // return the loop would never end.
    if (!attachedAny) return false;
  }
  if (overlap) return false;
  return covStart == 0 && covEnd == currentSliceSize;
}

bool PAR2Proc::setCurrentSliceSize(uint64_t size) {
  // A lone back end may grow past its first size, and its capacity follows; several back ends are
  // held to the capacities they have.
  if (backends.size() == 1) {
    auto& entry = backends[0];
    GF16_ASSERT(entry.currentOffset == 0);
    currentSliceSize = size;
    entry.currentSliceSize = size;
    entry.allocSliceSize = std::max(entry.allocSliceSize, size);
    return entry.be->setCurrentSliceSize(size);
  }

  if (size > currentSliceSize) {
    uint64_t capacity = 0;
    for (const auto& entry : backends) capacity += entry.allocSliceSize;
    if (capacity < size) return false;
  }
  currentSliceSize = size;
  uint64_t dealt = 0;
  bool ok = true;
  // Deals from the front, filling each capacity in turn. Capacities 60 and 40 with size 70 give 60
  // bytes at 0 and 10 at 60; size 50 leaves the second an empty range, which the other methods
  // skip. After a refusal the remaining back ends are not called, though their entries still
  // change.
  for (auto& entry : backends) {
    entry.currentOffset = dealt;
    entry.currentSliceSize = std::min(entry.allocSliceSize, size - dealt);
    dealt += entry.currentSliceSize;
    if (ok) ok = entry.be->setCurrentSliceSize(entry.currentSliceSize);
  }
  return ok;
}

bool PAR2Proc::setCurrentSliceSize(uint64_t size, const std::vector<std::pair<uint64_t, uint64_t>>& parts) {
  if (parts.size() != backends.size()) return false;
  // Must be set before checkBackendAllocation(), which compares the new ranges with it. A false
  // return does not restore the former ranges.
  currentSliceSize = size;
  bool ok = true;
  for (size_t i = 0; i < backends.size(); i++) {
    auto& entry = backends[i];
    entry.currentOffset = parts[i].first;
    entry.currentSliceSize = parts[i].second;
    if (ok) ok = entry.be->setCurrentSliceSize(entry.currentSliceSize);
  }
  return ok && checkBackendAllocation();
}

bool PAR2Proc::setRecoverySlices(uint32_t count, const uint16_t* exponents) {
  for (auto& entry : backends) {
    if (!entry.be->setRecoverySlices(count, exponents)) return false;
  }
  return true;
}

// Merges the back ends' states: 0 if all report 0, 3 if all report 2, 2 if just some do, otherwise
// 1. States 0 and 1 give 1; 0 and 2 give 2.
int PAR2Proc::canAdd() const {
  if (backends.empty()) return 1;
  bool anyBusy = false, allBusy = true, allFree = true;
  for (const auto& entry : backends) {
    int state = entry.be->canAdd();
    if (state == 2)
      anyBusy = true;
    else
      allBusy = false;
    if (state != 0) allFree = false;
  }
  if (anyBusy) return allBusy ? 3 : 2;
  return allFree ? 0 : 1;
}

void PAR2Proc::waitForAdd() {
  for (auto& entry : backends) entry.be->waitForAdd();
}

template <class AddToBackend>
std::future<void> PAR2Proc::addToBackends(uint64_t size, AddToBackend add) {
  std::vector<std::future<void>> futures;
  for (auto& entry : backends) {
    if (entry.currentOffset >= size) continue;  // its part of this input is all zeros
    // An input may be shorter than the slice. With ranges of 60 and 40 bytes and size 70, the
    // parts are 60 and 10.
    uint64_t part = std::min(entry.currentSliceSize, size - entry.currentOffset);
    if (part) futures.push_back(add(entry, part));
  }
  hasAdded = true;
  return combine_futures(std::move(futures), threadFailureReported, messageStream);
}

std::future<void> PAR2Proc::addInput(const void* buffer, uint64_t size, uint16_t inputNum, bool flush) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return addToBackends(size, [&](PAR2ProcBackendEntry& entry, uint64_t part) {
    return entry.be->addInput(bytes + entry.currentOffset, part, inputNum, flush);
  });
}

// The coefficients go unshifted to each back end; only the data pointer moves to the start of its
// range.
std::future<void> PAR2Proc::addInput(const void* buffer, uint64_t size, const uint16_t* coefficients, bool flush) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return addToBackends(size, [&](PAR2ProcBackendEntry& entry, uint64_t part) {
    return entry.be->addInput(bytes + entry.currentOffset, part, coefficients, flush);
  });
}

// A false return asks for a repeat with the same inputNum. Back ends that took it are remembered
// in added, so the repeat reaches only those that refused; once all have it the marks are erased
// and the number can be used again.
bool PAR2Proc::dummyInput(uint64_t size, uint16_t inputNum, bool flush) {
  bool allTaken = true;
  for (auto& entry : backends) {
    if (entry.currentOffset >= size || entry.currentSliceSize == 0) continue;
    if (entry.added.count(inputNum)) continue;
    if (entry.be->canAdd() == 2 || !entry.be->dummyInput(inputNum, flush)) {
      allTaken = false;
      continue;
    }
    entry.added.insert(inputNum);
  }
  if (!allTaken) return false;
  hasAdded = true;
  for (auto& entry : backends) entry.added.erase(inputNum);
  return true;
}

bool PAR2Proc::fillInput(const void* buffer, uint64_t size) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  bool ok = true;
  for (auto& entry : backends) {
    if (entry.currentOffset >= size || entry.currentSliceSize == 0 || entry.added.count(-1)) continue;
    bool filled = entry.be->fillInput(bytes + entry.currentOffset);
    ok = ok && filled;
    if (filled) entry.added.insert(-1);
  }
  return ok;
}

void PAR2Proc::flush() {
  for (auto& entry : backends) {
    if (entry.currentSliceSize) entry.be->flush();
  }
}

std::future<void> PAR2Proc::endInput() {
  std::vector<std::future<void>> futures;
  for (auto& entry : backends) {
    if (!entry.currentSliceSize) continue;
    entry.be->flush();
    futures.push_back(entry.be->endInput());
  }
  return combine_futures(std::move(futures), threadFailureReported, messageStream);
}

std::future<bool> PAR2Proc::getOutput(uint32_t index, void* buffer) const {
  auto* bytes = static_cast<uint8_t*>(buffer);
  std::vector<std::future<bool>> futures;
  // Nothing was added, so the whole slice is zero; the empty list of futures joins to a ready
  // true.
  if (!hasAdded) {
    std::memset(bytes, 0, currentSliceSize);
    return combine_futures_and(std::move(futures), threadFailureReported, messageStream);
  }
  for (const auto& entry : backends) {
    if (!entry.currentSliceSize) continue;
    if (!entry.be->processingAdd) {
      // This back end took nothing in this pass: its part is zero, unless
      // what it should have taken was refused.
      std::memset(bytes + entry.currentOffset, 0, entry.currentSliceSize);
      if (entry.be->passIncomplete()) {
        std::promise<bool> incomplete;
        // The zeros are written all the same, but this ready false makes the joined result false,
        // so the caller can tell them from a genuine zero part.
        incomplete.set_value(false);
        futures.push_back(incomplete.get_future());
      }
      continue;
    }
    futures.push_back(entry.be->getOutput(index, bytes + entry.currentOffset));
  }
  return combine_futures_and(std::move(futures), threadFailureReported, messageStream);
}

// Unlike flush() and endInput(), this includes back ends with an empty range. The entries stay
// listed and hasAdded keeps its value.
void PAR2Proc::deinit() {
  for (auto& entry : backends) entry.be->_deinit();
}
