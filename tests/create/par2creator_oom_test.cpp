// An allocation that fails inside a file task ends the run with OutOfMemory
// and a message instead of terminating the process or passing for another
// failure: the read buffer of one source file while it is opened, and the
// back end's request for the last block of a file that a file thread reads
// in the hashing pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engines/create/par2creator.h"
#include "processing/controller.h"
#include "processing/controller_cpu.h"
#include "support/random_bytes.h"
#include "support/refusable_allocation.h"
#include "support/temp_dir.h"

namespace {
// Requests of exactly this many bytes fail while armed.
constexpr size_t kFailingSize = 777777;
std::atomic<bool> armed{false};

// The back end's refusal: once the main thread has asked for the block
// buffer of the pass (passBufferBytes), the requestCount-th request of
// requestBytes on each other thread fails.
struct BackEndRefusal {
  std::atomic<size_t> passBufferBytes{0};
  std::atomic<size_t> requestBytes{0};
  uint32_t requestCount = 0;
  std::thread::id mainThread;
  std::atomic<bool> passStarted{false};
  std::atomic<uint32_t> refused{0};
} backend;
thread_local uint32_t requestsOnThisThread = 0;

// The size of the first request the back end makes when it takes an input
// (its record of the input for a transfer thread), seen on this thread.
thread_local bool recordingFirstRequest = false;
thread_local size_t firstRequest = 0;

bool RefuseBackEndRequest(size_t size) {
  if (recordingFirstRequest && firstRequest == 0) firstRequest = size;
  if (backend.passBufferBytes == 0) return false;
  if (std::this_thread::get_id() == backend.mainThread) {
    if (size == backend.passBufferBytes) backend.passStarted = true;
    return false;
  }
  if (!backend.passStarted || size != backend.requestBytes) return false;
  if (++requestsOnThisThread != backend.requestCount) return false;
  ++backend.refused;
  return true;
}
}  // namespace

bool RefuseAllocation(size_t size) {
  return (armed.load() && size == kFailingSize) || RefuseBackEndRequest(size);
}
// The standard nothrow forms go through the throwing one.
bool RefuseNothrowAllocation(size_t size) {
  return RefuseAllocation(size);
}

namespace {

TEST(CreatorOutOfMemory, AFailedAllocationInAFileTaskEndsTheRun) {
  par2test::TempDir dir;
  std::mt19937 generator(9);
  std::string data(kFailingSize, '\0');  // its whole-file read buffer is the failing size
  for (char& byte : data) byte = static_cast<char>(generator());
  dir.WriteFile("big", data);
  dir.WriteFile("small1", "some bytes");
  dir.WriteFile("small2", "other bytes");

  for (uint32_t filethreads : {1u, 2u, 3u}) {
    SCOPED_TRACE(filethreads);
    std::ostringstream out, err;
    ResultCode result;
    {
      Par2Creator creator(out, err, NoiseLevel::Quiet);
      armed = true;
      // No recovery blocks: every file is read whole when it is opened.
      result = creator.Process(128u << 20, dir.path() + "/", 1, filethreads, dir / "set",
                               {dir / "small1", dir / "big", dir / "small2"}, 1048576, 0, Scheme::Doubling, 0, 0);
      armed = false;
    }
    EXPECT_EQ(result, ResultCode::OutOfMemory);
    EXPECT_NE(err.str().find("Out of memory while opening big."), std::string::npos) << err.str();
    EXPECT_EQ(out.str().find("Done"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "set.par2"));
  }
}

size_t BackEndInputRequestBytes() {
  constexpr uint64_t kSlice = 4096;
  PAR2ProcCPU cpu;
  PAR2Proc proc;
  const uint16_t exponent = 0;
  std::vector<uint8_t> data(kSlice, 1);
  if (!proc.init(kSlice, {{&cpu, 0, kSlice}}) || !cpu.init() || !proc.setRecoverySlices(1, &exponent)) return 0;
  proc.setCurrentSliceSize(kSlice);
  proc.beginPass();
  proc.waitForAdd();
  recordingFirstRequest = true;
  std::future<void> taken = cpu.addInput(data.data(), kSlice, uint16_t(0), false);
  recordingFirstRequest = false;
  taken.get();
  proc.endInput().get();
  return firstRequest;
}

// Two files of two blocks, read on two file threads: the failure of the last
// block's input is only seen when the thread collects the verdicts of the
// blocks still in flight after its loop. Missed, the pass would end as an
// internal checksum failure of an input-less output instead.
TEST(CreatorOutOfMemory, ARefusedInputAtTheLastBlockOfAFileEndsTheRun) {
  constexpr uint64_t kBlockSize = 5000;
  par2test::TempDir dir;
  dir.WriteFile("a", par2test::RandomBytes(2 * kBlockSize - 300, 21));
  dir.WriteFile("b", par2test::RandomBytes(2 * kBlockSize - 700, 22));

  backend.requestBytes = BackEndInputRequestBytes();
  ASSERT_NE(backend.requestBytes, 0u);
  backend.requestCount = 2;
  backend.mainThread = std::this_thread::get_id();
  std::ostringstream out, err;
  ResultCode result;
  {
    Par2Creator creator(out, err, NoiseLevel::Silent);
    // Four read buffers of a block each hold the pass.
    backend.passBufferBytes = 4 * kBlockSize;
    result = creator.Process(128u << 20, dir.path() + "/", 1, 2, dir / "set", {dir / "a", dir / "b"}, kBlockSize, 0,
                             Scheme::Doubling, 0, 2);
    backend.passBufferBytes = 0;
  }
  EXPECT_GE(backend.refused.load(), 1u);
  EXPECT_EQ(result, ResultCode::OutOfMemory);
  EXPECT_EQ(err.str(), "Out of memory.\n");
  // No recovery file is left: only the two source files.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
