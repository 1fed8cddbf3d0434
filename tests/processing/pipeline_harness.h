// Drives the processing controller and CPU back ends the way the engines do
// (four rotating input buffers, waitForAdd before every input, endInput, then
// outputs fetched two at a time), and builds the matching reference result.
#ifndef PAR2_TESTS_PROCESSING_PIPELINE_HARNESS_H
#define PAR2_TESTS_PROCESSING_PIPELINE_HARNESS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sstream>
#include <vector>

#include "processing/controller.h"
#include "processing/controller_cpu.h"
#include "rs_reference.h"

namespace pipeline {

typedef std::vector<std::vector<uint8_t>> Blocks;

struct PipelineSetup {
  uint32_t inputCount = 1;
  uint64_t blockSize = 64;
  uint64_t chunkSize = 0;  // slice per pass; 0: the whole block
  int threads = -1;        // -1: the back end's default
  int backends = 1;        // CPU back ends sharing each slice
  // Creation style: recovery exponents. Repair style: coefficients[output][input].
  std::vector<uint16_t> exponents;
  std::vector<std::vector<uint16_t>> coefficients;
  // Length of each input (shorter inputs end in zeros); empty: whole blocks.
  std::vector<uint64_t> inputLengths;
  Galois16Methods method = GF16_AUTO;

  bool repairStyle() const { return !coefficients.empty(); }
  uint32_t outputCount() const { return static_cast<uint32_t>(repairStyle() ? coefficients.size() : exponents.size()); }
  uint64_t inputLength(uint32_t i) const { return inputLengths.empty() ? blockSize : inputLengths[i]; }
};

inline Blocks randomBlocks(uint32_t count, uint64_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Blocks blocks(count, std::vector<uint8_t>(size));
  for (auto& block : blocks)
    for (auto& byte : block) byte = static_cast<uint8_t>(rng());
  return blocks;
}

inline std::vector<uint16_t> consecutiveExponents(uint32_t count, uint16_t first) {
  std::vector<uint16_t> exponents(count);
  for (uint32_t i = 0; i < count; i++) exponents[i] = static_cast<uint16_t>(first + i);
  return exponents;
}

inline std::vector<std::vector<uint16_t>> randomCoefficients(uint32_t outputs, uint32_t inputs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint16_t>> coefficients(outputs, std::vector<uint16_t>(inputs));
  for (auto& row : coefficients)
    for (auto& c : row) {
      uint32_t r = rng();
      c = (r % 7 == 0) ? static_cast<uint16_t>(r % 3 == 0 ? 0 : 1) : static_cast<uint16_t>(r >> 8);
    }
  return coefficients;
}

inline Blocks referenceOutputs(const PipelineSetup& setup, const Blocks& inputs) {
  std::vector<std::vector<uint16_t>> coefficients = setup.coefficients;
  if (!setup.repairStyle()) {
    coefficients.assign(setup.exponents.size(), std::vector<uint16_t>(setup.inputCount));
    for (size_t j = 0; j < setup.exponents.size(); j++)
      for (uint32_t i = 0; i < setup.inputCount; i++) coefficients[j][i] = rsref::coefficient(i, setup.exponents[j]);
  }
  // A shorter input is its bytes followed by zeros up to the block size.
  Blocks truncated(inputs.size());
  for (uint32_t i = 0; i < inputs.size(); i++) {
    truncated[i].assign(inputs[i].begin(), inputs[i].begin() + setup.inputLength(i));
    truncated[i].resize(setup.blockSize, 0);
  }
  return rsref::recover(truncated, coefficients, setup.blockSize);
}

// The controller and its back ends, set up as the engines do.
class Pipeline {
 public:
  explicit Pipeline(const PipelineSetup& setup) : setup(setup) {
    chunk = setup.chunkSize ? setup.chunkSize : setup.blockSize;
    for (int i = 0; i < setup.backends; i++) cpus.push_back(std::make_unique<PAR2ProcCPU>(2));
  }

  // PAR2Proc::init, thread count, back-end init and the recovery slices.
  bool start() {
    std::vector<PAR2ProcBackendAlloc> allocs;
    uint64_t offset = 0;
    for (size_t i = 0; i < cpus.size(); i++) {
      uint64_t part = i + 1 == cpus.size() ? chunk - offset : (chunk / cpus.size()) & ~uint64_t(1);
      allocs.push_back({cpus[i].get(), offset, part});
      offset += part;
    }
    proc.setMessageStream(&messages);
    if (!proc.init(chunk, allocs)) return false;
    for (auto& cpu : cpus) {
      if (setup.threads >= 0) cpu->setNumThreads(setup.threads);
      if (!cpu->init(setup.method, setup.inputCount < 12 ? setup.inputCount : 0, 0)) return false;
    }
    uint32_t outputs = setup.outputCount();
    return proc.setRecoverySlices(outputs, setup.repairStyle() ? nullptr : setup.exponents.data());
  }

  // One pass over [offset, offset + length) of every block; the outputs'
  // bytes of this range are written into results. Returns false when an
  // output failed its processing checksum.
  bool pass(const Blocks& inputs, uint64_t offset, uint64_t length, Blocks& results) {
    EXPECT_TRUE(proc.setCurrentSliceSize(length));
    proc.beginPass();
    std::array<std::vector<uint8_t>, 4> buffers;
    std::array<std::future<void>, 4> added;
    std::vector<uint16_t> columnBuffer(setup.outputCount());
    for (uint32_t i = 0; i < setup.inputCount; i++) {
      size_t slot = i % 4;
      if (added[slot].valid()) added[slot].get();
      uint64_t inputLen = setup.inputLength(i);
      uint64_t size = inputLen > offset ? std::min(length, inputLen - offset) : 0;
      buffers[slot].assign(inputs[i].begin() + offset, inputs[i].begin() + offset + size);
      buffers[slot].resize(std::max<uint64_t>(size, 1));
      proc.waitForAdd();
      if (setup.repairStyle()) {
        for (uint32_t j = 0; j < setup.outputCount(); j++) columnBuffer[j] = setup.coefficients[j][i];
        added[slot] = proc.addInput(buffers[slot].data(), size, columnBuffer.data(), false);
        // The list is read before addInput returns: spoil it at once.
        std::fill(columnBuffer.begin(), columnBuffer.end(), 0xDEAD);
      } else {
        added[slot] = proc.addInput(buffers[slot].data(), size, static_cast<uint16_t>(i), false);
      }
    }
    proc.endInput().get();
    for (auto& future : added)
      if (future.valid()) future.get();

    bool allChecked = true;
    std::array<std::vector<uint8_t>, 2> outBuffers;
    std::array<std::future<bool>, 2> fetched;
    uint32_t outputs = setup.outputCount();
    for (uint32_t j = 0; j <= outputs; j++) {
      if (j < outputs) {
        outBuffers[j % 2].assign(length + 16, 0xEE);  // bytes past the slice must stay untouched
        fetched[j % 2] = proc.getOutput(j, outBuffers[j % 2].data());
      }
      if (j > 0) {
        uint32_t k = j - 1;
        auto& out = outBuffers[k % 2];
        allChecked = fetched[k % 2].get() && allChecked;
        std::copy(out.begin(), out.begin() + length, results[k].begin() + offset);
        for (size_t b = length; b < out.size(); b++)
          EXPECT_EQ(out[b], 0xEE) << "byte written past the slice, output " << k;
      }
    }
    return allChecked;
  }

  // Every pass over the block size; false when any checksum failed.
  bool run(const Blocks& inputs, Blocks& results) {
    results.assign(setup.outputCount(), std::vector<uint8_t>(setup.blockSize, 0));
    bool ok = true;
    for (uint64_t offset = 0; offset < setup.blockSize; offset += chunk)
      ok = pass(inputs, offset, std::min(chunk, setup.blockSize - offset), results) && ok;
    return ok;
  }

  PipelineSetup setup;
  uint64_t chunk;
  std::vector<std::unique_ptr<PAR2ProcCPU>> cpus;
  PAR2Proc proc;
  // What the controller and the back ends reported (an engine's error stream).
  std::ostringstream messages;
};

// Index of the first output that differs from the reference, or -1.
inline int firstMismatch(const Blocks& actual, const Blocks& expected) {
  for (size_t j = 0; j < expected.size(); j++)
    if (j >= actual.size() || actual[j] != expected[j]) return static_cast<int>(j);
  return -1;
}

// A geometry of the kernel families' pipeline tests, and the setup it makes
// for one method (repair style when firstExponent is -1; short inputs of
// assorted lengths, some empty, when shortInputs is set).
struct FamilyCase {
  const char* name;
  uint32_t inputs;
  uint64_t blockSize;
  uint64_t chunkSize;  // 0: the whole block per pass
  int threads;
  int backends;
  uint32_t outputs;
  int firstExponent;
  bool shortInputs;
};

inline PipelineSetup setupFor(const FamilyCase& c, Galois16Methods method) {
  PipelineSetup setup;
  setup.method = method;
  setup.inputCount = c.inputs;
  setup.blockSize = c.blockSize;
  setup.chunkSize = c.chunkSize;
  setup.threads = c.threads;
  setup.backends = c.backends;
  if (c.firstExponent >= 0)
    setup.exponents = consecutiveExponents(c.outputs, static_cast<uint16_t>(c.firstExponent));
  else
    setup.coefficients = randomCoefficients(c.outputs, c.inputs, c.inputs * 131 + c.outputs);
  if (c.shortInputs) {
    std::mt19937 rng(c.inputs);
    for (uint32_t i = 0; i < c.inputs; i++)
      setup.inputLengths.push_back(i % 5 == 0 ? c.blockSize : (i % 7 == 3 ? 0 : rng() % (c.blockSize + 1)));
  }
  return setup;
}

}  // namespace pipeline

#endif
