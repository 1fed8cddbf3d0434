// The verification report of a set whose only fault is misplaced names: a
// complete copy found under another name counts as misnamed, not as ok, so
// verify asks for a repair and repair renames it into place without
// rebuilding anything. Runs the engines in this process on a small set.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engines/entry.h"
#include "support/temp_dir.h"

namespace {

using par2test::ReadFile;
using par2test::TempDir;

constexpr uint64_t kBlockSize = 1024;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& byte : data) byte = static_cast<char>(generator());
  return data;
}

// Output lines without the progress fragments that end in a carriage return.
std::vector<std::string> ResultLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t cr = line.rfind('\r');
    if (cr != std::string::npos) line = line.substr(cr + 1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

struct MisnamedCase {
  const char* what;
  uint32_t recoveryblocks;
  // (from, to) renames applied in order after the set is made.
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::string> extrafiles;
  std::vector<std::string> expected;  // report lines of the verify, in order
  std::vector<std::string> absent;    // report lines the verify must not write
};

void PrintTo(const MisnamedCase& c, std::ostream* os) { *os << c.what; }

class MisnamedOnly : public ::testing::TestWithParam<MisnamedCase> {
 protected:
  void SetUp() override {
    contents = {{"a.bin", RandomBytes(5 * kBlockSize + 300, 1)}, {"b.bin", RandomBytes(3 * kBlockSize, 2)}};
    std::vector<std::string> sources;
    for (const auto& file : contents) sources.push_back(dir.WriteFile(file.first, file.second));
    std::ostringstream out, err;
    ASSERT_EQ(voz2izired(out, err, NoiseLevel::Quiet, 16u << 20, dir.path() + "/", 1, 1, dir / "set", sources,
                         kBlockSize, 0, Scheme::Doubling, 0, GetParam().recoveryblocks),
              0)
        << err.str();
    for (const auto& rename : GetParam().renames) std::filesystem::rename(dir / rename.first, dir / rename.second);
  }

  int Run(bool repair, std::string& out) {
    std::vector<std::string> extras;
    for (const std::string& name : GetParam().extrafiles) extras.push_back(dir / name);
    std::ostringstream sout, serr;
    const int result = riv2eveder(sout, serr, NoiseLevel::Normal, 16u << 20, dir.path() + "/", 1, 1,
                                  dir / "set.par2", extras, repair, false, false, 0);
    out = sout.str() + serr.str();
    return result;
  }

  TempDir dir;
  std::vector<std::pair<std::string, std::string>> contents;
};

TEST_P(MisnamedOnly, VerifyAsksForRepairAndRepairOnlyRenames) {
  const MisnamedCase& c = GetParam();
  std::string out;
  ASSERT_EQ(Run(false, out), 1) << out;
  const std::vector<std::string> lines = ResultLines(out);
  size_t from = 0;
  for (const std::string& line : c.expected) {
    size_t at = from;
    while (at < lines.size() && lines[at] != line) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << line << "\n" << out;
    from = at + 1;
  }
  for (const std::string& line : c.absent) EXPECT_FALSE(HasLine(lines, line)) << line << "\n" << out;

  ASSERT_EQ(Run(true, out), 0) << out;
  EXPECT_FALSE(HasLine(ResultLines(out), "Computing Reed Solomon matrix.")) << out;
  EXPECT_TRUE(HasLine(ResultLines(out), "Repair complete.")) << out;
  for (const auto& file : contents) EXPECT_EQ(ReadFile(dir / file.first), file.second) << file.first;
  for (const std::string& name : c.extrafiles) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;

  ASSERT_EQ(Run(false, out), 0) << out;
  EXPECT_TRUE(HasLine(ResultLines(out), "All files are correct, repair is not required.")) << out;
}

const std::string kAllBlocks = "You have 9 out of 9 data blocks available.";
const std::string kNoneUsed = "None of the recovery blocks will be used for the repair.";

INSTANTIATE_TEST_SUITE_P(
    Cases, MisnamedOnly,
    ::testing::Values(
        MisnamedCase{"renamed, given as an extra file",
                     4,
                     {{"a.bin", "a.moved"}},
                     {"a.moved"},
                     {"Repair is required.", "1 file(s) have the wrong name.", "1 file(s) are ok.", kAllBlocks,
                      "You have 4 recovery blocks available.", "Repair is possible.",
                      "You have an excess of 4 recovery blocks.", kNoneUsed},
                     {"1 file(s) are missing.", "1 file(s) exist but are damaged."}},
        MisnamedCase{"renamed, in a set without recovery blocks",
                     0,
                     {{"b.bin", "b.moved"}},
                     {"b.moved"},
                     {"Repair is required.", "1 file(s) have the wrong name.", "1 file(s) are ok.", kAllBlocks,
                      "Repair is possible."},
                     {"1 file(s) are missing.", kNoneUsed}},
        MisnamedCase{"two files exchanged",
                     2,
                     {{"a.bin", "tmp"}, {"b.bin", "a.bin"}, {"tmp", "b.bin"}},
                     {},
                     {"Repair is required.", "2 file(s) have the wrong name.", kAllBlocks, "Repair is possible.",
                      kNoneUsed},
                     {"2 file(s) exist but are damaged.", "1 file(s) are ok.", "2 file(s) are ok."}}),
    [](const ::testing::TestParamInfo<MisnamedCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
