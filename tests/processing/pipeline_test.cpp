// End to end inside the library: recovery data from the controller and the CPU
// back end equals the reference sum over inputs of coefficient x block, for
// creation-style (input numbers and exponents) and repair-style (explicit
// coefficients) use. Built twice: the full table, and a reduced one for the
// ThreadSanitizer build (PIPELINE_REDUCED).
#include <gtest/gtest.h>

#include "pipeline_harness.h"

namespace {

using pipeline::Blocks;
using pipeline::PipelineSetup;

struct Case {
  const char* name;
  uint32_t inputs;
  // Block size: an odd multiple of the method's stride near approxBytes,
  // plus extraBytes (0, or a size that is no multiple of the stride).
  uint64_t approxBytes;
  uint64_t extraBytes;
  uint32_t passes;  // passes over each block (the last one shorter)
  int threads;
  int backends;
  uint32_t outputs;
  int firstExponent;  // -1: repair style with random coefficients
  bool shortInputs;
};

uint64_t oddStrides(uint64_t approxBytes, uint64_t stride) {
  uint64_t count = std::max<uint64_t>(1, approxBytes / stride);
  return (count | 1) * stride;
}

PipelineSetup makeSetup(const Case& c, Galois16Methods method) {
  const uint64_t stride = Galois16Mul::info(method).stride;
  PipelineSetup setup;
  setup.method = method;
  setup.inputCount = c.inputs;
  setup.threads = c.threads;
  setup.backends = c.backends;
  if (c.approxBytes == 0) {
    setup.blockSize = c.extraBytes;
  } else {
    setup.blockSize = oddStrides(c.approxBytes, stride) + c.extraBytes;
  }
  if (c.passes > 1) {
    // Whole, even chunks; the last pass takes what is left.
    setup.chunkSize = (setup.blockSize / c.passes + 2) & ~uint64_t(1);
  }
  if (c.firstExponent >= 0)
    setup.exponents = pipeline::consecutiveExponents(c.outputs, static_cast<uint16_t>(c.firstExponent));
  else
    setup.coefficients = pipeline::randomCoefficients(c.outputs, c.inputs, c.inputs * 131 + c.outputs);
  if (c.shortInputs) {
    std::mt19937 rng(c.inputs);
    for (uint32_t i = 0; i < c.inputs; i++) {
      uint64_t length = rng() % (setup.blockSize + 1);
      setup.inputLengths.push_back(i % 5 == 0 ? setup.blockSize : (i % 7 == 3 ? 0 : length));
    }
  }
  return setup;
}

void runCase(const Case& c, Galois16Methods method) {
  PipelineSetup setup = makeSetup(c, method);
  Blocks inputs = pipeline::randomBlocks(setup.inputCount, setup.blockSize, c.inputs * 7919 + c.outputs);
  pipeline::Pipeline pipe(setup);
  ASSERT_TRUE(pipe.start()) << c.name;
  Blocks actual;
  EXPECT_TRUE(pipe.run(inputs, actual)) << c.name << ": processing checksum failed";
  Blocks expected = pipeline::referenceOutputs(setup, inputs);
  EXPECT_EQ(pipeline::firstMismatch(actual, expected), -1)
      << c.name << " (method " << pipe.cpus[0]->methodInfo()->name << ", block " << setup.blockSize << ", chunk "
      << pipe.chunk << ")";
}

#ifndef PIPELINE_REDUCED
const Case cases[] = {
    // name                                   in  approx  extra passes thr be out first short
    {"one input, 4-byte slice", 1, 0, 4, 1, 1, 1, 3, 0, false},
    {"one input, 2-byte slice", 1, 0, 2, 1, 2, 1, 2, 1, false},
    {"two inputs, odd stride multiple", 2, 1000, 0, 1, 2, 1, 2, 0, false},
    {"eleven inputs in a group of eleven", 11, 300, 0, 1, 15, 1, 5, 3, false},
    {"twelve inputs, no stride multiple", 12, 0, 1002, 1, 2, 1, 4, 0, false},
    {"thirteen inputs, one more than an area", 13, 2000, 0, 1, 1, 1, 3, 1, false},
    {"thirty inputs, partial last area", 30, 2000, 0, 1, 15, 1, 10, 0, false},
    {"300 inputs, 40 outputs, 15 threads", 300, 4096, 0, 1, 15, 1, 40, 0, false},
    {"300 inputs, one thread", 300, 1000, 6, 1, 1, 1, 2, 7, false},
    {"300 inputs, repair style", 300, 2000, 0, 1, 2, 1, 5, -1, false},
    {"large slice", 3, 1 << 20, 0, 1, 15, 1, 3, 0, false},
    {"a few MiB", 2, 3 << 20, 0, 1, 2, 1, 2, 0, false},
    {"several passes, shorter last", 20, 12000, 0, 3, 2, 1, 6, 0, false},
    {"several passes, 15 threads", 40, 40000, 2, 5, 15, 1, 3, 2, false},
    {"repair style, 15 threads", 40, 2400, 0, 1, 15, 1, 7, -1, false},
    {"repair style, several passes", 13, 9000, 0, 4, 1, 1, 4, -1, false},
    {"two back ends", 25, 2048, 0, 1, 2, 2, 4, 0, false},
    {"three back ends, repair style, passes", 14, 6000, 2, 3, 15, 3, 3, -1, false},
    {"short and empty inputs", 17, 3000, 0, 2, 2, 1, 3, 0, true},
    {"more threads than chunks", 5, 0, 64, 1, 15, 1, 7, 1, false},
    {"areas of several packs, one chunk shared by outputs", 130, 0, 256, 2, 15, 1, 30, 1, false},
};
#else
const Case cases[] = {
    {"two inputs, odd stride multiple", 2, 1000, 0, 1, 2, 1, 2, 0, false},
    {"thirty inputs, partial last area", 30, 2000, 0, 1, 15, 1, 10, 0, false},
    {"several passes, shorter last", 20, 6000, 0, 3, 2, 1, 4, 0, false},
    {"repair style, 15 threads", 25, 1200, 0, 1, 15, 1, 5, -1, false},
    {"two back ends", 25, 2048, 0, 2, 2, 2, 3, 0, false},
    {"100 inputs, 15 threads", 100, 1024, 0, 1, 15, 1, 12, 0, false},
    {"three back ends, repair style, passes", 14, 3000, 2, 3, 15, 3, 3, -1, false},
    {"more threads than chunks", 5, 0, 64, 1, 15, 1, 7, 1, false},
    {"areas of several packs, one chunk shared by outputs", 130, 0, 256, 2, 15, 1, 30, 1, false},
};
#endif

// The reduced table has a suite name of its own: tests of one name share
// their properties, the label that picks them for the ThreadSanitizer build
// included.
#ifndef PIPELINE_REDUCED
#define PIPELINE_SUITE ProcessingPipeline
#else
#define PIPELINE_SUITE ProcessingPipelineReduced
#endif

TEST(PIPELINE_SUITE, OutputsEqualTheReference) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runCase(c, GF16_AUTO);
    if (HasFatalFailure()) return;
  }
}

// Every method the processor can run goes through the same pipeline: the
// packing, interleave and finish of each family meet the compute loop here.
TEST(PIPELINE_SUITE, EveryAvailableMethodMatchesTheReference) {
  const Case c = {"every method", 30, 3000, 0, 2, 3, 1, 5, 0, false};
  for (Galois16Methods method : Galois16Mul::availableMethods(true)) {
    SCOPED_TRACE(Galois16Mul::info(method).name);
    runCase(c, method);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
