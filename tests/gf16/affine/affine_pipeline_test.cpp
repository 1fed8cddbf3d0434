// The six affine methods end to end: through the processing controller and
// CPU back end (packing, the compute loop over chunk groups, unpacking with
// the processing checksum) they give the outputs of "Lookup" and of the
// reference; through the kernel table, a bit flipped after packing or after
// computing turns the checksum verdict to 0.
#include <gtest/gtest.h>

#include <random>

#include "gf16/gf16_test_support.h"
#include "affine_model.h"
#include "gf16/gf16mul.h"
#include "gf16/gfmat_coeff.h"
#include "processing/pipeline_harness.h"

namespace {

const Galois16Methods kMethods[] = {GF16_AFFINE_GFNI,   GF16_AFFINE_AVX2,   GF16_AFFINE_AVX512,
                                    GF16_AFFINE2X_GFNI, GF16_AFFINE2X_AVX2, GF16_AFFINE2X_AVX512};

using Case = pipeline::FamilyCase;

const Case kCases[] = {
    {"one input, 2-byte block", 1, 2, 0, 1, 1, 2, 0, false},
    {"eleven inputs, exponent 0 among the outputs", 11, 64 * 7 + 6, 0, 3, 1, 4, 0, false},
    {"thirteen inputs, odd size, passes", 13, 2002, 700, 2, 1, 3, 1, false},
    {"repair style", 20, 1200, 0, 4, 1, 5, -1, false},
    {"short and empty inputs", 17, 900, 0, 2, 1, 3, 0, true},
    {"twenty-five inputs, full passes and a last one of one", 25, 1000, 384, 3, 1, 3, 2, false},
    // Packs of 12 inputs, the last holding 7; one thread shares the outputs
    // out three to a task, so the last pack also reaches the prefetching
    // kernels (only a task's last output takes the plain one).
    {"nineteen inputs, a partly filled last pack, nine outputs", 19, 1000, 0, 1, 1, 9, 0, false},
};

pipeline::Blocks runPipeline(Galois16Methods method, const Case& c, const pipeline::Blocks& inputs,
                             pipeline::PipelineSetup& setup, bool& sound) {
  setup = pipeline::setupFor(c, method);
  pipeline::Pipeline pipe(setup);
  pipeline::Blocks actual;
  sound = false;
  EXPECT_TRUE(pipe.start());
  EXPECT_EQ(pipe.cpus[0]->methodInfo()->id, method) << "method not set up";
  sound = pipe.run(inputs, actual);
  return actual;
}

TEST(AffinePipeline, OutputsEqualLookupAndTheReference) {
  SKIP_WITHOUT_GFNI();
  for (Galois16Methods method : kMethods)
    for (const Case& c : kCases) {
      if (!affinetest::runsHere(method)) continue;
      SCOPED_TRACE(testing::Message() << Galois16MethodsText[method] << ": " << c.name);
      const pipeline::Blocks inputs = pipeline::randomBlocks(c.inputs, c.blockSize, c.inputs * 7919 + c.outputs);
      pipeline::PipelineSetup setup, lookupSetup;
      bool sound = false, lookupSound = false;
      const pipeline::Blocks actual = runPipeline(method, c, inputs, setup, sound);
      const pipeline::Blocks lookup = runPipeline(GF16_LOOKUP, c, inputs, lookupSetup, lookupSound);
      EXPECT_TRUE(sound) << "processing checksum failed";
      EXPECT_TRUE(lookupSound);
      EXPECT_EQ(pipeline::firstMismatch(actual, lookup), -1) << "differs from Lookup";
      EXPECT_EQ(pipeline::firstMismatch(actual, pipeline::referenceOutputs(setup, inputs)), -1);
    }
}

// The back end's steps by hand: pack every input with its checksum, multiply
// chunk group by chunk group into the packed outputs, unpack with the check.
class PackedRun {
 public:
  PackedRun(Galois16Methods method, unsigned inputs, unsigned outputs, size_t sliceLen, size_t chunkLen)
      : gf(method),
        inputs(inputs),
        outputs(outputs),
        sliceLen(sliceLen),
        chunkLen(chunkLen),
        stream(sliceLen + gf.info().stride),
        in(stream * inputs),
        out(stream * outputs) {}

  void pack(const pipeline::Blocks& data) {
    for (unsigned i = 0; i < inputs; ++i)
      gf.prepare_packed_cksum(in.get(), data[i].data(), data[i].size(), sliceLen, inputs, i, chunkLen);
  }

  void compute(const std::vector<std::vector<uint16_t>>& coefs) {
    std::memset(out.get(), 0, stream * outputs);
    for (size_t c = 0; c * chunkLen < stream; ++c) {
      const size_t len = std::min(chunkLen, stream - c * chunkLen);
      for (unsigned j = 0; j < outputs; ++j)
        gf.mul_add_multi_packpf(inputs, inputs, out.get() + c * chunkLen * outputs + j * len,
                                in.get() + c * chunkLen * inputs, len, coefs[j].data(), nullptr, nullptr,
                                out.get() + c * chunkLen * outputs + (j + 1) * len);
    }
  }

  int finish(unsigned j, std::vector<uint8_t>& result) {
    result.assign(sliceLen, 0);
    return gf.finish_packed_cksum(result.data(), out.get(), sliceLen, outputs, j, chunkLen);
  }

  Galois16Mul gf;
  unsigned inputs, outputs;
  size_t sliceLen, chunkLen, stream;
  gf16test::AlignedBuffer in, out;
};

TEST(AffinePipeline, FlippedBitTurnsTheVerdictToZero) {
  SKIP_WITHOUT_GFNI();
  ASSERT_TRUE(gfmat_init());
  for (Galois16Methods method : kMethods) {
    if (!affinetest::runsHere(method)) continue;
    SCOPED_TRACE(Galois16MethodsText[method]);
    const unsigned inputs = 7, outputs = 3;
    const size_t stride = Galois16Mul::info(method).stride;
    const size_t sliceLen = 5 * stride, chunkLen = 2 * stride;
    const pipeline::Blocks data = pipeline::randomBlocks(inputs, sliceLen, 99);
    std::vector<std::vector<uint16_t>> coefs(outputs, std::vector<uint16_t>(inputs));
    std::mt19937 rng(method);
    for (auto& row : coefs)
      for (auto& c : row) c = static_cast<uint16_t>(rng() | 1);
    const pipeline::Blocks expected = rsref::recover(data, coefs, sliceLen);

    PackedRun run(method, inputs, outputs, sliceLen, chunkLen);
    ASSERT_EQ(run.gf.info().id, method);
    run.pack(data);
    run.compute(coefs);
    std::vector<uint8_t> result;
    for (unsigned j = 0; j < outputs; ++j) {
      EXPECT_EQ(run.finish(j, result), 1) << "output " << j;
      EXPECT_EQ(result, expected[j]) << "output " << j;
    }
    // A bit of a computed output: output 1, block 1 of its chunk in group 1.
    run.out.get()[outputs * chunkLen + 1 * chunkLen + stride + 3] ^= 0x04;
    EXPECT_EQ(run.finish(1, result), 0) << "flipped output bit";
    // A bit of a packed input: every output it feeds fails.
    run.in.get()[2 * stride + 1] ^= 0x40;
    run.compute(coefs);
    for (unsigned j = 0; j < outputs; ++j) EXPECT_EQ(run.finish(j, result), 0) << "flipped input bit, output " << j;
  }
}

}  // namespace
