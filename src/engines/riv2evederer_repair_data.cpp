// Riv2Evederer: the repair passes. Each pass reads one byte range of every
// computation input, copies the present blocks into their target files, hands
// every input to the processing controller with its column of the inverted
// matrix, and writes the rebuilt ranges of the missing blocks.
#include <algorithm>
#include <future>
#include <new>

#include "engines/block_writer.h"
#include "engines/riv2evederer.h"
#include "engines/progress.h"

namespace {

constexpr int kInputBuffers = 4;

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
  if (chunksize > SIZE_MAX / kInputBuffers) throw std::bad_alloc();
  blockbuffer.reset(new uint8_t[chunksize * kInputBuffers]);
  return true;
}

bool Riv2Evederer::ProcessData(uint64_t blockoffset, uint64_t blocklength) {
  auto buffer = [&](int index) { return blockbuffer.get() + uint64_t(index) * chunksize; };
  const bool progress = Shows(NoiseLevel::Normal);
  uint64_t written = 0;
  InputFile input;

  if (missingblocks == 0) {
    // The four buffers take turns: one is read while the writer writes the
    // others.
    BlockWriter writer;
    std::future<bool> copied[kInputBuffers];
    auto stop = [&] {
      writer.Abandon();
      writer.Finish();
      return false;
    };
    int index = 0;
    for (size_t t = 0; t < copytargets.size(); ++t) {
      if (copytargets[t]->IsPlaced()) {
        DataBlock& source = *computeinputs[t];
        if (copied[index].valid() && !copied[index].get()) return stop();
        if (!input.Select(source) || !source.ReadData(blockoffset, blocklength, buffer(index))) return stop();
        copied[index] = writer.Write(copytargets[t], blockoffset, blocklength, buffer(index));
        index = (index + 1) % kInputBuffers;
      }
      if (progress) {
        const uint64_t before = processedbytes;
        processedbytes += blocklength;
        WriteProgressLine(outstream, "Processing: ", before, processedbytes, bytestoprocess);
      }
    }
    input.Close();
    if (!writer.Finish()) return false;
    written += writer.Written();
    if (progress) outstream << "Writing recovered data\r";
  } else {
    // The copies are written on the writer's thread while the next inputs
    // are read; a buffer is reused once the controller has taken it and its
    // copy is written.
    BlockWriter writer;
    std::future<void> taken[kInputBuffers];
    std::future<bool> copied[kInputBuffers];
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
      const int index = static_cast<int>(t % kInputBuffers);
      if (!input.Select(source)) {
        errstream << "Could not open " << (source.GetDiskFile() ? source.GetDiskFile()->FileName() : "a data file")
                  << "." << std::endl;
        drain();
        return false;
      }
      if (!release(index) || !source.ReadData(blockoffset, blocklength, buffer(index))) {
        drain();
        return false;
      }
      if (t < copytargets.size() && copytargets[t]->IsPlaced()) {
        copied[index] = writer.Write(copytargets[t], blockoffset, blocklength, buffer(index));
      }

      for (uint32_t r = 0; r < missingblocks; ++r) {
        coefficients[r] = recmatrix.mat[recmatrix.wordIndex(r, static_cast<unsigned>(t))];
      }
      processor.waitForAdd();
      taken[index] = processor.addInput(buffer(index), blocklength, coefficients.data(), false);

      if (progress) {
        const uint64_t before = processedbytes;
        processedbytes += blocklength;
        WriteProgressLine(outstream, "Repairing: ", before, processedbytes, bytestoprocess);
      }
    }
    bool copiesmade = true;
    for (int index = 0; index < kInputBuffers; ++index) copiesmade = release(index) && copiesmade;
    processor.endInput().wait();
    input.Close();
    if (!copiesmade) {
      writer.Abandon();
      writer.Finish();
      return false;
    }

    if (progress) outstream << "Writing recovered data\r";

    // Output r + 1 is fetched while output r is written; a buffer takes a
    // new output once the write from it is made.
    std::future<bool> outputs[2];
    std::future<bool> stored[2];
    outputs[0] = processor.getOutput(0, buffer(0));
    for (uint32_t r = 0; r < missingblocks; ++r) {
      const int next = static_cast<int>((r + 1) % 2);
      bool ok = true;
      if (r + 1 < missingblocks) {
        if (stored[next].valid()) ok = stored[next].get();
        if (ok) outputs[next] = processor.getOutput(r + 1, buffer(next));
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
        writer.Abandon();
        writer.Finish();
        return false;
      }
      stored[r % 2] = writer.Write(rebuildtargets[r], blockoffset, blocklength, buffer(r % 2));
    }
    if (!writer.Finish()) return false;
    written += writer.Written();
  }

  if (progress) outstream << "Wrote " << written << " bytes to disk" << std::endl;
  return true;
}
