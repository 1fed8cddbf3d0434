// The verification report and its outcome, with the engines run in this
// process on a small set: a complete copy found under another name counts
// as misnamed, not as ok, so verify asks for a repair and repair only renames
// it into place; and the counts of available, missing and recovery blocks
// decide between possible and impossible at the exact boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engines/entry.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace {

using par2test::ReadFile;
using par2test::TempDir;

// Builds a set of nine data blocks in a temporary folder, disturbs it, and runs first a verify and
// then a repair over the same folder. SmallSet owns the folder and the original bytes, and its
// MakeSet has to run before the other helpers are of use. Two parameterised fixtures build on it,
// one for renamed files and one for block counts. Both judge by the engine's result, where 0 means
// done, 1 repair possible and 2 repair impossible, by the report lines, and by the files left in
// the folder.
constexpr uint64_t kBlockSize = 1024;

using par2test::RandomBytes;

// Output lines without the progress fragments that end in a carriage return.
std::vector<std::string> ResultLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t cr = line.rfind('\r');
    // Keeps what a terminal would show last: "10%\r20%\rRepair complete." becomes "Repair
    // complete.". A line that ends in a carriage return becomes empty and is dropped below.
    if (cr != std::string::npos) line = line.substr(cr + 1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The whole line has to match, unlike the absent texts of ExpectReport, which are prefixes.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

// Each expected line appears, in this order; no line begins with one of the
// absent prefixes.
void ExpectReport(const std::string& out, const std::vector<std::string>& expected,
                  const std::vector<std::string>& absent) {
  const std::vector<std::string> lines = ResultLines(out);
  size_t from = 0;
  for (const std::string& line : expected) {
    size_t at = from;
    while (at < lines.size() && lines[at] != line) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << line << "\n" << out;
    // The search goes on behind the match, so other lines may lie between expected ones, and a
    // line listed twice must appear twice.
    from = at + 1;
  }
  for (const std::string& prefix : absent) {
    // rfind with position 0 can match only at the start of the line, so a result of 0 means the
    // line begins with the prefix.
    for (const std::string& line : lines) EXPECT_NE(line.rfind(prefix, 0), 0u) << line << "\n" << out;
  }
}

// Two data files, a.bin of six blocks (the last one short) and b.bin of
// three, and a set of them with the given number of recovery blocks.
class SmallSet {
 protected:
  void MakeSet(uint32_t recoveryblocks) {
    // 5 * 1024 + 300 bytes make six blocks, and b.bin adds three, which gives the nine in the
    // reports. The seeds differ so that the two files do not have the same contents.
    contents = {{"a.bin", RandomBytes(5 * kBlockSize + 300, 1)}, {"b.bin", RandomBytes(3 * kBlockSize, 2)}};
    std::vector<std::string> sources;
    for (const auto& file : contents) sources.push_back(dir.WriteFile(file.first, file.second));
    std::ostringstream out, err;
    RunSettings settings = Settings();
    settings.noiselevel = NoiseLevel::Quiet;
    // Given without an extension here, while RunEngine opens the result as set.par2.
    settings.parfilename = dir / "set";
    settings.files = sources;
    settings.blocksize = kBlockSize;
    settings.recoveryblockcount = recoveryblocks;
    ASSERT_EQ(voz2izired(out, err, settings), 0) << err.str();
  }

  // One thread each and 16 MiB in the set's folder.
  RunSettings Settings() const {
    RunSettings settings;
    settings.memorylimit = 16u << 20;
    settings.basepath = dir.path() + "/";
    settings.nthreads = 1;
    settings.filethreads = 1;
    return settings;
  }

  // Runs a verify, or a repair when asked, on the set. Extra files are named relative to the
  // folder. Error output is appended after all normal output, so ExpectReport cannot tell how the
  // two were interleaved.
  int RunEngine(bool repair, const std::vector<std::string>& extrafiles, std::string& out) {
    std::vector<std::string> extras;
    for (const std::string& name : extrafiles) extras.push_back(dir / name);
    std::ostringstream sout, serr;
    RunSettings settings = Settings();
    settings.parfilename = dir / "set.par2";
    settings.files = extras;
    settings.repair = repair;
    const int result = riv2eveder(sout, serr, settings);
    out = sout.str() + serr.str();
    return result;
  }

  // Compares by original name and content. A missing file reads as empty and so counts as a
  // difference too.
  void ExpectOriginals() {
    for (const auto& file : contents) EXPECT_EQ(ReadFile(dir / file.first), file.second) << file.first;
  }

  // Each test gets its own fixture object and with it a fresh folder, which is removed when the
  // fixture goes.
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> contents;
};

// One way of moving complete files to wrong names, with what the verify must and must not report
// about it.
struct MisnamedCase {
  const char* what;
  uint32_t recoveryblocks;
  // (from, to) renames applied in order after the set is made.
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::string> extrafiles;
  std::vector<std::string> expected;  // report lines of the verify, in order
  std::vector<std::string> absent;    // beginnings of lines the verify must not write
};

// The test framework finds this by argument type and prints the description instead of the raw
// bytes of the struct.
void PrintTo(const MisnamedCase& c, std::ostream* os) {
  *os << c.what;
}

// SmallSet is not a fixture by itself; TestWithParam supplies that part and the parameter.
class MisnamedOnly : public SmallSet, public ::testing::TestWithParam<MisnamedCase> {
 protected:
  void SetUp() override {
    MakeSet(GetParam().recoveryblocks);
    // The order matters for the exchange: a.bin has to move to tmp first, as renaming b.bin onto
    // it would replace it.
    for (const auto& rename : GetParam().renames) std::filesystem::rename(dir / rename.first, dir / rename.second);
  }
};

TEST_P(MisnamedOnly, VerifyAsksForRepairAndRepairOnlyRenames) {
  const MisnamedCase& c = GetParam();
  std::string out;
  // Result 1 although no data is lost, because a wrong name alone already calls for a repair.
  ASSERT_EQ(RunEngine(false, c.extrafiles, out), 1) << out;
  ExpectReport(out, c.expected, c.absent);

  ASSERT_EQ(RunEngine(true, c.extrafiles, out), 0) << out;
  // All blocks are at hand, so a repair that starts on the matrix is doing more than renaming.
  EXPECT_FALSE(HasLine(ResultLines(out), "Computing Reed Solomon matrix.")) << out;
  EXPECT_TRUE(HasLine(ResultLines(out), "Repair complete.")) << out;
  ExpectOriginals();
  // The extra file must have been moved into place, not copied.
  for (const std::string& name : c.extrafiles) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;

  // A second verify without the extra files shows that the set is now complete on its own.
  ASSERT_EQ(RunEngine(false, {}, out), 0) << out;
  EXPECT_TRUE(HasLine(ResultLines(out), "All files are correct, repair is not required.")) << out;
}

const std::string kAllBlocks = "You have 9 out of 9 data blocks available.";
const std::string kNoneUsed = "None of the recovery blocks will be used for the repair.";

// In the exchange both target names exist with wrong contents, yet neither counts as damaged or
// ok, since each file is a complete copy of the other. Without recovery blocks the report also
// leaves out the sentence about not using them.
INSTANTIATE_TEST_SUITE_P(
    Cases, MisnamedOnly,
    ::testing::Values(MisnamedCase{"renamed, given as an extra file",
                                   4,
                                   {{"a.bin", "a.moved"}},
                                   {"a.moved"},
                                   {"Repair is required.", "1 file(s) have the wrong name.", "1 file(s) are ok.",
                                    kAllBlocks, "You have 4 recovery blocks available.", "Repair is possible.",
                                    "You have an excess of 4 recovery blocks.", kNoneUsed},
                                   {"1 file(s) are missing.", "1 file(s) exist but are damaged."}},
                      MisnamedCase{"renamed, in a set without recovery blocks",
                                   0,
                                   {{"b.bin", "b.moved"}},
                                   {"b.moved"},
                                   {"Repair is required.", "1 file(s) have the wrong name.", "1 file(s) are ok.",
                                    kAllBlocks, "Repair is possible."},
                                   {"1 file(s) are missing.", kNoneUsed}},
                      MisnamedCase{"two files exchanged",
                                   2,
                                   {{"a.bin", "tmp"}, {"b.bin", "a.bin"}, {"tmp", "b.bin"}},
                                   {},
                                   {"Repair is required.", "2 file(s) have the wrong name.", kAllBlocks,
                                    "Repair is possible.", kNoneUsed},
                                   {"2 file(s) exist but are damaged.", "1 file(s) are ok.", "2 file(s) are ok."}}),
    [](const ::testing::TestParamInfo<MisnamedCase>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "two files exchanged" becomes
      // two_files_exchanged. The cast is needed because isalnum is undefined for negative char
      // values.
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// The first loses three of the nine blocks. The second loses none, but they can be found only in
// another file and at other offsets.
enum class Damage { DeleteB, ZeroBWithShiftedCopy };

// A kind of damage paired with a number of recovery blocks, and the outcome these two must lead
// to.
struct CountCase {
  const char* what;
  uint32_t recoveryblocks;
  Damage damage;
  int result;  // of verify, and of repair when that is 2
  std::vector<std::string> expected;
  std::vector<std::string> absent;
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.what;
}

class BlockCounts : public SmallSet, public ::testing::TestWithParam<CountCase> {};

TEST_P(BlockCounts, ReportAndOutcome) {
  const CountCase& c = GetParam();
  MakeSet(c.recoveryblocks);
  std::vector<std::string> extras;
  if (c.damage == Damage::DeleteB) {
    std::filesystem::remove(dir / "b.bin");
  } else {
    // b.bin's target exists but holds nothing of it; a copy shifted by one
    // byte (so not a complete copy) holds all its blocks.
    dir.WriteFile("b.bin", std::string(3 * kBlockSize, '\0'));
    // The leading byte puts the blocks at offsets 1, 1025 and 2049, so looking only at multiples
    // of the block size would not find them.
    dir.WriteFile("shifted.dat", "x" + contents[1].second);
    extras.push_back("shifted.dat");
  }
  // Taken after the damage but before the verify, so the later comparison covers changes by either
  // run.
  std::vector<std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    before.push_back(entry.path().filename().string() + ":" + ReadFile(entry.path().string()));
  }
  // Directory order is unspecified, so both snapshots are sorted before they are compared.
  std::sort(before.begin(), before.end());

  std::string out;
  ASSERT_EQ(RunEngine(false, extras, out), c.result) << out;
  ExpectReport(out, c.expected, c.absent);

  const int repaired = RunEngine(true, extras, out);
  // An impossible repair has to report 2 again and leave every file as it was. In the other cases
  // it must return 0 and bring back both originals.
  if (c.result == 2) {
    ASSERT_EQ(repaired, 2) << out;
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      after.push_back(entry.path().filename().string() + ":" + ReadFile(entry.path().string()));
    }
    std::sort(after.begin(), after.end());
    // Compared as a plain condition, which keeps the binary file contents out of the failure
    // message.
    EXPECT_TRUE(before == after) << "a repair that is not possible changed the directory";
  } else {
    ASSERT_EQ(repaired, 0) << out;
    ExpectOriginals();
  }
}

// Deleting b.bin leaves 6 of 9 blocks, so three are missing. Three recovery blocks are just
// enough, with no excess to report, and two are one short. In the last case nothing is missing, so
// a repair is possible with no recovery blocks at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockCounts,
    ::testing::Values(CountCase{"exactly as many recovery blocks as missing blocks",
                                3,
                                Damage::DeleteB,
                                1,
                                {"Repair is required.", "1 file(s) are missing.", "1 file(s) are ok.",
                                 "You have 6 out of 9 data blocks available.", "You have 3 recovery blocks available.",
                                 "Repair is possible.", "3 recovery blocks will be used to repair."},
                                {"You have an excess", "None of the recovery blocks", "Repair is not possible."}},
                      CountCase{"one recovery block short",
                                2,
                                Damage::DeleteB,
                                2,
                                {"Repair is required.", "1 file(s) are missing.",
                                 "You have 6 out of 9 data blocks available.", "You have 2 recovery blocks available.",
                                 "Repair is not possible.", "You need 1 more recovery blocks to be able to repair."},
                                {"Repair is possible."}},
                      CountCase{
                          "damaged file whose blocks all lie in another file",
                          0,
                          Damage::ZeroBWithShiftedCopy,
                          1,
                          {"Repair is required.", "1 file(s) exist but are damaged.", "1 file(s) are ok.",
                           "You have 9 out of 9 data blocks available.", "Repair is possible."},
                          {"You have 0 recovery", "None of the recovery blocks", "1 file(s) have the wrong name."}}),
    [](const ::testing::TestParamInfo<CountCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
