// An allocation that fails after the repair moved a damaged file aside and
// created the missing one (here the block buffer of the rebuild) undoes the
// repair: the damaged original is back under its name, nothing the repair
// created is left, and the run ends with OutOfMemory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <sstream>
#include <string>

#include "engines/create/par2creator.h"
#include "engines/par2/riv2evederer.h"
#include "support/random_bytes.h"
#include "support/refusable_allocation.h"
#include "support/temp_dir.h"

namespace {
constexpr uint64_t kBlockSize = 194444;
// The rebuild's block buffer holds eight pass buffers of one block each (a
// block this small gets the most).
constexpr size_t kFailingSize = 8 * kBlockSize;
std::atomic<bool> armed{false};
}  // namespace

bool RefuseAllocation(size_t size) {
  return armed.load() && size == kFailingSize;
}
// The library's temporary buffers come from the nothrow forms, which never
// fail here.
bool RefuseNothrowAllocation(size_t) {
  return false;
}

namespace {

using par2test::RandomBytes;

TEST(RepairOutOfMemory, AFailedAllocationDuringTheRebuildUndoesTheRepair) {
  par2test::TempDir dir;
  const std::string original = RandomBytes(2 * kBlockSize + 100, 3);
  dir.WriteFile("a.bin", original);
  dir.WriteFile("sub/b.bin", RandomBytes(kBlockSize, 4));
  {
    std::ostringstream out, err;
    Par2Creator creator(out, err, NoiseLevel::Quiet);
    ASSERT_EQ(creator.Process(128u << 20, dir.path() + "/", 1, 1, dir / "set", {dir / "a.bin", dir / "sub/b.bin"},
                              kBlockSize, 0, Scheme::Doubling, 0, 3),
              ResultCode::Ok)
        << err.str();
  }
  std::string damaged = original;
  damaged[10] ^= 0x55;
  dir.WriteFile("a.bin", damaged);
  std::filesystem::remove_all(dir / "sub");

  std::ostringstream out, err;
  ResultCode result;
  {
    Riv2Evederer repairer(out, err, NoiseLevel::Normal);
    armed = true;
    result = repairer.Process(128u << 20, dir.path() + "/", 1, 1, dir / "set.par2", {}, true, false, false, 0);
    armed = false;
  }
  EXPECT_EQ(result, ResultCode::OutOfMemory);
  EXPECT_NE(err.str().find("Out of memory."), std::string::npos) << err.str();
  // The failure came after the files were prepared.
  EXPECT_NE(out.str().find("Computing Reed Solomon matrix."), std::string::npos) << out.str();
  EXPECT_EQ(par2test::ReadFile(dir / "a.bin"), damaged);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.bin.1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "sub"));
}

}  // namespace
