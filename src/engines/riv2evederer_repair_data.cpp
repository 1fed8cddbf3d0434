// Riv2Evederer: the repair passes. Each pass reads one byte range of every
// computation input, copies the present blocks into their target files, hands
// every input to the processing controller with its column of the inverted
// matrix, and writes the rebuilt ranges of the missing blocks.
#include <algorithm>
#include <future>
#include <new>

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
    for (size_t t = 0; t < copytargets.size(); ++t) {
      if (copytargets[t]->IsPlaced()) {
        DataBlock& source = *computeinputs[t];
        uint64_t count = 0;
        if (!input.Select(source) || !source.ReadData(blockoffset, blocklength, buffer(0)) ||
            !copytargets[t]->WriteData(blockoffset, blocklength, buffer(0), count)) {
          return false;
        }
        written += count;
      }
      if (progress) {
        const uint64_t before = processedbytes;
        processedbytes += blocklength;
        WriteProgressLine(outstream, "Processing: ", before, processedbytes, bytestoprocess);
      }
    }
    input.Close();
  } else {
    std::future<void> taken[kInputBuffers];
    for (auto& future : taken) future = ReadyFuture();
    // Before any return: the controller may still be reading a buffer.
    auto drain = [&] {
      for (auto& future : taken) {
        if (future.valid()) future.wait();
      }
      processor.endInput().wait();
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
      taken[index].wait();
      if (!source.ReadData(blockoffset, blocklength, buffer(index))) {
        drain();
        return false;
      }
      if (t < copytargets.size() && copytargets[t]->IsPlaced()) {
        uint64_t count = 0;
        if (!copytargets[t]->WriteData(blockoffset, blocklength, buffer(index), count)) {
          drain();
          return false;
        }
        written += count;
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
    for (auto& future : taken) future.wait();
    processor.endInput().wait();
    input.Close();
  }

  if (progress) outstream << "Writing recovered data\r";

  if (missingblocks > 0) {
    std::future<bool> outputs[2];
    outputs[0] = processor.getOutput(0, buffer(0));
    for (uint32_t r = 0; r < missingblocks; ++r) {
      if (r + 1 < missingblocks) outputs[(r + 1) % 2] = processor.getOutput(r + 1, buffer((r + 1) % 2));
      const bool good = outputs[r % 2].get();
      bool ok = good;
      if (!good) {
        errstream << "Internal checksum failure in block " << r << std::endl;
      } else {
        uint64_t count = 0;
        ok = rebuildtargets[r]->WriteData(blockoffset, blocklength, buffer(r % 2), count);
        written += count;
      }
      if (!ok) {
        // The output requested ahead still writes into a buffer: let it finish.
        if (outputs[(r + 1) % 2].valid()) outputs[(r + 1) % 2].wait();
        return false;
      }
    }
  }

  if (progress) outstream << "Wrote " << written << " bytes to disk" << std::endl;
  return true;
}
