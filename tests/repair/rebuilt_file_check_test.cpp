// The check of the files a repair rebuilt: a file whose bytes are not the
// source file's (here changed by the test hook on their way to the file)
// fails the repair, and the check ends with the same result and prints the
// same lines as the full scan of the files, whether the files are complete
// or not, in one pass or several.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engines/create/par2creator.h"
#include "engines/par2/riv2evederer.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace {

constexpr uint64_t kBlockSize = 4096;

using par2test::RandomBytes;

// Three files: several blocks with a short last one, one short block, an
// exact multiple of the block size.
struct SourceFile {
  const char* name;
  size_t size;
};
const SourceFile kFiles[] = {{"a.bin", 5 * kBlockSize + 1000}, {"b.bin", 700}, {"sub/c.bin", 3 * kBlockSize}};

struct Damage {
  const char* name;
  const char* file;  // the rebuilt file the hook changes, or none
  uint64_t offset;
  ResultCode expected;
};

// a.bin is damaged in its second block (rebuilt; the others are copied),
// b.bin deleted, c.bin damaged in its first block.
const Damage kCases[] = {
    {"untouched", nullptr, 0, ResultCode::Ok},
    {"a_copied_block", "a.bin", 3 * kBlockSize + 17, ResultCode::RepairUnsuccessful},
    {"a_rebuilt_block", "a.bin", kBlockSize + 5, ResultCode::RepairUnsuccessful},
    {"the_short_last_block", "a.bin", 5 * kBlockSize + 999, ResultCode::RepairUnsuccessful},
    {"a_file_of_one_short_block", "b.bin", 0, ResultCode::RepairUnsuccessful},
    {"the_last_byte_of_an_exact_multiple", "sub/c.bin", 3 * kBlockSize - 1, ResultCode::RepairUnsuccessful},
};

void PrintTo(const Damage& damage, std::ostream* os) {
  *os << damage.name;
}

struct Outcome {
  ResultCode result;
  std::string out;
  std::string err;
};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Outcome RepairWithHook(const Damage& damage, NoiseLevel noise, uint64_t memorylimit, bool fullscan) {
  par2test::TempDir dir;
  std::vector<std::string> names;
  for (unsigned i = 0; i < 3; ++i) {
    dir.WriteFile(kFiles[i].name, RandomBytes(kFiles[i].size, i + 1));
    names.push_back(dir / kFiles[i].name);
  }
  {
    std::ostringstream out, err;
    Par2Creator creator(out, err, NoiseLevel::Quiet);
    EXPECT_EQ(
        creator.Process(128u << 20, dir.path() + "/", 1, 1, dir / "set", names, kBlockSize, 0, Scheme::Doubling, 0, 8),
        ResultCode::Ok)
        << err.str();
  }
  std::string a = par2test::ReadFile(dir / "a.bin");
  a[kBlockSize + 5] ^= 0x21;
  dir.WriteFile("a.bin", a);
  std::filesystem::remove(dir / "b.bin");
  std::string c = par2test::ReadFile(dir / "sub/c.bin");
  c[10] ^= 0x42;
  dir.WriteFile("sub/c.bin", c);

  const std::string target = damage.file ? dir / damage.file : std::string();
  Riv2Evederer::SetRebuiltFileHook([&](const std::string& name, uint64_t offset, uint8_t* data, uint64_t length) {
    if (name != target || damage.offset < offset || damage.offset - offset >= length) return;
    data[damage.offset - offset] ^= 0x80;
  });
  Riv2Evederer::ForceFullScanOfRebuiltFiles(fullscan);

  Outcome outcome;
  std::ostringstream out, err;
  {
    Riv2Evederer repairer(out, err, noise);
    outcome.result = repairer.Process(memorylimit, dir.path() + "/", 2, 1, dir / "set.par2", {}, true, false, false, 0);
  }
  Riv2Evederer::SetRebuiltFileHook(nullptr);
  Riv2Evederer::ForceFullScanOfRebuiltFiles(false);
  outcome.out = out.str();
  outcome.err = err.str();
  ReplaceAll(outcome.out, dir.path(), "<dir>");
  ReplaceAll(outcome.err, dir.path(), "<dir>");

  if (outcome.result == ResultCode::Ok) {
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_EQ(par2test::ReadFile(dir / kFiles[i].name), RandomBytes(kFiles[i].size, i + 1));
  }
  return outcome;
}

class RebuiltFileCheck : public ::testing::TestWithParam<Damage> {};

TEST_P(RebuiltFileCheck, ResultAndLinesAreThoseOfTheFullScan) {
  const Damage& damage = GetParam();
  // One pass, and passes of 1000 bytes for the three rebuilt blocks.
  for (uint64_t memorylimit : {uint64_t(128) << 20, uint64_t(3000)})
    for (NoiseLevel noise : {NoiseLevel::Quiet, NoiseLevel::Normal, NoiseLevel::Debug}) {
      SCOPED_TRACE("memory limit " + std::to_string(memorylimit) + ", noise " + std::to_string(int(noise)));
      const Outcome quick = RepairWithHook(damage, noise, memorylimit, false);
      const Outcome full = RepairWithHook(damage, noise, memorylimit, true);
      EXPECT_EQ(quick.result, damage.expected);
      EXPECT_EQ(full.result, damage.expected);
      EXPECT_EQ(quick.out, full.out);
      EXPECT_EQ(quick.err, full.err);
      if (damage.expected != ResultCode::Ok) {
        EXPECT_NE(quick.err.find("Repair Failed."), std::string::npos) << quick.err;
      } else if (noise == NoiseLevel::Normal) {
        EXPECT_NE(quick.out.find("Target: \"a.bin\" - found."), std::string::npos) << quick.out;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RebuiltFileCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
