// The shuffle methods through the processing controller and CPU back end
// (packing, the compute loop over chunk groups, unpacking and the processing
// checksum) against the reference sums, and through the recovery-matrix
// inverter against "Lookup".
#include <gtest/gtest.h>

#include <random>

#include "recmatrix/recmatrix_helpers.h"
#include "processing/pipeline_harness.h"
#include "shuffle_support.h"

namespace {

using Case = pipeline::FamilyCase;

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

class ShufflePipeline : public ::testing::TestWithParam<shuffletest::ShuffleMethod> {};

TEST_P(ShufflePipeline, OutputsEqualTheReference) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    pipeline::PipelineSetup setup = pipeline::setupFor(c, GetParam().id);
    pipeline::Blocks inputs = pipeline::randomBlocks(c.inputs, c.blockSize, c.inputs * 7919 + c.outputs);
    pipeline::Pipeline pipe(setup);
    ASSERT_TRUE(pipe.start());
    ASSERT_EQ(pipe.cpus[0]->methodInfo()->id, GetParam().id);
    pipeline::Blocks actual;
    EXPECT_TRUE(pipe.run(inputs, actual)) << "processing checksum failed";
    EXPECT_EQ(pipeline::firstMismatch(actual, pipeline::referenceOutputs(setup, inputs)), -1);
  }
}

// The inverter prepares its matrix in the method's layout, reads and replaces
// single words through its accessor and multiplies rows with its kernels: the
// inverse comes out as with plain words.
TEST_P(ShufflePipeline, InverterGivesTheLookupMatrix) {
  SKIP_UNLESS_KERNELS_RUN(GetParam());
  ASSERT_TRUE(rectest::gfTablesReady());
  std::mt19937 rng(77);
  struct Size {
    unsigned inputs, missing;
  };
  for (const Size& size : {Size{1, 1}, Size{20, 7}, Size{300, 45}, Size{1000, 16}}) {
    SCOPED_TRACE(testing::Message() << size.inputs << " inputs, " << size.missing << " missing");
    const rectest::Problem p = rectest::randomProblem(rng, size.inputs, size.missing, size.missing + 2);
    rectest::Matrix matrices[2];
    bool solved[2];
    const Galois16Methods methods[2] = {GF16_LOOKUP, GetParam().id};
    for (int k = 0; k < 2; ++k) {
      Galois16RecMatrix m;
      m.regionMethod = methods[k];
      m.numThreads = k + 1;
      std::vector<uint16_t> recovery = p.recovery;
      solved[k] = m.Compute(p.inputValid, p.validCount, recovery, nullptr);
      if (solved[k]) matrices[k] = rectest::readMatrix(m, size.inputs);
    }
    ASSERT_EQ(solved[0], solved[1]);
    EXPECT_EQ(matrices[0], matrices[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, ShufflePipeline, ::testing::ValuesIn(shuffletest::kShuffleMethods),
                         [](const auto& info) { return shuffletest::methodTestName(info.param); });

}  // namespace
