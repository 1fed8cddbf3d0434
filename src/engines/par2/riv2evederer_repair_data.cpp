// Riv2Evederer: the repair passes. Each pass reads one byte range of every
// computation input, copies the present blocks into their target files, hands
// every input to the processing controller with its column of the inverted
// matrix, and writes the rebuilt ranges of the missing blocks.
#include <algorithm>
#include <future>
#include <functional>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engines/par2/pass_writer.h"
#include "engines/par2/riv2evederer.h"
#include "engines/par2/written_blocks.h"
#include "common/progress.h"

namespace {

// Four pass buffers let one be read while the writer writes and hashes the
// others. Where eight fit in 64 MiB there are eight: with more blocks in
// flight, the hashes of the writes run on several threads at once instead of
// holding up the reads.
constexpr int kFewestPassBuffers = 4;
constexpr int kMostPassBuffers = 8;
constexpr uint64_t kMostPassBufferBytes = uint64_t(64) << 20;
// Set in the tag of a write in the last pass that every block before it
// precedes: it may wait for the follower to take its bytes.
constexpr uint64_t kHoldForFollower = uint64_t(1) << 63;

std::future<void> ReadyFuture() {
  std::promise<void> promise;
  promise.set_value();
  return promise.get_future();
}

// The stride of the method the back end chooses by itself: no pass is
// shorter, so that a pass always advances by a useful amount.
uint64_t SmallestPass() {
  const Galois16MulInfo info = Galois16Mul::info(Galois16Mul::default_method());
  return std::max<uint64_t>(info.stride, 4);
}

// The DiskFile the pass reads from: one open at a time.
class InputFile {
 public:
  ~InputFile() { Close(); }
  bool Select(DataBlock& block) {
    if (block.GetDiskFile() != current) {
      Close();
      current = block.GetDiskFile();
    }
    return block.Open();
  }
  void Close() {
    if (current) current->Close();
    current = nullptr;
  }

 private:
  DiskFile* current = nullptr;
};

}  // namespace

bool Riv2Evederer::AllocateBuffers(uint64_t memorylimit) {
  // Nothing to rebuild still copies through one buffer: it is held to the
  // limit like a single rebuilt block.
  const uint64_t outputs = std::max<uint32_t>(missingblocks, 1);
  chunksize = blocksize;
  if (blocksize > memorylimit / outputs) {
    chunksize = (memorylimit / outputs) & ~uint64_t(3);
    chunksize = std::min(blocksize, std::max(chunksize, SmallestPass()));
  }
  passbuffers = chunksize <= kMostPassBufferBytes / kMostPassBuffers ? kMostPassBuffers : kFewestPassBuffers;
  if (chunksize > SIZE_MAX / passbuffers) throw std::bad_alloc();
  blockbuffer.reset(new uint8_t[chunksize * passbuffers]);
  return true;
}

uint8_t* Riv2Evederer::PassBuffer(uint64_t index) const {
  return blockbuffer.get() + (index % passbuffers) * chunksize;
}

void Riv2Evederer::CountProcessed(const char* label, uint64_t length) {
  const uint64_t before = processedbytes;
  processedbytes += length;
  WriteProgressLine(outstream, label, before, processedbytes, bytestoprocess);
}

bool Riv2Evederer::ProcessData(uint64_t blockoffset, uint64_t blocklength) {
  // In the last pass every block is written for good: the rebuilt files are
  // hashed behind the writes, each in file order, by the follower.
  const bool lastpass = blockoffset + blocklength >= blocksize;
  WrittenBlocks writtenblocks(targetblocks.size());
  std::map<const Riv2EvedererSourceFile*, QuickCheck> checks;
  std::thread follower;
  if (lastpass) follower = StartRebuiltFileFollower(writtenblocks, checks);
  const bool following = follower.joinable();

  // Every write is handed to the system at once: what is written counts as
  // on disk from then on. A write of a whole block may hand its bytes to the
  // follower as well.
  const BlockWriter::AfterWrite flushed = [&](DataBlock* target, uint64_t position, uint64_t count, const void* data,
                                              uint64_t tag) {
    if (target && count > 0 && !target->GetDiskFile()->Flush()) return false;
    if (lastpass) {
      const uint64_t block = tag & ~kHoldForFollower;
      // Only the blocks of the files followed are worth waiting for.
      const bool whole =
          target && position == 0 && count == target->GetLength() && count > 0 && writtenhashes.Followed(block);
      writtenblocks.Written(block, whole ? static_cast<const uint8_t*>(data) : nullptr, count,
                            (tag & kHoldForFollower) != 0);
    }
    return true;
  };
  PassWriter writer(flushed, writtenhashes, RebuiltFileBytesHook());
  // Whatever way this ends, the follower is stopped and joined first.
  struct Join {
    WrittenBlocks& written;
    std::thread& thread;
    ~Join() {
      written.Stop();
      if (thread.joinable()) thread.join();
    }
  } join{writtenblocks, follower};

  bool done;
  if (missingblocks == 0) {
    done = CopyPresentBlocks(blockoffset, blocklength, writer);
  } else if (!FeedInputs(blockoffset, blocklength, writer)) {
    done = false;
  } else {
    done = lastpass ? WriteTargetBlocksInOrder(blockoffset, blocklength, writer)
                    : WriteOutputs(blockoffset, blocklength, writer);
  }
  // The one clean-up point: after a failure nothing more is written.
  if (!done) writer.Abandon();
  if (!writer.Finish() || !done) return false;
  // Every block counts now: the follower ends its files.
  if (follower.joinable()) follower.join();
  if (following) rebuiltchecks = checks;
  if (Shows(noise, NoiseLevel::Normal)) outstream << "Wrote " << writer.Written() << " bytes to disk" << std::endl;
  return true;
}

uint64_t Riv2Evederer::TargetBlockNumber(const DataBlock* block) const {
  return static_cast<uint64_t>(block - targetblocks.data());
}

bool Riv2Evederer::CopyPresentBlocks(uint64_t blockoffset, uint64_t blocklength, PassWriter& writer) {
  // The pass buffers take turns: one is read while the writer writes the
  // others.
  const bool progress = Shows(noise, NoiseLevel::Normal);
  InputFile input;
  std::future<bool> copied[kMostPassBuffers];
  int index = 0;
  for (size_t t = 0; t < copytargets.size(); ++t) {
    // Nothing is missing: the blocks are written in their order.
    const uint64_t block = TargetBlockNumber(copytargets[t]);
    if (copytargets[t]->IsPlaced()) {
      DataBlock& source = *computeinputs[t];
      if (copied[index].valid() && !copied[index].get()) return false;
      if (!input.Select(source) || !source.ReadData(blockoffset, blocklength, PassBuffer(index))) return false;
      copied[index] =
          writer.Write(copytargets[t], block, blockoffset, blocklength, PassBuffer(index), block | kHoldForFollower);
      index = (index + 1) % passbuffers;
    } else {
      writer.Mark(block);
    }
    if (progress) CountProcessed("Processing: ", blocklength);
  }
  input.Close();
  if (!writer.Finish()) return false;
  if (progress) outstream << "Writing recovered data\r";
  return true;
}

bool Riv2Evederer::FeedInputs(uint64_t blockoffset, uint64_t blocklength, PassWriter& writer) {
  // Each input is read once: a present block is written into its target
  // block from the same buffer that the controller takes in. A buffer is
  // reused once the controller has taken it and its copy is written.
  const bool progress = Shows(noise, NoiseLevel::Normal);
  InputFile input;
  std::future<void> taken[kMostPassBuffers];
  std::future<bool> copied[kMostPassBuffers];
  for (auto& future : taken) future = ReadyFuture();
  // Before any return: the controller and the writer may still be reading
  // a buffer.
  auto drain = [&] {
    writer.Abandon();
    writer.Finish();
    for (auto& future : taken) {
      if (future.valid()) future.wait();
    }
    processor.endInput().wait();
    return false;
  };
  // The buffer is free for new data; false when its copy was not written.
  auto release = [&](int index) {
    taken[index].wait();
    return !copied[index].valid() || copied[index].get();
  };

  processor.beginPass();
  std::vector<uint16_t> coefficients(missingblocks, 0);
  for (size_t t = 0; t < computeinputs.size(); ++t) {
    DataBlock& source = *computeinputs[t];
    const int index = static_cast<int>(t % passbuffers);
    if (!input.Select(source)) {
      errstream << "Could not open " << (source.GetDiskFile() ? source.GetDiskFile()->FileName() : "a data file") << "."
                << std::endl;
      return drain();
    }
    if (!release(index) || !source.ReadData(blockoffset, blocklength, PassBuffer(index))) return drain();
    if (t < copytargets.size() && copytargets[t]->IsPlaced()) {
      // A missing block may come before it: the follower takes the bytes
      // only when it waits for this very block.
      const uint64_t block = TargetBlockNumber(copytargets[t]);
      copied[index] = writer.Write(copytargets[t], block, blockoffset, blocklength, PassBuffer(index), block);
    }

    for (uint32_t r = 0; r < missingblocks; ++r) {
      coefficients[r] = recmatrix.mat[recmatrix.wordIndex(r, static_cast<unsigned>(t))];
    }
    processor.waitForAdd();
    taken[index] = processor.addInput(PassBuffer(index), blocklength, coefficients.data(), false);

    if (progress) CountProcessed("Repairing: ", blocklength);
  }
  bool copiesmade = true;
  for (int index = 0; index < passbuffers; ++index) copiesmade = release(index) && copiesmade;
  processor.endInput().wait();
  input.Close();
  if (!copiesmade) return false;
  if (progress) outstream << "Writing recovered data\r";
  return true;
}

bool Riv2Evederer::WriteOutputs(uint64_t blockoffset, uint64_t blocklength, PassWriter& writer) {
  // Output r + 1 is fetched while output r is written; a buffer takes a new
  // output once the write from it is made.
  std::future<bool> outputs[2];
  std::future<bool> stored[2];
  outputs[0] = processor.getOutput(0, PassBuffer(0));
  for (uint32_t r = 0; r < missingblocks; ++r) {
    const int next = static_cast<int>((r + 1) % 2);
    bool ok = true;
    if (r + 1 < missingblocks) {
      if (stored[next].valid()) ok = stored[next].get();
      if (ok) outputs[next] = processor.getOutput(r + 1, PassBuffer(next));
    }
    if (ok && !outputs[r % 2].get()) {
      errstream << "Internal checksum failure in block " << r << std::endl;
      ok = false;
    }
    if (!ok) {
      // Outputs still being fetched write into the buffers: let them finish.
      for (auto& output : outputs) {
        if (output.valid()) output.wait();
      }
      return false;
    }
    stored[r % 2] = writer.Write(rebuildtargets[r], TargetBlockNumber(rebuildtargets[r]), blockoffset, blocklength,
                                 PassBuffer(r % 2), 0);
  }
  return true;
}

bool Riv2Evederer::WriteTargetBlocksInOrder(uint64_t blockoffset, uint64_t blocklength, PassWriter& writer) {
  // The copies were written while the inputs were read: their blocks only
  // count on, after every write queued before them. By then every block
  // before a rebuilt one counts, so its write may wait for the follower.
  std::future<bool> stored[kMostPassBuffers];
  uint32_t rebuilt = 0;
  for (uint64_t i = 0; i < targetblocks.size(); ++i) {
    std::future<bool>& slot = stored[i % passbuffers];
    if (slot.valid() && !slot.get()) return false;
    DataBlock* block = &targetblocks[i];
    if (rebuilt < rebuildtargets.size() && rebuildtargets[rebuilt] == block) {
      if (!processor.getOutput(rebuilt, PassBuffer(i)).get()) {
        errstream << "Internal checksum failure in block " << rebuilt << std::endl;
        return false;
      }
      ++rebuilt;
      slot = writer.Write(block, i, blockoffset, blocklength, PassBuffer(i), i | kHoldForFollower);
    } else {
      slot = writer.Mark(i);
    }
  }
  return true;
}
