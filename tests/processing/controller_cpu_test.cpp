// The CPU back end's own rules (chunking, grouping, recovery slices) and its
// behaviour on the faults it must survive: failed allocations, no outputs,
// more outputs later, re-initialisation and thread changes while work is
// pending, destruction with work in flight, and corrupted staging or output.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "pipeline_harness.h"

// Huge allocations must fail with a null result, not stop the process.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

using pipeline::Blocks;
using pipeline::PipelineSetup;

template <class Future>
bool readyWithin(const Future& future, int seconds) {
  return future.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

TEST(CpuBackendChunking, FollowsThePreferredLengthAndWholeChunksPerThread) {
  struct Case {
    uint64_t aligned;
    int threads;
    uint64_t preferred;
    uint32_t stride;
    uint64_t chunkLen, numChunks;
  };
  const Case cases[] = {
      {262208, 4, 8192, 64, 8256, 32}, {16448, 8, 8192, 64, 8256, 2}, {1048640, 8, 4096, 64, 4160, 253},
      {96, 4, 32768, 8, 96, 1},        {1000, 3, 64, 8, 72, 14},
  };
  for (const auto& c : cases) {
    const PAR2ProcCPU::ChunkLayout layout = PAR2ProcCPU::chunkLayout(c.aligned, c.threads, c.preferred, c.stride);
    EXPECT_EQ(layout.chunkLen, c.chunkLen) << c.aligned;
    EXPECT_EQ(layout.numChunks, c.numChunks) << c.aligned;
    EXPECT_LE(layout.chunkLen * (layout.numChunks - 1), c.aligned);
  }
}

TEST(CpuBackendSetup, GroupingRecoverySlicesAndThreadCounts) {
  PAR2ProcCPU cpu;
  EXPECT_GE(cpu.getNumThreads(), 1);
  cpu.setNumThreads(0);  // never below one thread
  EXPECT_EQ(cpu.getNumThreads(), 1);
  cpu.setNumThreads(3);
  cpu.setSliceSize(1000);
  ASSERT_TRUE(cpu.init(GF16_AUTO, 0, 0));
  const auto& info = (*cpu.methodInfo());
  unsigned m = info.idealInputMultiple;
  EXPECT_EQ(cpu.getInputGrouping(), m == 24 ? 24u : 12u);
  EXPECT_EQ(cpu.getMinInputBatch(), cpu.getInputGrouping());
  EXPECT_EQ(cpu.runningWorkers(), 3u);
  EXPECT_EQ(cpu.canAdd(), 0);

  EXPECT_TRUE(cpu.setRecoverySlices(0, nullptr));
  EXPECT_TRUE(cpu.recoveryExponents().empty());
  EXPECT_EQ(cpu.processingMemory(), nullptr);
  EXPECT_TRUE(cpu.setRecoverySlices(4, nullptr));
  EXPECT_EQ(cpu.recoveryExponents(), std::vector<uint16_t>(4, 1));
  EXPECT_NE(cpu.processingMemory(), nullptr);

  // A shorter slice keeps the memory and changes only the current sizes.
  void* memory = cpu.processingMemory();
  uint64_t aligned = cpu.getSliceSizeAligned();
  EXPECT_TRUE(cpu.setCurrentSliceSize(200));
  EXPECT_EQ(cpu.processingMemory(), memory);
  EXPECT_EQ(cpu.getSliceSizeAligned(), aligned);
  EXPECT_EQ(cpu.getCurrentSliceSize(), 200u);

  cpu.setNumThreads(1);
  EXPECT_EQ(cpu.runningWorkers(), 1u);
  EXPECT_EQ(cpu.preparedWorkerScratch(), 1u);
  cpu.setNumThreads(5);
  EXPECT_EQ(cpu.runningWorkers(), 5u);
}

// The packs of an area are counted with the chunks the workers actually use:
// with many threads a 1 MiB slice is cut far shorter than the method's
// preferred chunk, and counting with the preferred one left half the packs
// that fit the cache share.
TEST(CpuBackendSetup, PacksPerAreaFollowTheWorkersChunks) {
  constexpr uint64_t kShare = 4096 * 1024;  // the shared-cache share of one area's chunk group
  constexpr uint32_t kMaxPacks = 4;
  for (Galois16Methods method : Galois16Mul::availableMethods(true)) {
    for (int threads : {1, 15}) {
      PAR2ProcCPU cpu;
      cpu.setNumThreads(threads);
      cpu.setSliceSize(1 << 20);
      ASSERT_TRUE(cpu.init(method, 0, 0));
      const uint64_t groupBytes = uint64_t(cpu.getInputGrouping()) * cpu.getChunkLen();
      const uint32_t packs = cpu.stagingPacksPerArea();
      SCOPED_TRACE(std::string(cpu.methodInfo()->name) + ", " + std::to_string(threads) + " threads");
      if (packs > 1) {
        EXPECT_LE(packs * groupBytes, kShare);
      }
      if (packs < kMaxPacks) {
        EXPECT_GT((packs + 1) * groupBytes, kShare);
      }
    }
  }
}

TEST(CpuBackendSetup, AreasFillInTurnAndTheirMemoryIsReleasedAfterEachPass) {
  PAR2ProcCPU cpu;
  cpu.setNumThreads(2);
  PAR2Proc proc;
  ASSERT_TRUE(proc.init(1024, {{&cpu, 0, 1024}}));
  ASSERT_TRUE(cpu.init(GF16_AUTO, 12, 0));
  std::vector<uint16_t> exponents = {0, 1};
  ASSERT_TRUE(proc.setRecoverySlices(2, exponents.data()));
  std::vector<uint8_t> data(1024, 9);
  for (int pass = 0; pass < 2; pass++) {
    ASSERT_TRUE(proc.setCurrentSliceSize(1024));
    proc.beginPass();
    const uint32_t firstArea = cpu.stagingCursorArea();  // the cursor runs on across passes
    std::vector<std::future<void>> added;
    for (uint16_t i = 0; i < 30; i++) {
      // With the workers idle an area goes to them once it holds one pack
      // (a busy back end lets it fill up to areaInputs()).
      for (uint32_t area = 0; area < cpu.stagingAreaCount(); area++)
        ASSERT_TRUE(readyWithin(cpu.stagingAreaIdle(area), 20)) << i;
      proc.waitForAdd();
      added.push_back(proc.addInput(data.data(), data.size(), i, false));
      EXPECT_NE(cpu.stagingMemory(0), nullptr);
      EXPECT_NE(cpu.stagingMemory(1), nullptr);
    }
    // Inputs 12 and 24 submitted the two areas in turn; six wait for the flush.
    EXPECT_EQ(cpu.stagingCursorArea(), firstArea);
    EXPECT_EQ(cpu.stagingCursorInputs(), 6u);
    proc.endInput().get();
    EXPECT_EQ(cpu.stagingCursorInputs(), 0u);
    EXPECT_EQ(cpu.stagingCursorArea(), 1u - firstArea);
    EXPECT_EQ(cpu.stagingMemory(0), nullptr);
    EXPECT_EQ(cpu.stagingMemory(1), nullptr);
    for (auto& future : added) future.get();
  }
}

PipelineSetup creationSetup(uint32_t inputs, uint64_t blockSize, uint32_t outputs, int threads) {
  PipelineSetup setup;
  setup.inputCount = inputs;
  setup.blockSize = blockSize;
  setup.threads = threads;
  setup.exponents = pipeline::consecutiveExponents(outputs, 0);
  return setup;
}

void expectMatchesReference(pipeline::Pipeline& pipe, const Blocks& inputs) {
  Blocks actual;
  EXPECT_TRUE(pipe.run(inputs, actual));
  EXPECT_EQ(pipeline::firstMismatch(actual, pipeline::referenceOutputs(pipe.setup, inputs)), -1);
}

TEST(CpuBackendFaults, FailedStagingAllocationIsCarriedByTheFuture) {
  PipelineSetup setup = creationSetup(3, 256, 2, 2);
  pipeline::Pipeline pipe(setup);
  ASSERT_TRUE(pipe.start());
  // A slice no memory can hold: the growth fails and is reported...
  const uint64_t huge = uint64_t(1) << 52;
  EXPECT_FALSE(pipe.proc.setCurrentSliceSize(huge));
  pipe.proc.beginPass();
  // ...and an input added anyway fails through its future, writing nothing.
  std::vector<uint8_t> data(256, 1);
  pipe.proc.waitForAdd();
  auto added = pipe.proc.addInput(data.data(), data.size(), uint16_t(0), false);
  ASSERT_TRUE(readyWithin(added, 10));
  EXPECT_THROW(added.get(), std::bad_alloc);
  // A caller that went on regardless gets no output that passes for good.
  pipe.proc.endInput().get();
  std::vector<uint8_t> out(256);
  EXPECT_FALSE(pipe.cpus[0]->getOutput(0, out.data()).get());
  // Nothing was computed at all, yet the zero output the controller would
  // give is no recovery data either.
  EXPECT_TRUE(pipe.cpus[0]->passIncomplete());

  // Back to a size that fits: the pipeline works again.
  Blocks inputs = pipeline::randomBlocks(3, 256, 1);
  expectMatchesReference(pipe, inputs);
}

TEST(CpuBackendFaults, InitWithAnUnallocatableSliceFails) {
  PAR2ProcCPU cpu;
  PAR2Proc proc;
  const uint64_t huge = uint64_t(1) << 52;
  EXPECT_TRUE(proc.init(huge, {{&cpu, 0, huge}}));
  EXPECT_FALSE(cpu.init(GF16_AUTO, 0, 0));
  EXPECT_FALSE(proc.setRecoverySlices(2, nullptr));
  std::vector<uint8_t> data(64, 1);
  proc.beginPass();
  proc.waitForAdd();
  auto added = proc.addInput(data.data(), data.size(), uint16_t(0), false);
  ASSERT_TRUE(readyWithin(added, 10));
  EXPECT_THROW(added.get(), std::bad_alloc);
}

TEST(CpuBackendFaults, WithoutOutputsAreasAreReleasedAtOnce) {
  PAR2ProcCPU cpu;
  cpu.setNumThreads(2);
  PAR2Proc proc;
  ASSERT_TRUE(proc.init(512, {{&cpu, 0, 512}}));
  ASSERT_TRUE(cpu.init(GF16_AUTO, 0, 0));
  ASSERT_TRUE(proc.setRecoverySlices(0, nullptr));
  std::vector<uint8_t> data(512, 3);
  for (int pass = 0; pass < 2; pass++) {
    ASSERT_TRUE(proc.setCurrentSliceSize(512));
    proc.beginPass();
    for (uint16_t i = 0; i < 30; i++) {  // fills and submits several areas
      // An area that is never released would block waitForAdd for good.
      ASSERT_TRUE(readyWithin(cpu.stagingAreaIdle(cpu.stagingCursorArea()), 20)) << i;
      proc.waitForAdd();
      auto added = proc.addInput(data.data(), data.size(), i, false);
      ASSERT_TRUE(readyWithin(added, 20)) << i;
    }
    auto ended = proc.endInput();
    ASSERT_TRUE(readyWithin(ended, 20));
    ended.get();
  }
}

TEST(CpuBackendFaults, MoreOutputsLaterGetLargerProcessingMemory) {
  PipelineSetup setup = creationSetup(20, 4000, 2, 3);
  Blocks inputs = pipeline::randomBlocks(20, 4000, 2);
  pipeline::Pipeline pipe(setup);
  ASSERT_TRUE(pipe.start());
  expectMatchesReference(pipe, inputs);
  pipe.setup.exponents = pipeline::consecutiveExponents(60, 1);
  ASSERT_TRUE(pipe.proc.setRecoverySlices(60, pipe.setup.exponents.data()));
  expectMatchesReference(pipe, inputs);
}

// A slice that grows past what the staging budget allows at the old pack
// count: the areas are laid out again with fewer packs and the result holds.
TEST(CpuBackendFaults, SliceGrowthLaysTheAreasOutAgain) {
  const uint64_t large = (3u << 20) + 4096;
  PipelineSetup setup = creationSetup(14, large, 2, 4);
  // A method whose packs are small enough that several fit an area of small
  // slices, whatever the automatic choice of this processor.
  const std::vector<Galois16Methods> here = Galois16Mul::availableMethods(true);
  if (std::find(here.begin(), here.end(), GF16_SHUFFLE_AVX2) == here.end()) GTEST_SKIP() << "no Shuffle (AVX2)";
  setup.method = GF16_SHUFFLE_AVX2;
  Blocks inputs = pipeline::randomBlocks(14, large, 6);
  pipeline::Pipeline pipe(setup);
  pipe.chunk = 4096;  // initialised for small slices
  ASSERT_TRUE(pipe.start());
  const uint32_t packsBefore = pipe.cpus[0]->stagingPacksPerArea();
  pipe.chunk = large;  // then one pass over the whole block
  expectMatchesReference(pipe, inputs);
  EXPECT_LT(pipe.cpus[0]->stagingPacksPerArea(), packsBefore);
}

TEST(CpuBackendFaults, ReinitWhileWorkIsPendingWaitsForIt) {
  PipelineSetup setup = creationSetup(30, 20000, 4, 4);
  Blocks inputs = pipeline::randomBlocks(30, 20000, 3);
  pipeline::Pipeline pipe(setup);
  ASSERT_TRUE(pipe.start());
  auto& cpu = *pipe.cpus[0];
  pipe.proc.beginPass();
  std::vector<std::future<void>> added;
  for (uint16_t i = 0; i < 29; i++) {  // two areas submitted, five inputs waiting
    pipe.proc.waitForAdd();
    added.push_back(pipe.proc.addInput(inputs[i].data(), inputs[i].size(), i, false));
  }
  ASSERT_TRUE(cpu.init(GF16_AUTO, 0, 0));  // must not free memory under the threads
  for (auto& future : added) future.get();
  ASSERT_TRUE(pipe.proc.setRecoverySlices(4, pipe.setup.exponents.data()));
  expectMatchesReference(pipe, inputs);
}

TEST(CpuBackendFaults, ThreadCountChangesInsideAPassKeepTheResult) {
  PipelineSetup setup = creationSetup(40, 30000, 5, 8);
  Blocks inputs = pipeline::randomBlocks(40, 30000, 4);
  pipeline::Pipeline pipe(setup);
  ASSERT_TRUE(pipe.start());
  auto& cpu = *pipe.cpus[0];
  ASSERT_TRUE(pipe.proc.setCurrentSliceSize(30000));
  pipe.proc.beginPass();
  std::vector<std::future<void>> added;
  const int threadCounts[] = {2, 15, 1};
  for (uint16_t i = 0; i < 40; i++) {
    if (i % 10 == 5) cpu.setNumThreads(threadCounts[i / 10 % 3]);
    pipe.proc.waitForAdd();
    added.push_back(pipe.proc.addInput(inputs[i].data(), inputs[i].size(), i, false));
  }
  pipe.proc.endInput().get();
  Blocks expected = pipeline::referenceOutputs(setup, inputs);
  std::vector<uint8_t> out(30000);
  for (uint32_t j = 0; j < 5; j++) {
    EXPECT_TRUE(pipe.proc.getOutput(j, out.data()).get()) << j;
    EXPECT_TRUE(out == expected[j]) << j;
  }
  EXPECT_EQ(cpu.runningWorkers(), 2u);  // the last change, at input 35
  // The next pass takes the new count into its chunking.
  expectMatchesReference(pipe, inputs);
}

// Inputs are packed on several transfer threads: with one input per area, a
// short input's area is often packed before the long input of the area
// submitted just before it. Areas still reach the workers in submission
// order, none is lost or computed twice, and the outputs are right.
TEST(CpuBackendSetup, AreasPackedOutOfOrderAreComputedInSubmissionOrder) {
  const uint32_t count = 40;
  const uint64_t blockSize = 96 * 1024;
  PipelineSetup setup = creationSetup(count, blockSize, 3, 4);
  for (uint32_t i = 0; i < count; i++) setup.inputLengths.push_back(i % 2 ? 2 : blockSize);
  Blocks inputs = pipeline::randomBlocks(count, blockSize, 9);
  pipeline::Pipeline pipe(setup);
  ASSERT_TRUE(pipe.start());
  auto& cpu = *pipe.cpus[0];
  ASSERT_TRUE(cpu.init(GF16_AUTO, 1, 0));  // one input per area
  ASSERT_TRUE(pipe.proc.setRecoverySlices(3, pipe.setup.exponents.data()));
  ASSERT_TRUE(pipe.proc.setCurrentSliceSize(blockSize));
  pipe.proc.beginPass();
  std::vector<std::future<void>> added;
  for (uint16_t i = 0; i < count; i++) {
    pipe.proc.waitForAdd();
    added.push_back(pipe.proc.addInput(inputs[i].data(), setup.inputLength(i), i, false));
  }
  auto ended = pipe.proc.endInput();
  ASSERT_TRUE(readyWithin(ended, 60));
  ended.get();
  for (auto& future : added) future.get();
  Blocks expected = pipeline::referenceOutputs(setup, inputs);
  std::vector<uint8_t> out(blockSize);
  for (uint32_t j = 0; j < 3; j++) {
    EXPECT_TRUE(pipe.proc.getOutput(j, out.data()).get()) << j;
    EXPECT_TRUE(out == expected[j]) << j;
  }
}

// Threads of this process named `name`, as the system lists them.
size_t threadsNamed(const std::string& name) {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) count++;
  }
  closedir(tasks);
  return count;
}

// Inputs are packed on as many transfer threads as there are compute threads,
// at most four: a thread count set low keeps the back end to that many cores.
TEST(CpuBackendSetup, TransferThreadsFollowALowThreadCount) {
  struct Case {
    int threads;
    size_t transferThreads;
  };
  for (Case c : {Case{1, 1}, Case{2, 2}, Case{8, 4}}) {
    PipelineSetup setup = creationSetup(30, 4096, 3, c.threads);
    Blocks inputs = pipeline::randomBlocks(30, 4096, 10);
    pipeline::Pipeline pipe(setup);
    ASSERT_TRUE(pipe.start());
    expectMatchesReference(pipe, inputs);
    // A thread of the previous case may still be listed for a moment after
    // it was joined; a surplus thread of this one would stay.
    size_t listed = threadsNamed("gf_transfer");
    for (int wait = 0; wait < 100 && listed != c.transferThreads; wait++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      listed = threadsNamed("gf_transfer");
    }
    EXPECT_EQ(listed, c.transferThreads) << c.threads << " threads";
  }
}

TEST(CpuBackendFaults, DestructionWithWorkInFlightJoinsFirst) {
  Blocks inputs = pipeline::randomBlocks(26, 64000, 5);
  std::vector<std::future<void>> added;
  {
    PAR2ProcCPU cpu;
    cpu.setNumThreads(4);
    PAR2Proc proc;
    ASSERT_TRUE(proc.init(64000, {{&cpu, 0, 64000}}));
    ASSERT_TRUE(cpu.init(GF16_AUTO, 0, 0));
    std::vector<uint16_t> exponents = pipeline::consecutiveExponents(20, 0);
    ASSERT_TRUE(proc.setRecoverySlices(20, exponents.data()));
    proc.beginPass();
    for (uint16_t i = 0; i < 26; i++) {
      proc.waitForAdd();
      added.push_back(proc.addInput(inputs[i].data(), inputs[i].size(), i, true));
    }
    // Gone while areas are still being computed.
  }
  for (auto& future : added) {
    ASSERT_TRUE(readyWithin(future, 0));
    future.get();
  }
}

TEST(CpuBackendSetup, DeinitStopsTheWorkersAndAllowsANewInit) {
  PipelineSetup setup = creationSetup(15, 3000, 3, 4);
  Blocks inputs = pipeline::randomBlocks(15, 3000, 8);
  pipeline::Pipeline pipe(setup);
  ASSERT_TRUE(pipe.start());
  expectMatchesReference(pipe, inputs);
  pipe.proc.deinit();
  auto& cpu = *pipe.cpus[0];
  EXPECT_TRUE((cpu.runningWorkers() == 0));
  EXPECT_EQ(cpu.methodInfo(), nullptr);
  EXPECT_EQ(cpu.processingMemory(), nullptr);
  ASSERT_TRUE(cpu.init(GF16_AUTO, 0, 0));
  EXPECT_EQ(cpu.runningWorkers(), 4u);
  ASSERT_TRUE(pipe.proc.setRecoverySlices(3, pipe.setup.exponents.data()));
  expectMatchesReference(pipe, inputs);
}

class CorruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs = pipeline::randomBlocks(5, 4096, 6);
    cpu.setNumThreads(2);
    ASSERT_TRUE(proc.init(4096, {{&cpu, 0, 4096}}));
    ASSERT_TRUE(cpu.init(GF16_AUTO, 0, 0));
    exponents = pipeline::consecutiveExponents(3, 1);
    ASSERT_TRUE(proc.setRecoverySlices(3, exponents.data()));
    proc.beginPass();
  }
  void addAll() {
    std::vector<std::future<void>> added;
    for (uint16_t i = 0; i < inputs.size(); i++) {
      proc.waitForAdd();
      added.push_back(proc.addInput(inputs[i].data(), inputs[i].size(), i, false));
    }
    for (auto& future : added) future.get();  // packed, but the area waits for more inputs
  }
  std::vector<bool> verdicts() {
    std::vector<bool> result;
    std::vector<uint8_t> out(4096);
    for (uint32_t j = 0; j < 3; j++) result.push_back(proc.getOutput(j, out.data()).get());
    return result;
  }
  Blocks inputs;
  std::vector<uint16_t> exponents;
  PAR2ProcCPU cpu;
  PAR2Proc proc;
};

TEST_F(CorruptionTest, UntouchedOutputsCheck) {
  addAll();
  proc.endInput().get();
  EXPECT_EQ(verdicts(), std::vector<bool>(3, true));
}

TEST_F(CorruptionTest, CorruptedStagingFailsTheOutputs) {
  addAll();
  static_cast<uint8_t*>(cpu.stagingMemory(0))[100] ^= 0x10;  // after packing, before computing
  proc.endInput().get();
  EXPECT_EQ(verdicts(), std::vector<bool>(3, false));
}

TEST_F(CorruptionTest, CorruptedOutputFailsOnlyThatOutput) {
  addAll();
  proc.endInput().get();
  static_cast<uint8_t*>(cpu.processingMemory())[6] ^= 0x01;  // output 0's first block
  EXPECT_EQ(verdicts(), std::vector<bool>({false, true, true}));
}

}  // namespace
