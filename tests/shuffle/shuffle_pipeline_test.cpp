// "Shuffle (AVX2)" through the processing controller and CPU back end: packing,
// the compute loop over chunk groups, unpacking and the processing checksum,
// against the reference sums.
#include <gtest/gtest.h>

#include "processing/pipeline_harness.h"
#include "shuffle_support.h"

namespace {

// Runs each row of a table through a complete pipeline and compares the outputs with reference
// sums computed from the same setup and inputs. A row becomes a PipelineSetup, the pipeline is
// started before it is run, and the run yields both the output blocks and the checksum verdict.
// Seeds are derived from the row's own numbers, so a failing row can be repeated exactly.
struct Case {
  const char* name;
  uint32_t inputs;
  uint64_t blockSize;
  uint64_t chunkSize;  // 0: the whole block per pass
  int threads;
  int backends;
  uint32_t outputs;
  int firstExponent;  // -1: repair style
  bool shortInputs;
};

// A chunk size that does not divide the block gives a shorter last pass: 12000 bytes in chunks of
// 2500 take five passes, the last of 2000.
const Case kCases[] = {
    {"one input, 2-byte block", 1, 2, 0, 1, 1, 2, 0, false},
    {"two inputs, one block short of a stride", 2, 1000, 0, 2, 1, 3, 0, false},
    {"eleven inputs, exponent 0 among the outputs", 11, 64 * 33, 0, 15, 1, 5, 0, false},
    {"thirteen inputs, odd size", 13, 2002, 0, 1, 1, 3, 1, false},
    {"thirty inputs, several passes", 30, 12000, 2500, 3, 1, 6, 0, false},
    {"repair style, 15 threads", 40, 2400, 0, 15, 1, 7, -1, false},
    {"repair style, passes", 13, 9000, 2000, 1, 1, 4, -1, false},
    {"two back ends", 25, 4096, 0, 2, 2, 4, 0, false},
    {"short and empty inputs", 17, 3000, 0, 2, 1, 3, 0, true},
    {"large slice", 3, 1 << 20, 0, 15, 1, 3, 0, false},
    {"300 inputs", 300, 1024, 0, 4, 1, 5, 2, false},
};

TEST(ShufflePipeline, OutputsEqualTheReference) {
  SKIP_WITHOUT_NATIVE_AVX2();
  for(const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    pipeline::PipelineSetup setup;
    setup.method = GF16_SHUFFLE_AVX2;
    setup.inputCount = c.inputs;
    setup.blockSize = c.blockSize;
    setup.chunkSize = c.chunkSize;
    setup.threads = c.threads;
    setup.backends = c.backends;
    if(c.firstExponent >= 0)
      setup.exponents = pipeline::consecutiveExponents(c.outputs, static_cast<uint16_t>(c.firstExponent));
    else
      setup.coefficients = pipeline::randomCoefficients(c.outputs, c.inputs, c.inputs * 131 + c.outputs);
    // Every fifth input keeps its full length, and that rule wins over the one for empty inputs:
    // of the 17 inputs only number 3 is empty, as number 10 is full. The others get a random
    // length up to the whole block.
    if(c.shortInputs) {
      std::mt19937 rng(c.inputs);
      for(uint32_t i = 0; i < c.inputs; i++)
        setup.inputLengths.push_back(i % 5 == 0 ? c.blockSize : (i % 7 == 3 ? 0 : rng() % (c.blockSize + 1)));
    }
    pipeline::Blocks inputs = pipeline::randomBlocks(c.inputs, c.blockSize, c.inputs * 7919 + c.outputs);
    pipeline::Pipeline pipe(setup);
    ASSERT_TRUE(pipe.start());
    // Makes sure the back end really runs the requested method, as correct sums alone would not
    // show which one computed them.
    ASSERT_EQ(pipe.cpus[0]->gf->info().id, GF16_SHUFFLE_AVX2);
    pipeline::Blocks actual;
    // Not fatal, so that after a failed checksum the comparison still tells where the outputs
    // differ.
    EXPECT_TRUE(pipe.run(inputs, actual)) << "processing checksum failed";
    EXPECT_EQ(pipeline::firstMismatch(actual, pipeline::referenceOutputs(setup, inputs)), -1);
  }
}

}  // namespace
