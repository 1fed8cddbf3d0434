// The undo of a repair whose rebuilt files did not all verify keeps what
// verified complete in place, and with it the backup of the file it
// replaced. A file that no longer stands under its name when the repair
// decides (removed, or its name made a link to other data, between the
// verification and the undo) is no longer in place: its backup must return
// under its name.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engines/create/par2creator.h"
#include "engines/par2/riv2evederer.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using par2test::RandomBytes;
using par2test::ReadFile;

constexpr uint64_t kBlockSize = 4096;

struct Change {
  const char* name;
  bool copyelsewhere;  // a.bin's complete copy is given, and renamed into place
  void (*between)(const par2test::TempDir& dir);
};

// a.bin is damaged and b.bin missing; the change strikes a.bin once both
// were verified again.
const Change kChanges[] = {
    {"rebuilt_file_removed", false, [](const par2test::TempDir& dir) { fs::remove(dir / "a.bin"); }},
    {"copy_renamed_into_place_made_a_link", true,
     [](const par2test::TempDir& dir) {
       fs::remove(dir / "a.bin");
       fs::create_symlink("b.bin", dir / "a.bin");
     }},
};

void PrintTo(const Change& change, std::ostream* os) {
  *os << change.name;
}

class RollbackInPlace : public ::testing::TestWithParam<Change> {};

TEST_P(RollbackInPlace, AFileNoLongerInPlaceGetsItsBackupBack) {
  const Change& change = GetParam();
  par2test::TempDir dir;
  const std::string a = RandomBytes(5 * kBlockSize + 300, 1);
  const std::string b = RandomBytes(3 * kBlockSize, 2);
  dir.WriteFile("a.bin", a);
  dir.WriteFile("b.bin", b);
  {
    std::ostringstream out, err;
    Par2Creator creator(out, err, NoiseLevel::Quiet);
    ASSERT_EQ(creator.Process(128u << 20, dir.path() + "/", 1, 1, dir / "set", {dir / "a.bin", dir / "b.bin"},
                              kBlockSize, 0, Scheme::Doubling, 0, 8),
              ResultCode::Ok)
        << err.str();
  }
  std::string damaged = a;
  damaged[kBlockSize + 9] ^= 0x40;
  dir.WriteFile("a.bin", damaged);
  fs::remove(dir / "b.bin");
  std::vector<std::string> extra;
  if (change.copyelsewhere) {
    dir.WriteFile("copy.bin", a);
    extra.push_back(dir / "copy.bin");
  }

  Riv2Evederer::SetRepairedFilesVerifiedHook([&] { change.between(dir); });
  std::ostringstream out, err;
  ResultCode result;
  {
    Riv2Evederer repairer(out, err, NoiseLevel::Quiet);
    result = repairer.Process(128u << 20, dir.path() + "/", 2, 1, dir / "set.par2", extra, true, false, false, 0);
  }
  Riv2Evederer::SetRepairedFilesVerifiedHook(nullptr);

  EXPECT_EQ(result, ResultCode::RepairUnsuccessful) << out.str() << err.str();
  ASSERT_FALSE(fs::is_symlink(dir / "a.bin")) << out.str() << err.str();
  ASSERT_TRUE(fs::is_regular_file(dir / "a.bin")) << out.str() << err.str();
  EXPECT_EQ(ReadFile(dir / "a.bin"), damaged);
  EXPECT_FALSE(fs::exists(dir / "a.bin.1"));
  // b.bin verified complete and stays.
  EXPECT_EQ(ReadFile(dir / "b.bin"), b);
}

INSTANTIATE_TEST_SUITE_P(Changes, RollbackInPlace, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace
