// The name operations of the disk-file layer: splitting, canonical names,
// and the wildcard search of directories.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "files/diskfile.h"
#include "support/temp_dir.h"

namespace {

using par2test::ScopedWorkingDirectory;
using par2test::TempDir;

TEST(DiskFileNames, SplitFilename) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"/a/b/c.txt", "/a/b/", "c.txt"},
      {"c.txt", "./", "c.txt"},
      {"a\\b", "a\\", "b"},
      {"a\\b/c", "a\\b/", "c"},
      {"dir/", "dir/", ""},
      {"/x", "/", "x"},
      {"", "./", ""},
  };
  for (const Case& c : cases) {
    std::string directory, name;
    DiskFile::SplitFilename(c.path, directory, name);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
  std::string relative;
  DiskFile::SplitRelativeFilename("/base/sub/f", "/base/", relative);
  EXPECT_EQ(relative, "sub/f");
  DiskFile::SplitRelativeFilename("f", "", relative);
  EXPECT_EQ(relative, "f");
}

TEST(DiskFileNames, CanonicalPathname) {
  TempDir dir;
  const std::string cwd = dir.path();
  ScopedWorkingDirectory inside(cwd);
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"sub/../f", cwd + "/f"},
      {"./a", cwd + "/a"},
      {"a/.", cwd + "/a"},
      {"a//b", cwd + "/a/b"},
      {"/x/../y", "/y"},
      {"", ""},
      {"a/b/../../c", cwd + "/c"},
      {"a/..", cwd},
      {"./", cwd + "/"},
      {"/a//b/./c", "/a/b/c"},
      {"/../a", "/a"},
      {"/a/b/", "/a/b/"},
      {"/", "/"},
      {"a/./b/", cwd + "/a/b/"},
      {"x/../y", cwd + "/y"},
  };
  for (const Case& c : cases) EXPECT_EQ(DiskFile::GetCanonicalPathname(c.name), c.expected) << c.name;

  ScopedWorkingDirectory root("/");
  EXPECT_EQ(DiskFile::GetCanonicalPathname("../x"), "/x");
  EXPECT_EQ(DiskFile::GetCanonicalPathname("x"), "/x");
}

// A ".." after a symbolic link leaves the directory the link leads to, as
// the system does; links without a ".." after them stay in the name, and
// directories not made yet fold by text.
TEST(DiskFileNames, CanonicalPathnameThroughLinks) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "dir/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "dir/sub/deep").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "other/inner").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub/deep", (dir / "dir/link").c_str()), 0);
  ASSERT_EQ(symlink("link", (dir / "dir/chain").c_str()), 0);
  ASSERT_EQ(symlink((dir / "other/inner").c_str(), (dir / "dir/absolute").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dir/dangling").c_str()), 0);
  const std::string d = dir.path();
  ScopedWorkingDirectory inside(d);
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {d + "/dir/link/../f", d + "/dir/sub/f"}, {"dir/link/../f", d + "/dir/sub/f"},
      {"dir/link/../../f", d + "/dir/f"},       {"dir/chain/../f", d + "/dir/sub/f"},
      {"dir/absolute/../f", d + "/other/f"},    {"dir/link/f", d + "/dir/link/f"},
      {"dir/link/./f/", d + "/dir/link/f/"},    {"dir/link/new/../f", d + "/dir/link/f"},
      {"dir/sub/../f", d + "/dir/f"},           {"dir/dangling/../f", d + "/dir/f"},
      {"dir/link/..", d + "/dir/sub"},
  };
  for (const Case& c : cases) EXPECT_EQ(DiskFile::GetCanonicalPathname(c.name), c.expected) << c.name;
}

TEST(DiskFileNames, CanonicalPathnameUnderLongWorkingDirectory) {
  TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 3000) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  ScopedWorkingDirectory inside(deep);
  EXPECT_EQ(DiskFile::GetCanonicalPathname("f"), deep + "/f");
}

class FindFilesTest : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    for (const char* name : {"a.txt", ".txt", "ab.txt", "a", "ab", "a?bc", "a?b", "axbc", "b.dat"}) {
      dir.WriteFile(name, "x");
    }
    dir.WriteFile("sub/one", "1");
    dir.WriteFile("sub/deeper/two", "2");
    dir.WriteFile("sub.txt/inner", "3");  // a directory matching *.txt
  }
  std::vector<std::string> Find(const std::string& pattern, bool recursive) {
    std::vector<std::string> names;
    for (const std::string& found : DiskFile::FindFiles(dir.path(), pattern, recursive)) {
      EXPECT_EQ(found.compare(0, dir.path().size() + 1, dir.path() + "/"), 0) << found;
      names.push_back(found.substr(dir.path().size() + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FindFilesTest, Wildcards) {
  using Names = std::vector<std::string>;
  struct Case {
    std::string pattern;
    bool recursive;
    Names expected;
  } cases[] = {
      {"*.txt", false, {"a.txt", "ab.txt"}},
      {"*.txt", true, {"a.txt", "ab.txt", "sub.txt/inner"}},
      {"a*", false, {"a.txt", "a?b", "a?bc", "ab", "ab.txt", "axbc"}},
      {"?.txt", false, {"a.txt"}},
      {"a?b*", false, {"a?bc"}},
      {"a?", false, {"ab"}},
      {"*", false, {".txt", "a", "a.txt", "a?b", "a?bc", "ab", "ab.txt", "axbc", "b.dat"}},
      {"b.dat", false, {"b.dat"}},
      {"missing", false, {}},
      {"sub", false, {}},
      {"sub", true, {"sub/deeper/two", "sub/one"}},
      {"s*", true, {"sub.txt/inner", "sub/deeper/two", "sub/one"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.pattern, c.recursive), c.expected) << c.pattern << " recursive " << c.recursive;
  }
}

TEST_F(FindFilesTest, NamesBeyondReachAreListedApart) {
  // A file whose path is longer than the system allows, made one component
  // at a time below "deep"; a missing name is not beyond reach.
  ASSERT_EQ(mkdir((dir / "deep").c_str(), 0755), 0);
  int level = open((dir / "deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(level, 0);
  const std::string component(200, 'x');
  std::string deepest = dir / "deep";
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(mkdirat(level, component.c_str(), 0755), 0);
    const int inner = openat(level, component.c_str(), O_RDONLY | O_DIRECTORY);
    close(level);
    ASSERT_GE(inner, 0);
    level = inner;
    deepest += "/" + component;
  }
  const int file = openat(level, "f", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(level);

  std::list<std::string> unexamined;
  EXPECT_TRUE(DiskFile::FindFiles(dir.path(), "deep", true, &unexamined).empty());
  ASSERT_EQ(unexamined.size(), 1u);
  EXPECT_EQ(unexamined.front().compare(0, (dir / "deep/").size(), dir / "deep/"), 0);
  EXPECT_GT(unexamined.front().size(), size_t{PATH_MAX});

  unexamined.clear();
  EXPECT_TRUE(DiskFile::FindFiles(dir.path(), "missing*", true, &unexamined).empty());
  EXPECT_TRUE(DiskFile::FindFiles(dir / "nowhere", "*", true, &unexamined).empty());
  EXPECT_TRUE(unexamined.empty());
}

TEST_F(FindFilesTest, PathWithTrailingSlashAndUnreadableDirectory) {
  const std::list<std::string> found = DiskFile::FindFiles(dir.path() + "/", "b.*", false);
  EXPECT_EQ(found, std::list<std::string>{dir / "b.dat"});
  EXPECT_TRUE(DiskFile::FindFiles(dir / "nowhere", "*", true).empty());
}

TEST_F(FindFilesTest, RecursionEndsOnSymbolicLinkLoops) {
  const std::string sub = dir / "sub";
  ASSERT_EQ(symlink(".", (sub + "/self").c_str()), 0);
  ASSERT_EQ(symlink("..", (sub + "/deeper/up").c_str()), 0);
  const std::vector<std::string> found = Find("sub", true);
  // Every file is listed, each once, however the links lead back.
  EXPECT_EQ(std::count(found.begin(), found.end(), "sub/one"), 1);
  EXPECT_EQ(std::count(found.begin(), found.end(), "sub/deeper/two"), 1);
  EXPECT_EQ(found.size(), 2u);
}

// Only loops are cut: a directory reached through links beside it is
// searched under each name, whatever the order of the listing.
TEST_F(FindFilesTest, LinkedDirectoriesAreSearchedUnderEveryName) {
  dir.WriteFile("d/real/f", "1");
  dir.WriteFile("d/real/inner/g", "2");
  ASSERT_EQ(symlink("real", (dir / "d/alias").c_str()), 0);
  ASSERT_EQ(symlink("real", (dir / "d/zlink").c_str()), 0);
  ASSERT_EQ(symlink("../inner", (dir / "d/real/inner/again").c_str()), 0);  // a loop
  const std::vector<std::string> expected = {"d/alias/f",      "d/alias/inner/g", "d/real/f",
                                             "d/real/inner/g", "d/zlink/f",       "d/zlink/inner/g"};
  EXPECT_EQ(Find("d", true), expected);
}

// Levels l0 .. l<levels> below "tree", each level but the last with two links
// to the next, and with back, a link from each level to the top as well:
// 2^levels paths lead to the last level, which holds what is given.
void MakeMultiplyingTree(const TempDir& dir, int levels, bool back, const char* bottom) {
  ASSERT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
  for (int level = 0; level <= levels; ++level) {
    const std::string here = dir / ("tree/l" + std::to_string(level));
    ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
    if (back) {
      ASSERT_EQ(symlink("../l0", (here + "/top").c_str()), 0);
    }
    if (level == levels) break;
    const std::string next = "../l" + std::to_string(level + 1);
    ASSERT_EQ(symlink(next.c_str(), (here + "/a").c_str()), 0);
    ASSERT_EQ(symlink(next.c_str(), (here + "/b").c_str()), 0);
  }
  if (bottom != nullptr) dir.WriteFile("tree/l" + std::to_string(levels) + "/f", bottom);
}

// Links can make the paths to one directory multiply level after level: the
// search ends once it has found enough, and a directory in which it found
// no file that is not empty is not searched again under another name.
TEST_F(FindFilesTest, PathsThatMultiplyAreNotAllWalked) {
  constexpr int kLevels = 12;
  const std::string first = "tree/l0/" + [] {
    std::string path;
    for (int level = 0; level < kLevels; ++level) path += "a/";
    return path;
  }() + "f";
  struct Case {
    const char* what;
    const char* bottom;  // none when null
    bool back;
    uint64_t stopafter;
    std::vector<std::string> expected;  // empty: only the count is checked
    size_t count;
  } cases[] = {
      {"a file at the bottom: the search ends past stopafter", "data", false, 100, {}, 101},
      {"every path found when fewer", "data", false, 1u << kLevels, {}, 1u << kLevels},
      {"an empty file: listed under its first name only", "", false, UINT64_MAX, {first}, 1},
      {"an empty file, every level linked back to the top", "", true, UINT64_MAX, {first}, 1},
      {"no file at all", nullptr, true, UINT64_MAX, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    MakeMultiplyingTree(tree, kLevels, c.back, c.bottom);
    const std::list<std::string> found = DiskFile::FindFiles(tree / "tree", "l0", true, nullptr, c.stopafter);
    EXPECT_EQ(found.size(), c.count);
    if (!c.expected.empty()) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found.front(), tree / c.expected.front());
    }
  }
}

// A directory in which a search found nothing only because a link led back
// to a directory on the way down is searched again where that directory is
// not on the way: the files behind the link are then found.
TEST_F(FindFilesTest, ADirectoryBarrenOnlyThroughALoopIsSearchedAgainElsewhere) {
  dir.WriteFile("r/t/f", "1");
  ASSERT_EQ(mkdir((dir / "r/t/x").c_str(), 0755), 0);
  ASSERT_EQ(symlink("..", (dir / "r/t/x/up").c_str()), 0);  // back to t
  ASSERT_EQ(symlink("t", (dir / "r/a").c_str()), 0);        // t, reached first as a
  ASSERT_EQ(symlink("t/x", (dir / "r/y").c_str()), 0);      // x, with t not on the way
  const std::vector<std::string> expected = {"r/a/f", "r/t/f", "r/y/up/f"};
  EXPECT_EQ(Find("r", true), expected);
}

}  // namespace
