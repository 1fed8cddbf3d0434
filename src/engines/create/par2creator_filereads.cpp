// The hashing pass over several files: each file thread reads one file's
// whole blocks in order, hands the pass's part of each block to the back end
// and hashes the block meanwhile, so that the files' MD5 chains run side by
// side instead of one after another on the calling thread.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>
#include <vector>

#include "engines/create/par2creator.h"
#include "engines/parallel_for_each.h"
#include "common/progress.h"

namespace {

// Waits, on every way out of a file's reads, until the back end has taken in
// every buffer handed to it: the buffers are reused or released afterwards.
class InputsInFlight {
 public:
  explicit InputsInFlight(size_t count) : taken(count) {}
  ~InputsInFlight() { WaitAll(); }
  InputsInFlight(const InputsInFlight&) = delete;
  InputsInFlight& operator=(const InputsInFlight&) = delete;

  // Before buffer index is refilled: rethrows a failure of the back end to
  // take the input it held (std::bad_alloc ends the run as OutOfMemory).
  void Take(size_t index) {
    if (!taken[index].valid()) return;
    try {
      taken[index].get();
    } catch (...) {
      WaitAll();
      throw;
    }
  }
  void Set(size_t index, std::future<void> future) { taken[index] = std::move(future); }
  void TakeAll() {
    for (size_t index = 0; index < taken.size(); ++index) Take(index);
  }

 private:
  void WaitAll() {
    for (auto& future : taken) {
      if (future.valid()) future.wait();
    }
  }
  std::vector<std::future<void>> taken;
};

}  // namespace

uint32_t Par2Creator::FileReadThreads(bool hashing) const {
  if (!hashing || filethreads <= 1) return 1;
  uint32_t fileswithblocks = 0;
  for (const auto& sourcefile : sourcefiles) {
    if (sourcefile->BlockCount() > 0) ++fileswithblocks;
  }
  // Two buffers per thread: their share of the memory limit stays within a
  // quarter of it, but two threads always have room (the four buffers of the
  // reads in order).
  const uint64_t perthread = uint64_t(kBuffersPerFileThread) * PassBufferSize(true);
  const uint64_t affordable = perthread == 0 ? 2 : std::max<uint64_t>(2, memorylimitbytes / 4 / perthread);
  return static_cast<uint32_t>(std::min<uint64_t>({filethreads, fileswithblocks, affordable}));
}

bool Par2Creator::ReadInputsByFile(uint64_t length) {
  // Input numbers follow the order of the source blocks, whatever the order
  // in which the threads hand them over.
  std::vector<size_t> files;
  std::vector<uint32_t> firstinput(sourcefiles.size());
  uint32_t next = 0;
  for (size_t index = 0; index < sourcefiles.size(); ++index) {
    firstinput[index] = next;
    next += sourcefiles[index]->BlockCount();
    if (sourcefiles[index]->BlockCount() > 0) files.push_back(index);
  }

  // ParallelForEach runs at most FileReadThreads() tasks at once, so a set of
  // buffers is always free when a task starts.
  const uint32_t threads = FileReadThreads(true);
  std::mutex slotlock;
  std::vector<uint8_t*> freeslots;
  for (uint32_t slot = 0; slot < threads; ++slot) {
    freeslots.push_back(blockbuffer.get() + uint64_t(slot) * kBuffersPerFileThread * blocksize);
  }

  std::mutex addlock;
  std::mutex outputlock;
  std::atomic<bool> failed{false};
  auto task = [&](size_t fileindex) {
    if (failed) return;  // a file failed earlier: the rest are skipped
    uint8_t* buffers = nullptr;
    {
      std::lock_guard<std::mutex> lock(slotlock);
      if (freeslots.empty()) throw std::logic_error("no free read buffers for a file thread");
      buffers = freeslots.back();
      freeslots.pop_back();
    }
    // The buffers go back to the pool on every way out, a thrown failure too.
    struct SlotReturn {
      std::mutex& lock;
      std::vector<uint8_t*>& slots;
      uint8_t* buffers;
      std::atomic<bool>& failed;
      bool good = false;
      ~SlotReturn() {
        if (!good) failed = true;
        std::lock_guard<std::mutex> guard(lock);
        slots.push_back(buffers);
      }
    } slot{slotlock, freeslots, buffers, failed};
    slot.good = ReadFileInputs(fileindex, firstinput[fileindex], length, buffers, addlock, outputlock, failed);
  };
  ParallelForEach(files, threads, task);
  return !failed;
}

bool Par2Creator::ReadFileInputs(size_t fileindex, uint32_t firstinput, uint64_t length, uint8_t* buffers,
                                 std::mutex& addlock, std::mutex& outputlock, std::atomic<bool>& failed) {
  Par2CreatorSourceFile& sourcefile = *sourcefiles[fileindex];
  const uint32_t blocks = sourcefile.BlockCount();
  DiskFile* diskfile = sourceblocks[firstinput].GetDiskFile();
  if (!sourceblocks[firstinput].Open()) {
    const int error = errno;
    std::lock_guard<std::mutex> lock(outputlock);
    errstream << "Could not open " << diskfile->FileName() << ": " << std::strerror(error) << std::endl;
    return false;
  }

  bool good = true;
  {
    InputsInFlight inflight(kBuffersPerFileThread);
    for (uint32_t blocknumber = 0; blocknumber < blocks && !failed; ++blocknumber) {
      const size_t index = blocknumber % kBuffersPerFileThread;
      uint8_t* buffer = buffers + index * blocksize;
      inflight.Take(index);
      DataBlock& block = sourceblocks[firstinput + blocknumber];
      if (!block.ReadData(0, blocksize, buffer)) {  // the file layer has said why
        good = false;
        break;
      }
      {
        std::lock_guard<std::mutex> lock(addlock);
        processor.waitForAdd();
        inflight.Set(index, processor.addInput(buffer, length, static_cast<uint16_t>(firstinput + blocknumber), false));
      }
      // The back end only reads the buffer while it takes it in: hashing
      // the same bytes meanwhile is safe.
      sourcefile.UpdateHashes(blocknumber, buffer, blocksize);

      if (Shows(noise, NoiseLevel::Normal)) {
        std::lock_guard<std::mutex> lock(outputlock);
        const uint64_t before = processedbytes;
        processedbytes += length;
        WriteProgressLine(outstream, "Processing: ", before, processedbytes, bytestoprocess);
      }
    }
    if (good) inflight.TakeAll();
  }
  diskfile->Close();
  return good;
}
