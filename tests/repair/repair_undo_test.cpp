// Undoing a failed repair's renames and directories: a rename is reversed
// only to a name that is free again, latest first, and nothing is deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "engines/repair_undo.h"
#include "support/temp_dir.h"

namespace {

using par2test::ReadFile;
using par2test::TempDir;

class RepairUndoTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::ostringstream out, err;
  DiskFileMap diskfiles;

  // A file under name, owned by diskfiles, renamed to newname.
  RepairRename Rename(const std::string& name, const std::string& newname) {
    DiskFile* diskfile = diskfiles.Find(dir / name);
    if (!diskfile) {
      auto opened = std::make_unique<DiskFile>(out, err);
      EXPECT_TRUE(opened->Open(dir / name));
      diskfile = opened.get();
      diskfiles.Insert(opened);
    }
    const std::string former = diskfile->FileName();
    EXPECT_TRUE(diskfiles.Rename(diskfile, dir / newname));
    return {diskfile, former};
  }
};

TEST_F(RepairUndoTest, RenamesAreReversedLatestFirst) {
  // Two files exchanged through their backup names, as a repair does when
  // each holds the other's contents.
  dir.WriteFile("a", "contents of b");
  dir.WriteFile("b", "contents of a");
  std::vector<RepairRename> renames;
  renames.push_back(Rename("a", "a.1"));
  renames.push_back(Rename("b", "b.1"));
  renames.push_back(Rename("b.1", "a"));
  renames.push_back(Rename("a.1", "b"));

  EXPECT_TRUE(ReverseRenames(renames, diskfiles, err)) << err.str();
  EXPECT_EQ(ReadFile(dir / "a"), "contents of b");
  EXPECT_EQ(ReadFile(dir / "b"), "contents of a");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b.1"));
  EXPECT_NE(diskfiles.Find(dir / "a"), nullptr);
  EXPECT_NE(diskfiles.Find(dir / "b"), nullptr);
  EXPECT_EQ(err.str(), "");
}

TEST_F(RepairUndoTest, ATakenFormerNameKeepsTheDataWhereItIs) {
  dir.WriteFile("a", "original");
  std::vector<RepairRename> renames{Rename("a", "a.1")};
  // Something now stands under the former name.
  dir.WriteFile("a", "appeared meanwhile");
  EXPECT_FALSE(ReverseRenames(renames, diskfiles, err));
  EXPECT_NE(err.str().find("The data of \"a\" is kept in \"a.1\".\n"), std::string::npos) << err.str();
  EXPECT_EQ(ReadFile(dir / "a"), "appeared meanwhile");
  EXPECT_EQ(ReadFile(dir / "a.1"), "original");
  EXPECT_NE(diskfiles.Find(dir / "a.1"), nullptr);
}

TEST_F(RepairUndoTest, OnlyEmptyDirectoriesAreRemovedInnermostFirst) {
  dir.WriteFile("x/y/z/kept", "data");
  std::filesystem::create_directories(dir / "p/q/r");
  RemoveDirectoriesIfEmpty({dir / "p", dir / "x/y/z", dir / "p/q/r", dir / "x/y", dir / "p/q"});
  EXPECT_FALSE(std::filesystem::exists(dir / "p"));
  EXPECT_EQ(ReadFile(dir / "x/y/z/kept"), "data");
}

}  // namespace
