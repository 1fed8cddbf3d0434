// PAR 1.0 recovery volume number v holds the row of exponent v - 1: byte k is
// the sum over the protected files j of (j + 1)^(v - 1) * file_j[k]. Sets are
// written here with the bit-by-bit field reference, one file (or two) is
// deleted, and the repairer, run in this process, must name the exponent it
// loaded and rebuild the deleted files byte for byte from volumes of any
// number. A volume number above 255 is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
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

struct ExponentCase {
  std::vector<uint64_t> volumes;   // volume numbers written, one file each
  std::vector<size_t> deleted;     // indices of the data files removed
  int result;                      // of the repair
  std::vector<std::string> lines;  // lines the repair writes
};

void PrintTo(const ExponentCase& c, std::ostream* os) {
  *os << "volumes";
  for (uint64_t v : c.volumes) *os << " " << v;
}

class VolumeExponent : public ::testing::TestWithParam<ExponentCase> {};

TEST_P(VolumeExponent, RepairUsesExponentVolumeNumberMinusOne) {
  const ExponentCase& c = GetParam();
  TempDir dir;
  // Three files of different lengths; the deleted ones have bases 2 and 3,
  // whose coefficients depend on the exponent (base 1 gives 1 for any).
  const std::vector<DataFile> files = {
      {"a.dat", RandomBytes(700, 1)}, {"b.dat", RandomBytes(1000, 2)}, {"c.dat", RandomBytes(333, 3)}};
  for (const DataFile& file : files) dir.WriteFile(file.name, file.data);
  dir.WriteFile("set.par", Par1File(files, 0));
  for (size_t i = 0; i < c.volumes.size(); ++i) {
    // Named p01, p02, ... whatever their numbers: the header alone counts.
    dir.WriteFile("set.p0" + std::to_string(i + 1), Par1File(files, c.volumes[i]));
  }
  for (size_t j : c.deleted) std::filesystem::remove(dir / files[j].name);

  std::ostringstream out, err;
  RunSettings settings;
  settings.memorylimit = 16u << 20;
  settings.nthreads = 1;
  settings.parfilename = dir / "set.par";
  settings.repair = true;
  const int result = par1repair(out, err, settings);
  const std::string text = out.str() + err.str();
  ASSERT_EQ(result, c.result) << text;
  for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
  if (result == 0) {
    for (const DataFile& file : files) EXPECT_EQ(ReadFile(dir / file.name), file.data) << file.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeExponent,
    ::testing::Values(
        ExponentCase{{1}, {1}, 0, {"Loaded recovery volume 0", "Repair complete."}},
        ExponentCase{{2}, {1}, 0, {"Loaded recovery volume 1", "Repair complete."}},
        ExponentCase{{3}, {2}, 0, {"Loaded recovery volume 2", "Repair complete."}},
        ExponentCase{{255}, {1}, 0, {"Loaded recovery volume 254", "Repair complete."}},
        ExponentCase{{2, 5}, {1, 2}, 0, {"Loaded recovery volume 1", "Loaded recovery volume 4", "Repair complete."}},
        ExponentCase{{1, 255}, {1, 2}, 0, {"Loaded recovery volume 0", "Loaded recovery volume 254"}},
        // Volume 256 would need exponent 255; it is refused, so nothing can be rebuilt.
        ExponentCase{{256}, {1}, 2, {"No new recovery volumes found", "Repair is not possible."}}));

}  // namespace
