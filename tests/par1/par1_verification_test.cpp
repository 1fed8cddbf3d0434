// The PAR 1.0 verification report and its outcome, with the repairer run in
// this process: misnamed copies need no recovery volume and are renamed back,
// the count of volumes against the files to rebuild decides at the exact
// boundary, and a file holding another file's contents under its name is
// both a damaged file and a misnamed copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engines/entry.h"
#include "par1_set_writer.h"
#include "support/temp_dir.h"

namespace {

using par2test::ReadFile;
using par2test::TempDir;
using namespace par1test;

// Each case describes a damaged PAR 1.0 set and the report it must produce. The fixture writes an
// intact set into its temporary directory, applies the damage, then calls par1repair to verify, to
// repair and, after a successful repair, to verify again. Verification comes first because its
// result decides what the repair must do: rebuild and rename everything, or leave the directory
// untouched. Both modes run through one helper, so they see the same settings and extra files.
struct ReportCase {
  const char* what;
  size_t volumes;  // volumes 1 .. volumes are written
  std::function<void(const TempDir&, const std::vector<DataFile>&)> damage;
  std::vector<std::string> extrafiles;
  int result;  // of verify; a repair that is possible then gives 0, else the same
  std::vector<std::string> expected;
  std::vector<std::string> absent;  // beginnings of lines that must not appear
  bool rebuilds;
};

// GoogleTest finds this by argument-dependent lookup and prints the description for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.what;
}

// A snapshot of names and contents, so that a renamed, changed, added or deleted file makes two
// listings differ.
std::vector<std::string> Listing(const TempDir& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    entries.push_back(entry.path().filename().string() + ":" + ReadFile(entry.path().string()));
  }
  // Directory iteration has no specified order; unsorted, two listings of the same directory could
  // compare unequal.
  std::sort(entries.begin(), entries.end());
  return entries;
}

class Par1Report : public ::testing::TestWithParam<ReportCase> {
 protected:
  // Overwrites text with the standard output followed by the error output, so the order between
  // lines of the two streams is lost.
  int RunRepairer(bool repair, std::string& text) {
    std::vector<std::string> extras;
    // Cases hold bare names because the temporary directory exists only once the test runs.
    for (const std::string& name : GetParam().extrafiles) extras.push_back(dir / name);
    std::ostringstream out, err;
    RunSettings settings;
    settings.memorylimit = 16u << 20;
    settings.nthreads = 1;
    settings.parfilename = dir / "set.par";
    settings.files = extras;
    settings.repair = repair;
    const int result = par1repair(out, err, settings);
    text = out.str() + err.str();
    return result;
  }

  // GoogleTest builds a new fixture for each case, so no case sees the files of another.
  TempDir dir;
};

TEST_P(Par1Report, ReportAndOutcome) {
  const ReportCase& c = GetParam();
  const std::vector<DataFile> files = {
      {"a.dat", RandomBytes(700, 1)}, {"b.dat", RandomBytes(1000, 2)}, {"c.dat", RandomBytes(333, 3)}};
  for (const DataFile& file : files) dir.WriteFile(file.name, file.data);
  dir.WriteFile("set.par", Par1File(files, 0));
  // The name has room for one digit, which is enough for volume counts up to 9.
  for (size_t v = 1; v <= c.volumes; ++v) dir.WriteFile("set.p0" + std::to_string(v), Par1File(files, v));
  c.damage(dir, files);
  // Taken after the damage, so it is the state an impossible repair must preserve.
  const std::vector<std::string> before = Listing(dir);

  std::string text;
  ASSERT_EQ(RunRepairer(false, text), c.result) << text;
  std::istringstream in(text);
  std::vector<std::string> lines;
  // Keeps what follows the last carriage return, dropping progress text; without one, npos + 1
  // wraps to 0 and the whole line stays.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.rfind('\r') + 1));
  // The expected lines must appear in this order, but others may stand between them. Each search
  // resumes after the previous match, so a line listed twice would have to be printed twice.
  size_t from = 0;
  for (const std::string& line : c.expected) {
    size_t at = from;
    while (at < lines.size() && lines[at] != line) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << line << "\n" << text;
    from = at + 1;
  }
  for (const std::string& prefix : c.absent) {
    // rfind from position 0 can match only at the start, so it returns 0 exactly when the line
    // begins with the prefix.
    for (const std::string& line : lines) EXPECT_NE(line.rfind(prefix, 0), 0u) << line << "\n" << text;
  }

  const int repaired = RunRepairer(true, text);
  // Result 1 means damaged but repairable; with any other result the repair must return what
  // verification did.
  if (c.result != 1) {
    ASSERT_EQ(repaired, c.result) << text;
    EXPECT_TRUE(Listing(dir) == before) << "a repair that is not possible changed the directory";
    return;
  }
  ASSERT_EQ(repaired, 0) << text;
  // The matrix line tells a real rebuild from a repair that only renames files.
  EXPECT_EQ(HasLine(text, "Computing Reed Solomon matrix."), c.rebuilds) << text;
  for (const DataFile& file : files) EXPECT_EQ(ReadFile(dir / file.name), file.data) << file.name;
  // A misnamed copy must be moved back to its protected name, not copied, so its old name is gone.
  for (const std::string& name : c.extrafiles) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  ASSERT_EQ(RunRepairer(false, text), 0) << text;
}

// Leaves the contents of c.dat intact under another name, so a rename is enough and no volume is
// used.
void RenameCToX(const TempDir& dir, const std::vector<DataFile>&) {
  std::filesystem::rename(dir / "c.dat", dir / "x.dat");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Par1Report,
    ::testing::Values(
        ReportCase{"misnamed copy only",
                   1,
                   RenameCToX,
                   {"x.dat"},
                   1,
                   {"Target: \"c.dat\" - missing.", "Repair is required.", "1 file(s) have the wrong name.",
                    "2 file(s) are ok.", "Repair is possible.", "You have an excess of 1 recovery files.",
                    "None of the recovery files will be used for the repair."},
                   {"1 file(s) are missing."},
                   false},
        ReportCase{"misnamed copy only, no volumes",
                   0,
                   RenameCToX,
                   {"x.dat"},
                   1,
                   {"Repair is required.", "1 file(s) have the wrong name.", "Repair is possible."},
                   {"None of the recovery files", "You have an excess"},
                   false},
        ReportCase{"exactly as many volumes as files to rebuild",
                   1,
                   [](const TempDir& dir, const std::vector<DataFile>&) { std::filesystem::remove(dir / "b.dat"); },
                   {},
                   1,
                   {"1 file(s) are missing.", "2 file(s) are ok.", "Repair is possible.",
                    "1 recovery files will be used to repair."},
                   {"You have an excess", "None of the recovery files"},
                   true},
        ReportCase{"one volume short",
                   1,
                   [](const TempDir& dir, const std::vector<DataFile>&) {
                     // Two files to rebuild against one volume leaves 2 - 1 = 1 recovery file
                     // still needed.
                     std::filesystem::remove(dir / "b.dat");
                     std::filesystem::remove(dir / "c.dat");
                   },
                   {},
                   2,
                   {"2 file(s) are missing.", "Repair is not possible.",
                    "You need 1 more recovery files to be able to repair."},
                   {"Repair is possible."},
                   false},
        ReportCase{"another file's contents under a protected name",
                   1,
                   [](const TempDir& dir, const std::vector<DataFile>& files) {
                     // b.dat now holds the only copy of c.dat, so it counts as both misnamed and
                     // damaged. The repair has to give those bytes back to c.dat and rebuild b.dat
                     // from the single volume; only a.dat is ok.
                     dir.WriteFile("b.dat", files[2].data);
                     std::filesystem::remove(dir / "c.dat");
                   },
                   {},
                   1,
                   {"Target: \"b.dat\" - is a match for \"c.dat\".", "Repair is required.",
                    "1 file(s) have the wrong name.", "1 file(s) exist but are damaged.", "1 file(s) are ok.",
                    "Repair is possible.", "1 recovery files will be used to repair."},
                   {"1 file(s) are missing."},
                   true}),
    [](const ::testing::TestParamInfo<ReportCase>& info) {
      std::string name;
      // GoogleTest accepts only letters, digits and underscores here, so "one volume short"
      // becomes one_volume_short. The cast matters because isalnum is undefined for negative char
      // values.
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
