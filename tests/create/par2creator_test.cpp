// Par2Creator::Process called directly, with settings the command line never
// passes: refused block sizes and exponents, a memory limit too small for
// one word per recovery block, sizes that overflow, sets without any block,
// and source files that cannot be read.
#include "engines/create/par2creator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace {

using par2test::ReadFile;
using par2test::TempDir;

using par2test::RandomBytes;

struct Settings {
  uint64_t memorylimit = 128u << 20;
  uint32_t filethreads = 2;
  uint64_t blocksize = 1024;
  uint32_t firstblock = 0;
  Scheme scheme = Scheme::Doubling;
  uint32_t filecount = 0;
  uint32_t blockcount = 2;
};

class CreatorTest : public ::testing::Test {
 protected:
  // Creates sub/set from the named files below sub (the base path).
  ResultCode Create(const std::vector<std::string>& names, const Settings& s, const std::string& sub = "") {
    out.str("");
    err.str("");
    const std::string base = sub.empty() ? dir.path() + "/" : dir / (sub + "/");
    std::vector<std::string> full;
    for (const std::string& name : names) full.push_back(base + name);
    Par2Creator creator(out, err, NoiseLevel::Quiet);
    return creator.Process(s.memorylimit, base, 2, s.filethreads, base + "set", full, s.blocksize, s.firstblock,
                           s.scheme, s.filecount, s.blockcount);
  }

  std::vector<std::string> Par2Files(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? dir.path() : dir / sub)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 5 && name.substr(name.size() - 5) == ".par2") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(CreatorTest, RefusedSettingsCreateNothing) {
  dir.WriteFile("a", RandomBytes(5000, 1));
  struct Case {
    const char* label;
    uint64_t blocksize;
    uint32_t firstblock;
    uint32_t blockcount;
    const char* message;
  };
  const Case cases[] = {
      {"block size 0", 0, 0, 2, "ERROR: Block size was zero!\n"},
      {"block size not a multiple of 4", 4098, 0, 2, "ERROR: Block size was not a multiple of 4 bytes!\n"},
      {"exponent past 65535", 1024, 65530, 7, "First recovery block number is too high"},
      {"first block beyond the exponents", 1024, 70000, 1, "First recovery block number is too high"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Settings s;
    s.blocksize = c.blocksize;
    s.firstblock = c.firstblock;
    s.blockcount = c.blockcount;
    EXPECT_EQ(Create({"a"}, s), ResultCode::BadArguments);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    EXPECT_EQ(out.str().find("Opening"), std::string::npos);
    EXPECT_TRUE(Par2Files().empty());
  }
}

TEST_F(CreatorTest, TheLastExponentIsAccepted) {
  dir.WriteFile("a", RandomBytes(3000, 2));
  Settings s;
  s.firstblock = 65530;
  s.blockcount = 6;
  s.scheme = Scheme::Uniform;
  s.filecount = 1;
  ASSERT_EQ(Create({"a"}, s), ResultCode::Ok) << err.str();
  EXPECT_EQ(Par2Files(), (std::vector<std::string>{"set.par2", "set.vol65530+6.par2"}));
}

TEST_F(CreatorTest, EmptyVolumesSharingANameAreRefused) {
  dir.WriteFile("a", RandomBytes(5 * 1024, 3));
  Settings s;
  s.blockcount = 5;
  s.filecount = 5;
  EXPECT_EQ(Create({"a"}, s), ResultCode::BadArguments);
  EXPECT_NE(err.str().find("set.vol5+0.par2"), std::string::npos) << err.str();
  EXPECT_TRUE(Par2Files().empty());
}

TEST_F(CreatorTest, ATinyMemoryLimitStillAdvancesAndGivesTheSameFiles) {
  // 1 byte for 3 recovery blocks would be a pass of 0 bytes.
  const std::string a = RandomBytes(4 * 1024 + 10, 4);
  const std::string b = RandomBytes(777, 5);
  std::vector<std::vector<std::string>> results;
  for (uint64_t limit : {uint64_t(1) << 20, uint64_t(1), uint64_t(3 * 100)}) {
    SCOPED_TRACE(limit);
    const std::string sub = "limit" + std::to_string(limit);
    dir.WriteFile(sub + "/a", a);
    dir.WriteFile(sub + "/b", b);
    Settings s;
    s.memorylimit = limit;
    s.blockcount = 3;
    ASSERT_EQ(Create({"a", "b"}, s, sub), ResultCode::Ok) << err.str();
    std::vector<std::string> contents;
    for (const std::string& name : Par2Files(sub)) contents.push_back(ReadFile(dir / (sub + "/" + name)));
    ASSERT_EQ(contents.size(), 3u);
    results.push_back(contents);
  }
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

TEST_F(CreatorTest, AHugeBlockSizeDoesNotWrap) {
  // 2^62 bytes times 4 recovery blocks is 2^64: wrapped, it would look like
  // one pass of a whole block. The pass stays within the memory limit and the
  // recovery file of that size is refused. (Empty files: no block to hash.)
  dir.WriteFile("e", "");
  Settings s;
  s.memorylimit = 1u << 20;
  s.blocksize = uint64_t(1) << 62;
  s.blockcount = 4;
  EXPECT_EQ(Create({"e"}, s), ResultCode::IoFailure);
  EXPECT_NE(err.str().find("Could not set end of file of "), std::string::npos) << err.str();
  EXPECT_EQ(out.str().find("Done"), std::string::npos);
}

TEST_F(CreatorTest, OnlyEmptyFilesUnderTheLimitedScheme) {
  // No file has a block: the largest file counts as one block, nothing is
  // divided by zero, and the recovery blocks are the empty sum.
  dir.WriteFile("e1", "");
  dir.WriteFile("e2", "");
  Settings s;
  s.scheme = Scheme::Limited;
  s.blockcount = 2;
  s.blocksize = 64;
  ASSERT_EQ(Create({"e1", "e2"}, s), ResultCode::Ok) << err.str();
  EXPECT_EQ(Par2Files(), (std::vector<std::string>{"set.par2", "set.vol0+1.par2", "set.vol1+1.par2"}));
  const std::string volume = ReadFile(dir / "set.vol1+1.par2");
  ASSERT_GE(volume.size(), 68u + 64u);
  EXPECT_EQ(volume.substr(68, 64), std::string(64, '\0'));
}

TEST_F(CreatorTest, AnUnreadableFileStopsTheRestAndFailsWithIoError) {
  dir.WriteFile("a", RandomBytes(3000, 7));
  dir.WriteFile("c", RandomBytes(3000, 8));
  std::filesystem::create_directory(dir / "b");  // a directory cannot be opened as a source
  Settings s;
  s.filethreads = 1;
  EXPECT_EQ(Create({"a", "missing", "c"}, s), ResultCode::IoFailure);
  EXPECT_NE(out.str().find("Opening: a\n"), std::string::npos);
  EXPECT_NE(out.str().find("Opening: missing\n"), std::string::npos);
  EXPECT_EQ(out.str().find("Opening: c\n"), std::string::npos) << "skipped after the failure";
  EXPECT_NE(err.str().find("missing"), std::string::npos);
  EXPECT_TRUE(Par2Files().empty());

  s.filethreads = 4;
  EXPECT_EQ(Create({"a", "b", "c"}, s), ResultCode::IoFailure);
  EXPECT_TRUE(Par2Files().empty());
}

}  // namespace
