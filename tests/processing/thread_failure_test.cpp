// When no thread can be started, the controller and the CPU back end say so
// once and do the work on the calling thread: the results stay right and
// nothing crashes. Thread creation is made to fail by standing in for
// pthread_create in this executable (the standard library's threads and
// asynchronous tasks are made through it).
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>

#include "pipeline_harness.h"

namespace {
std::atomic<bool> failThreadCreation{false};
std::atomic<int> refusedStarts{0};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  typedef int (*RealCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static RealCreate real = reinterpret_cast<RealCreate>(dlsym(RTLD_NEXT, "pthread_create"));
  if (failThreadCreation.load()) {
    refusedStarts++;
    return EAGAIN;
  }
  return real(thread, attr, start, arg);
}

namespace {

struct FailingThreads {
  FailingThreads() { failThreadCreation = true; }
  ~FailingThreads() { failThreadCreation = false; }
};

// Runs the pipeline and returns what it reported on its message stream.
std::string runAndCompare(const pipeline::PipelineSetup& setup) {
  pipeline::Blocks inputs = pipeline::randomBlocks(setup.inputCount, setup.blockSize, 11);
  pipeline::Pipeline pipe(setup);
  EXPECT_TRUE(pipe.start());
  pipeline::Blocks actual;
  EXPECT_TRUE(pipe.run(inputs, actual));
  EXPECT_EQ(pipeline::firstMismatch(actual, pipeline::referenceOutputs(setup, inputs)), -1);
  return pipe.messages.str();
}

TEST(ProcessingWithoutThreads, IsReportedOnceAndStillComputesTheRightOutputs) {
  pipeline::PipelineSetup setup;
  setup.inputCount = 30;
  setup.blockSize = 3000;
  setup.chunkSize = 1200;
  setup.threads = 4;
  setup.backends = 2;  // the controller joins two back ends' futures
  setup.exponents = pipeline::consecutiveExponents(5, 0);

  testing::internal::CaptureStderr();
  std::string errors;
  {
    FailingThreads failing;
    errors = runAndCompare(setup);
  }
  // The message goes to the stream the engine gave, never to the console.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_GT(refusedStarts.load(), 0);
  // One line per back end at most, however many starts were refused.
  size_t lines = std::count(errors.begin(), errors.end(), '\n');
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 3u);
  EXPECT_NE(errors.find("Could not start a processing thread"), std::string::npos) << errors;
}

TEST(ProcessingWithoutThreads, ThreadsThatFailLaterAreCoveredToo) {
  // The transfer thread starts; the workers and the joining tasks cannot.
  pipeline::PipelineSetup setup;
  setup.inputCount = 14;
  setup.blockSize = 2048;
  setup.threads = 3;
  setup.coefficients = pipeline::randomCoefficients(4, 14, 5);
  pipeline::Blocks inputs = pipeline::randomBlocks(14, 2048, 12);
  pipeline::Pipeline pipe(setup);
  ASSERT_TRUE(pipe.start());
  testing::internal::CaptureStderr();
  pipeline::Blocks actual;
  {
    std::vector<uint8_t> first(inputs[0]);
    pipe.proc.beginPass();
    pipe.proc.setCurrentSliceSize(2048);
    std::vector<uint16_t> column(4);
    for (uint32_t j = 0; j < 4; j++) column[j] = setup.coefficients[j][0];
    pipe.proc.addInput(first.data(), first.size(), column.data(), false).get();  // starts gf_transfer
    FailingThreads failing;
    pipe.proc.endInput().get();
    EXPECT_TRUE(pipe.run(inputs, actual));
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(pipeline::firstMismatch(actual, pipeline::referenceOutputs(setup, inputs)), -1);
}

}  // namespace
