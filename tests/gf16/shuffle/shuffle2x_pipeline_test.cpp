// The two-plane shuffle methods through their two users: the processing
// controller and CPU back end (packing, the compute loop over chunk groups of
// two or six interleaved inputs, unpacking and the processing checksum), and
// the recovery-matrix inverter (conversion in place, word access, scaled and
// multi-row updates). Both give what they give with "Lookup".
#include <gtest/gtest.h>

#include "recmatrix/recmatrix_helpers.h"
#include "processing/pipeline_harness.h"
#include "shuffle2x_support.h"

namespace {

using shuffle2xtest::Method;

using Case = pipeline::FamilyCase;

const Case kCases[] = {
    {"one input, 2-byte block", 1, 2, 0, 1, 1, 2, 0, false},
    {"three inputs, one block short of a stride", 3, 1000, 0, 2, 1, 3, 0, false},
    {"seven inputs, exponent 0 among the outputs", 7, 64 * 9, 0, 4, 1, 5, 0, false},
    {"thirteen inputs, odd size, passes", 13, 2002, 600, 1, 1, 3, 1, false},
    {"repair style, 15 threads", 19, 2400, 0, 15, 1, 4, -1, false},
    {"short and empty inputs", 17, 3000, 0, 2, 1, 3, 0, true},
};

class Shuffle2xPipeline : public ::testing::TestWithParam<Method> {};

TEST_P(Shuffle2xPipeline, OutputsEqualThoseOfLookup) {
  const Method m = GetParam();
  SKIP_UNLESS_RUNS(m);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    pipeline::PipelineSetup setup = pipeline::setupFor(c, m.id);
    const pipeline::Blocks inputs = pipeline::randomBlocks(c.inputs, c.blockSize, c.inputs * 7919 + c.outputs);
    pipeline::Blocks results[2];
    const Galois16Methods methods[2] = {m.id, GF16_LOOKUP};
    for (int k = 0; k < 2; ++k) {
      setup.method = methods[k];
      pipeline::Pipeline pipe(setup);
      ASSERT_TRUE(pipe.start());
      ASSERT_EQ(pipe.cpus[0]->methodInfo()->id, methods[k]);
      EXPECT_TRUE(pipe.run(inputs, results[k])) << "processing checksum failed";
    }
    EXPECT_EQ(pipeline::firstMismatch(results[0], results[1]), -1);
    EXPECT_EQ(pipeline::firstMismatch(results[1], pipeline::referenceOutputs(setup, inputs)), -1);
  }
}

// The inverter on the calling thread and on workers, with stripes of one
// block and of many: the same matrix as with "Lookup", and the reference's.
TEST_P(Shuffle2xPipeline, InverterMatchesLookup) {
  const Method m = GetParam();
  SKIP_UNLESS_RUNS(m);
  ASSERT_TRUE(rectest::gfTablesReady());
  std::mt19937 rng(31);
  struct Size {
    unsigned inputs, missing, exponents, threads;
  };
  for (const Size& size : {Size{5, 2, 3, 1}, Size{64, 13, 15, 1}, Size{300, 37, 40, 4}}) {
    SCOPED_TRACE(testing::Message() << size.inputs << " inputs, " << size.missing << " missing");
    const rectest::Problem p = rectest::randomProblem(rng, size.inputs, size.missing, size.exponents);
    rectest::Matrix matrices[2];
    std::vector<uint16_t> kept[2];
    const Galois16Methods methods[2] = {m.id, GF16_LOOKUP};
    for (int k = 0; k < 2; ++k) {
      Galois16RecMatrix inverter;
      inverter.numThreads = size.threads;
      inverter.regionMethod = methods[k];
      kept[k] = p.recovery;
      ASSERT_TRUE(inverter.Compute(p.inputValid, p.validCount, kept[k], nullptr));
      matrices[k] = rectest::readMatrix(inverter, size.inputs);
    }
    EXPECT_EQ(kept[0], kept[1]);
    EXPECT_EQ(matrices[0], matrices[1]);
    EXPECT_EQ(matrices[1], *recref::inverse(p.inputValid, kept[1]));
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, Shuffle2xPipeline, ::testing::ValuesIn(shuffle2xtest::methods()),
                         shuffle2xtest::methodName);

}  // namespace
