// An allocation that fails inside a file task (here the read buffer of one
// source file) ends the run with OutOfMemory and a message instead of
// terminating the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <sstream>
#include <string>

#include "engines/par2creator.h"
#include "support/refusable_allocation.h"
#include "support/temp_dir.h"

namespace {
// Requests of exactly this many bytes fail while armed.
constexpr size_t kFailingSize = 777777;
std::atomic<bool> armed{false};
}  // namespace

bool RefuseAllocation(size_t size) {
  return armed.load() && size == kFailingSize;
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

}  // namespace
