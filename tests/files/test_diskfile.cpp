#include "files/diskfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using par2test::ReadFile;
using par2test::ScopedWorkingDirectory;
using par2test::TempDir;

constexpr uint64_t kTooLarge = UINT64_C(1) << 63;

class DiskFileTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  std::ostringstream err;
  TempDir dir;

  // Error lines printed so far, and forget them.
  std::string TakeErrors() {
    std::string text = err.str();
    err.str("");
    return text;
  }
};

// Lowers the largest file size this process may write, for the lifetime of
// the object, so that writes past it fail with EFBIG as on a full disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
  }

 private:
  struct rlimit saved;
  void (*previousHandler)(int);
};

TEST_F(DiskFileTest, CreateMakesFileOfExactSizeAndLeavesItOpen) {
  for (uint64_t size : {UINT64_C(0), UINT64_C(1), UINT64_C(10), UINT64_C(70000)}) {
    const std::string name = dir / ("f" + std::to_string(size));
    DiskFile file(out, err);
    ASSERT_TRUE(file.Create(name, size)) << err.str();
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Exists());
    EXPECT_EQ(file.FileName(), name);
    EXPECT_EQ(file.FileSize(), size);
    EXPECT_EQ(DiskFile::GetFileSize(name), size);
    // The handle stands at the end: a write there extends the file.
    ASSERT_TRUE(file.Write(size, "abcd", 4));
    EXPECT_EQ(file.FileSize(), size + 4);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadFile(name).substr(size), "abcd");
  }
  EXPECT_EQ(err.str(), "");
}

TEST_F(DiskFileTest, CreateMakesMissingParentDirectories) {
  const mode_t oldmask = umask(022);
  DiskFile file(out, err);
  const std::string name = dir / "a/b/c.dat";
  ASSERT_TRUE(file.Create(name, 3)) << err.str();
  umask(oldmask);
  for (const char* sub : {"a", "a/b"}) {
    struct stat st;
    ASSERT_EQ(stat((dir / sub).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u) << sub;
  }
  EXPECT_TRUE(DiskFile::FileExists(name));
}

TEST_F(DiskFileTest, CreateListsOnlyTheDirectoriesItMade) {
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
  DiskFile file(out, err);
  ASSERT_TRUE(file.Create(dir / "a/b/c/d.dat", 3)) << err.str();
  EXPECT_EQ(file.CreatedDirectories(), (std::vector<std::string>{dir / "a/b", dir / "a/b/c"}));
  // Undoing them: a directory that still holds something stays.
  EXPECT_FALSE(DiskFile::RemoveEmptyDirectory(dir / "a/b/c"));
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(file.Delete());
  EXPECT_TRUE(DiskFile::RemoveEmptyDirectory(dir / "a/b/c"));
  EXPECT_TRUE(DiskFile::RemoveEmptyDirectory(dir / "a/b"));
  EXPECT_EQ(access((dir / "a").c_str(), F_OK), 0);  // it was there before
}

TEST_F(DiskFileTest, BackslashSeparatesWhenThereIsNoSlash) {
  ScopedWorkingDirectory cwd(dir.path());
  DiskFile file(out, err);
  ASSERT_TRUE(file.Create("x\\y", 1)) << err.str();
  struct stat st;
  ASSERT_EQ(stat((dir / "x").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(DiskFile::FileExists(dir / "x\\y"));
}

TEST_F(DiskFileTest, CreateNeverReplacesAnExistingEntry) {
  const std::string existing = dir.WriteFile("existing", "keep me");
  const std::string target = dir / "target";
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);  // dangling: stat fails on it

  struct Case {
    std::string name;
  } cases[] = {{existing}, {link}};
  for (const Case& c : cases) {
    DiskFile file(out, err);
    EXPECT_FALSE(file.Create(c.name, 100));
    EXPECT_EQ(TakeErrors(), "Could not create \"" + c.name + "\": File already exists.\n");
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ReadFile(existing), "keep me");
  EXPECT_FALSE(DiskFile::FileExists(target)) << "the link was followed";
}

TEST_F(DiskFileTest, CreateReportsSystemFailures) {
  const std::string plain = dir.WriteFile("plain", "x");
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      // The parent is a file: the open fails.
      {plain + "/x", "Could not create " + plain + "/x: Not a directory\n"},
      // A missing directory below a file cannot be made.
      {plain + "/sub/x", "Could not create the " + plain + "/sub directory: Not a directory\n"},
  };
  for (const Case& c : cases) {
    DiskFile file(out, err);
    EXPECT_FALSE(file.Create(c.name, 5));
    EXPECT_EQ(TakeErrors(), c.message);
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST_F(DiskFileTest, CreateOfImpossibleSizeRemovesTheFile) {
  const std::string name = dir / "huge";
  {
    DiskFile file(out, err);
    EXPECT_FALSE(file.Create(name, kTooLarge));
    EXPECT_EQ(TakeErrors(), "Requested file size for " + name + " is too large.\n");
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_FALSE(DiskFile::FileExists(name));
  {
    ScopedFileSizeLimit limit(4096);
    DiskFile file(out, err);
    EXPECT_FALSE(file.Create(name, 1 << 20));
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(TakeErrors(), "Could not set end of file of " + name + ": File too large\n");
  EXPECT_FALSE(DiskFile::FileExists(name));
}

TEST_F(DiskFileTest, CloseReportsDataThatCouldNotBeWritten) {
  const std::string name = dir / "full";
  DiskFile file(out, err);
  ASSERT_TRUE(file.Create(name, 0));
  const std::string data(100, 'd');
  {
    ScopedFileSizeLimit limit(10);
    // stdio keeps the bytes; only the flush at close meets the limit.
    ASSERT_TRUE(file.Write(0, data.data(), data.size()));
    EXPECT_FALSE(file.Close());
  }
  EXPECT_EQ(TakeErrors(), "Could not close " + name + ": File too large\n");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Close()) << "nothing left to close";
}

TEST_F(DiskFileTest, OpenTakesSizeAndReportsOnlyImpossibleSizes) {
  const std::string name = dir.WriteFile("data", "0123456789");
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(name));
  EXPECT_EQ(file.FileSize(), 10u);
  EXPECT_TRUE(file.Exists());
  EXPECT_TRUE(file.Close());
  ASSERT_TRUE(file.Open(name, 4));
  EXPECT_EQ(file.FileSize(), 4u);
  EXPECT_TRUE(file.Close());
  ASSERT_TRUE(file.Open());
  EXPECT_EQ(file.FileSize(), 10u);
  EXPECT_TRUE(file.Close());

  DiskFile missing(out, err);
  EXPECT_FALSE(missing.Open(dir / "missing"));
  EXPECT_EQ(missing.FileName(), dir / "missing");
  EXPECT_EQ(TakeErrors(), "");

  DiskFile huge(out, err);
  EXPECT_FALSE(huge.Open(name, kTooLarge));
  EXPECT_EQ(TakeErrors(), "File size for " + name + " is too large.\n");
  EXPECT_FALSE(huge.IsOpen());
  EXPECT_EQ(out.str(), "");
}

TEST_F(DiskFileTest, ReadFailuresNameCountFileAndRequestedOffset) {
  std::string contents(100, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i);
  const std::string name = dir.WriteFile("hundred", contents);
  struct Case {
    uint64_t offset;
    size_t length;
    size_t maxchunk;
    std::string message;  // empty: the read succeeds
  } cases[] = {
      {0, 100, DiskFile::kMaxChunk, ""},
      {50, 50, 7, ""},
      {60, 0, DiskFile::kMaxChunk, ""},
      // The first chunk already ends early: the whole request is named.
      {50, 100, 70, "Could not read 100 bytes from " + name + " at offset 50: Unexpected end of file\n"},
      // A later chunk: the bytes still missing, at the offset asked for.
      {50, 100, 30, "Could not read 70 bytes from " + name + " at offset 50: Unexpected end of file\n"},
      {kTooLarge, 4, DiskFile::kMaxChunk, "Could not read 4 bytes from " + name + " at offset 9223372036854775808\n"},
  };
  for (const Case& c : cases) {
    DiskFile file(out, err);
    ASSERT_TRUE(file.Open(name));
    std::vector<char> buffer(c.length + 1);
    EXPECT_EQ(file.Read(c.offset, buffer.data(), c.length, c.maxchunk), c.message.empty());
    EXPECT_EQ(TakeErrors(), c.message);
    if (c.message.empty()) {
      EXPECT_EQ(std::string(buffer.data(), c.length), contents.substr(c.offset, c.length));
    }
  }
}

TEST_F(DiskFileTest, ReadAfterFailedReadSeeksAgain) {
  const std::string name = dir.WriteFile("short", "0123456789");
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(name));
  char buffer[20];
  EXPECT_FALSE(file.Read(0, buffer, 20));
  TakeErrors();
  // The handle now stands at the end of the file, not at 0.
  ASSERT_TRUE(file.Read(0, buffer, 4)) << err.str();
  EXPECT_EQ(std::string(buffer, 4), "0123");
  ASSERT_TRUE(file.Read(4, buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "456");
}

TEST_F(DiskFileTest, ReadSeeksOnlyWhenTheOffsetDiffers) {
  // A pipe cannot seek: reads at the known position work, others fail.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abcdefgh", 8), 8);
  close(fds[1]);
  const std::string name = "/proc/self/fd/" + std::to_string(fds[0]);
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(name, 8));
  char buffer[8];
  ASSERT_TRUE(file.Read(0, buffer, 3)) << err.str();
  ASSERT_TRUE(file.Read(3, buffer + 3, 2)) << err.str();
  EXPECT_EQ(std::string(buffer, 5), "abcde");
  // Even a read of nothing seeks when the offset differs.
  EXPECT_FALSE(file.Read(1, buffer, 0));
  EXPECT_EQ(TakeErrors(), "Could not read 0 bytes from " + name + " at offset 1: Illegal seek\n");
  file.Close();
  close(fds[0]);
}

TEST_F(DiskFileTest, WriteGrowsSizeAndReportsFailures) {
  const std::string name = dir / "grow";
  DiskFile file(out, err);
  ASSERT_TRUE(file.Create(name, 4));
  ASSERT_TRUE(file.Write(10, "wxyz", 4, 3));
  EXPECT_EQ(file.FileSize(), 14u);
  EXPECT_FALSE(file.Write(kTooLarge, "abcd", 4));
  EXPECT_EQ(TakeErrors(), "Could not write 4 bytes to " + name + " at offset 9223372036854775808\n");
  ASSERT_TRUE(file.Close());
  const std::string written = ReadFile(name);
  ASSERT_EQ(written.size(), 14u);
  EXPECT_EQ(written.substr(10), "wxyz");
  EXPECT_EQ(written.substr(4, 6), std::string(6, '\0'));

  // A handle opened for reading cannot write.
  ASSERT_TRUE(file.Open(name));
  EXPECT_FALSE(file.Write(0, "abcd", 4));
  EXPECT_EQ(TakeErrors(), "Could not write 4 bytes to " + name + " at offset 0: Bad file descriptor\n");
  EXPECT_EQ(file.FileSize(), 14u);
  EXPECT_EQ(out.str(), "");
}

// A writer closes created files between writes: reopening keeps what was
// written and never follows a name that now leads elsewhere.
TEST_F(DiskFileTest, OpenForUpdateReopensOnlyTheFileCreated) {
  const std::string name = dir / "r.par2";
  DiskFile file(out, err);
  ASSERT_TRUE(file.Create(name, 8));
  ASSERT_TRUE(file.Write(0, "abcd", 4));
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(file.OpenForUpdate()) << err.str();
  ASSERT_TRUE(file.Write(4, "efgh", 4));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadFile(name), "abcdefgh");

  const std::string other = dir / "other";
  {
    DiskFile keep(out, err);
    ASSERT_TRUE(keep.Create(other, 4));
    ASSERT_TRUE(keep.Close());
  }
  const std::string othercontent = ReadFile(other);
  const struct {
    const char* label;
    bool link;
  } replacements[] = {{"another file under the name", false}, {"a link to another file", true}};
  for (const auto& replacement : replacements) {
    SCOPED_TRACE(replacement.label);
    ASSERT_EQ(unlink(name.c_str()), 0);
    if (replacement.link) {
      ASSERT_EQ(symlink(other.c_str(), name.c_str()), 0);
    } else {
      ASSERT_EQ(link(other.c_str(), name.c_str()), 0);
    }
    EXPECT_FALSE(file.OpenForUpdate());
    EXPECT_NE(TakeErrors().find("Could not open " + name + " for writing"), std::string::npos);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ReadFile(other), othercontent);

  DiskFile opened(out, err);
  ASSERT_TRUE(opened.Open(other));
  ASSERT_TRUE(opened.Close());
  EXPECT_FALSE(opened.OpenForUpdate());  // only a file this object created
}

TEST_F(DiskFileTest, ReadAndWriteWithoutHandleFail) {
  DiskFile file(out, err);
  char buffer[4] = {};
  EXPECT_FALSE(file.Read(0, buffer, 4));
  EXPECT_FALSE(file.Write(0, buffer, 4));
  EXPECT_EQ(TakeErrors(),
            "Could not read 4 bytes from  at offset 0: Bad file descriptor\n"
            "Could not write 4 bytes to  at offset 0: Bad file descriptor\n");
}

TEST_F(DiskFileTest, DeleteUnlinksAndReportsFailure) {
  const std::string name = dir.WriteFile("gone", "x");
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(name));
  file.Close();
  EXPECT_TRUE(file.Delete());
  EXPECT_FALSE(file.Exists());
  EXPECT_FALSE(DiskFile::FileExists(name));
  EXPECT_FALSE(file.Delete());
  EXPECT_EQ(TakeErrors(), "Cannot delete " + name + "\n");
  DiskFile unnamed(out, err);
  EXPECT_FALSE(unnamed.Delete());
  EXPECT_EQ(TakeErrors(), "Cannot delete \n");
}

TEST_F(DiskFileTest, RenameAsideTakesFirstFreeBackupName) {
  const std::string name = dir.WriteFile("f", "original");
  dir.WriteFile("f.1", "one");
  dir.WriteFile("f.2", "two");
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(name));
  file.Close();
  ASSERT_TRUE(file.MoveAside()) << err.str();
  EXPECT_EQ(file.FileName(), name + ".3");
  EXPECT_EQ(ReadFile(name + ".3"), "original");
  EXPECT_EQ(ReadFile(name + ".1"), "one");
  EXPECT_EQ(ReadFile(name + ".2"), "two");
  EXPECT_FALSE(DiskFile::FileExists(name));
}

// A dangling link holds its name, and a reserved name (one a repair is about
// to create), in any spelling, is passed over.
TEST_F(DiskFileTest, MoveAsidePassesOverLinksAndReservedNames) {
  const std::string name = dir.WriteFile("f", "original");
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (name + ".1").c_str()), 0);
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(name));
  file.Close();
  ASSERT_TRUE(file.MoveAside({name + ".2"})) << err.str();
  EXPECT_EQ(file.FileName(), name + ".3");
  EXPECT_EQ(ReadFile(name + ".3"), "original");

  DiskFile spelled(out, err);
  const std::string other = dir.WriteFile("g", "other");
  ASSERT_TRUE(spelled.Open(dir.path() + "/./g"));
  spelled.Close();
  ASSERT_TRUE(spelled.MoveAside({other + ".1"})) << err.str();
  EXPECT_EQ(ReadFile(other + ".2"), "other");
}

TEST_F(DiskFileTest, RenameAsideRefusesOverlongBackupNames) {
  // name + ".1" is one character too long.
  const std::string name = dir / std::string(4094 - dir.path().size() - 1, 'n');
  ASSERT_EQ(name.size(), 4094u);
  DiskFile file(out, err);
  file.Open(name);  // records the name; the file need not exist
  EXPECT_FALSE(file.MoveAside());
  EXPECT_EQ(TakeErrors(), name + " pathlength is more than 4095.\n");
  EXPECT_EQ(file.FileName(), name);
}

TEST_F(DiskFileTest, RenameNeverReplacesTheDestination) {
  const std::string from = dir.WriteFile("from", "moving");
  const std::string to = dir.WriteFile("to", "staying");
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(from));
  EXPECT_FALSE(file.Rename(to));
  EXPECT_EQ(TakeErrors(), from + " cannot be renamed to " + to + "\n");
  EXPECT_EQ(file.FileName(), from);
  EXPECT_EQ(ReadFile(from), "moving");
  EXPECT_EQ(ReadFile(to), "staying");

  // A free name is taken, and the open handle stays usable.
  const std::string fresh = dir / "fresh";
  ASSERT_TRUE(file.Rename(fresh));
  EXPECT_EQ(file.FileName(), fresh);
  char buffer[6];
  ASSERT_TRUE(file.Read(0, buffer, 6));
  EXPECT_EQ(std::string(buffer, 6), "moving");
  EXPECT_FALSE(DiskFile::FileExists(from));
}

// Kept within a base, a directory that leads out of it is refused, one that
// stays inside (even through a link) is used, and a directory swapped for a
// link out of the base between the check and the act cannot redirect the
// create or the rename: both land in the directory that was checked.
class WithinBaseTest : public DiskFileTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir / "base").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "base/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
    base = dir / "base/";
  }
  void TearDown() override { DiskFile::SetCheckedHook(nullptr); }

  // Between check and act, base/sub is moved away and a link out of the
  // base takes its name.
  void SwapSubForALinkOut() {
    DiskFile::SetCheckedHook([this](const std::string& directory) {
      if (directory != dir / "base/sub/") return;
      ASSERT_EQ(rename((dir / "base/sub").c_str(), (dir / "base/moved").c_str()), 0);
      ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "base/sub").c_str()), 0);
    });
  }
  bool OutsideIsEmpty() { return DiskFile::FindFiles(dir / "outside", "*", true).empty(); }

  std::string base;
};

TEST_F(WithinBaseTest, LinksOutOfTheBaseAreRefused) {
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "base/out").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir / "base/in").c_str()), 0);
  DiskFile refused(out, err);
  refused.KeepWithin(base);
  EXPECT_FALSE(refused.Create(dir / "base/out/f", 3));
  EXPECT_EQ(TakeErrors(),
            "Could not create " + dir / "base/out/f" + ": its directory does not lie within " + base + "\n");
  DiskFile inside(out, err);
  inside.KeepWithin(base);
  ASSERT_TRUE(inside.Create(dir / "base/in/f", 3)) << err.str();
  ASSERT_TRUE(inside.Close());
  EXPECT_TRUE(DiskFile::FileExists(dir / "base/sub/f"));

  EXPECT_FALSE(inside.Rename(dir / "base/out/g"));
  EXPECT_EQ(TakeErrors(), dir / "base/in/f" + " cannot be renamed to " + dir / "base/out/g" + "\n");
  EXPECT_TRUE(DiskFile::FileExists(dir / "base/sub/f"));
  EXPECT_TRUE(OutsideIsEmpty());
}

TEST_F(WithinBaseTest, ASwappedDirectoryCannotRedirectACreate) {
  SwapSubForALinkOut();
  DiskFile file(out, err);
  file.KeepWithin(base);
  ASSERT_TRUE(file.Create(dir / "base/sub/f", 5)) << err.str();
  ASSERT_TRUE(file.Write(0, "12345", 5));
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(OutsideIsEmpty());
  EXPECT_EQ(ReadFile(dir / "base/moved/f"), "12345");
}

TEST_F(WithinBaseTest, ASwappedDirectoryCannotRedirectTheDirectoriesMade) {
  SwapSubForALinkOut();
  DiskFile file(out, err);
  file.KeepWithin(base);
  ASSERT_TRUE(file.Create(dir / "base/sub/new/deeper/f", 2)) << err.str();
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(OutsideIsEmpty());
  EXPECT_FALSE(DiskFile::NameTaken(dir / "outside/new"));
  EXPECT_TRUE(DiskFile::FileExists(dir / "base/moved/new/deeper/f"));
  EXPECT_EQ(file.CreatedDirectories(), (std::vector<std::string>{dir / "base/sub/new", dir / "base/sub/new/deeper"}));
}

// The rollback of a repair deletes the files it created: never another file
// that a swapped directory puts under the same name.
TEST_F(WithinBaseTest, ASwappedDirectoryCannotRedirectADelete) {
  dir.WriteFile("outside/f", "only copy");
  // Swapped between the check and the act: the file in the checked
  // directory goes.
  DiskFile file(out, err);
  file.KeepWithin(base);
  ASSERT_TRUE(file.Create(dir / "base/sub/f", 2)) << err.str();
  ASSERT_TRUE(file.Close());
  SwapSubForALinkOut();
  EXPECT_TRUE(file.Delete()) << err.str();
  EXPECT_FALSE(DiskFile::NameTaken(dir / "base/moved/f"));
  EXPECT_EQ(ReadFile(dir / "outside/f"), "only copy");

  // Swapped before: nothing is deleted.
  DiskFile::SetCheckedHook(nullptr);
  ASSERT_EQ(unlink((dir / "base/sub").c_str()), 0);
  ASSERT_EQ(rename((dir / "base/moved").c_str(), (dir / "base/sub").c_str()), 0);
  DiskFile again(out, err);
  again.KeepWithin(base);
  ASSERT_TRUE(again.Create(dir / "base/sub/f", 2)) << err.str();
  ASSERT_TRUE(again.Close());
  ASSERT_EQ(rename((dir / "base/sub").c_str(), (dir / "base/moved").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "base/sub").c_str()), 0);
  EXPECT_FALSE(again.Delete());
  EXPECT_EQ(TakeErrors(), "Cannot delete " + dir / "base/sub/f" + "\n");
  EXPECT_EQ(ReadFile(dir / "outside/f"), "only copy");
  EXPECT_TRUE(DiskFile::NameTaken(dir / "base/moved/f"));
}

TEST_F(WithinBaseTest, ASwappedDirectoryCannotRedirectARenameOrABackup) {
  dir.WriteFile("base/c", "copy");
  DiskFile copy(out, err);
  copy.KeepWithin(base);
  ASSERT_TRUE(copy.Open(dir / "base/c"));
  copy.Close();
  SwapSubForALinkOut();
  ASSERT_TRUE(copy.Rename(dir / "base/sub/f")) << err.str();
  EXPECT_TRUE(OutsideIsEmpty());
  EXPECT_EQ(ReadFile(dir / "base/moved/f"), "copy");

  // The backup of a file in a swapped directory stays beside it.
  DiskFile::SetCheckedHook(nullptr);
  ASSERT_EQ(unlink((dir / "base/sub").c_str()), 0);
  ASSERT_EQ(rename((dir / "base/moved").c_str(), (dir / "base/sub").c_str()), 0);
  dir.WriteFile("outside/f", "outsider");
  DiskFile target(out, err);
  target.KeepWithin(base);
  ASSERT_TRUE(target.Open(dir / "base/sub/f"));
  target.Close();
  SwapSubForALinkOut();
  ASSERT_TRUE(target.MoveAside()) << err.str();
  EXPECT_EQ(ReadFile(dir / "outside/f"), "outsider");
  EXPECT_FALSE(DiskFile::FileExists(dir / "outside/f.1"));
  EXPECT_EQ(ReadFile(dir / "base/moved/f.1"), "copy");
}

TEST(DiskFileStatic, ExistenceAndSizeOnlyForRegularFiles) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "12345");
  EXPECT_TRUE(DiskFile::FileExists(file));
  EXPECT_EQ(DiskFile::GetFileSize(file), 5u);
  EXPECT_FALSE(DiskFile::FileExists(dir.path()));
  EXPECT_EQ(DiskFile::GetFileSize(dir.path()), 0u);
  EXPECT_FALSE(DiskFile::FileExists(dir / "missing"));
  EXPECT_EQ(DiskFile::GetFileSize(dir / "missing"), 0u);
}

// What is not a regular file under a data file's name holds no data: a
// directory is never opened, and a FIFO without a writer must not block the
// open; both count as absent with size 0.
TEST(DiskFileStatic, NonRegularFilesAreNoData) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string subdir = dir / "sub";
  ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);
  std::ostringstream out, err;
  DiskFile directory(out, err);
  EXPECT_FALSE(directory.Open(subdir));
  EXPECT_FALSE(directory.IsOpen());
  DiskFile pipe(out, err);
  ASSERT_TRUE(pipe.Open(fifo));
  EXPECT_EQ(pipe.FileSize(), 0u);
  for (const std::string& name : {fifo, subdir}) {
    EXPECT_FALSE(DiskFile::FileExists(name)) << name;
    EXPECT_EQ(DiskFile::GetFileSize(name), 0u) << name;
  }
}

// What stands under a name, with and without following a link.
TEST(DiskFileStatic, EntryKinds) {
  TempDir dir;
  using Kind = DiskFile::EntryKind;
  const std::string file = dir.WriteFile("f", "12345");
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("f", (dir / "tofile").c_str()), 0);
  ASSERT_EQ(symlink("d", (dir / "todir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  struct Case {
    std::string name;
    Kind entry;
    Kind leads;
  } cases[] = {
      {"f", Kind::RegularFile, Kind::RegularFile}, {"d", Kind::Other, Kind::Other},
      {"fifo", Kind::Other, Kind::Other},          {"tofile", Kind::Link, Kind::RegularFile},
      {"todir", Kind::Link, Kind::Other},          {"dangling", Kind::Link, Kind::Missing},
      {"missing", Kind::Missing, Kind::Missing},   {"f/below", Kind::Missing, Kind::Missing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiskFile::EntryAt(dir / c.name), c.entry) << c.name;
    EXPECT_EQ(DiskFile::LeadsTo(dir / c.name), c.leads) << c.name;
  }
  std::pair<uint64_t, uint64_t> direct, linked;
  ASSERT_TRUE(DiskFile::Identity(file, direct));
  ASSERT_TRUE(DiskFile::Identity(dir / "tofile", linked));
  EXPECT_EQ(direct, linked);
  EXPECT_FALSE(DiskFile::Identity(dir / "dangling", linked));
}

// Below the base by spelling and on disk: a link on the way that leads out
// of the base is outside, one that stays inside is not; directories still to
// be made count as plain ones.
TEST(DiskFileStatic, LiesWithin) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "base").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "base/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "base/out").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir / "base/in").c_str()), 0);
  const std::string base = dir / "base/";
  struct Case {
    std::string name;
    bool within;
  } cases[] = {
      {"base/f", true},      {"base/sub/f", true},      {"base/in/f", true},  {"base/new/deeper/f", true},
      {"base/out/f", false}, {"base/out/new/f", false}, {"outside/f", false}, {"base", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DiskFile::LiesWithin(dir / c.name, base), c.within) << c.name;
}

// One place is one directory entry: what is done under one name is seen
// under the other. A linked directory gives one entry several names, also of
// files not made yet; a link to a file and a hard link are entries of their
// own.
TEST(DiskFileStatic, PlacesOfNames) {
  TempDir dir;
  dir.WriteFile("d/real/a", "1");
  ASSERT_EQ(symlink("real", (dir / "d/alias").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "d/real/tofile").c_str()), 0);
  ASSERT_EQ(link((dir / "d/real/a").c_str(), (dir / "d/real/hard").c_str()), 0);
  struct Case {
    const char* one;
    const char* other;
    bool same;
  } cases[] = {
      {"d/alias/a", "d/real/a", true},
      {"d/alias/new", "d/real/new", true},
      {"d/alias/sub/new", "d/real/sub/new", true},
      {"d/real/tofile", "d/real/a", false},
      {"d/real/hard", "d/real/a", false},
      {"d/real/b", "d/real/a", false},
  };
  for (const Case& c : cases) {
    DiskFile::Place one, other;
    ASSERT_TRUE(DiskFile::PlaceOf(dir / c.one, one)) << c.one;
    ASSERT_TRUE(DiskFile::PlaceOf(dir / c.other, other)) << c.other;
    EXPECT_EQ(!(one < other) && !(other < one), c.same) << c.one << " " << c.other;
  }
}

TEST(DiskFileMapTest, OwnsFilesAndKeepsTheFirstOfAName) {
  std::ostringstream out, err;
  DiskFileMap map;
  auto first = std::make_unique<DiskFile>(out, err);
  first->Open("/nonexistent/one");  // only the name matters here
  DiskFile* held = first.get();
  auto second = std::make_unique<DiskFile>(out, err);
  second->Open("/nonexistent/one");
  EXPECT_TRUE(map.Insert(first));
  EXPECT_EQ(first, nullptr);
  EXPECT_FALSE(map.Insert(second));
  EXPECT_NE(second, nullptr);  // refused: still the caller's
  EXPECT_EQ(map.Find("/nonexistent/one"), held);
  EXPECT_EQ(map.Find("/nonexistent/two"), nullptr);

  // A file that is not the one held under its name takes nothing away.
  map.Erase(second.get());
  EXPECT_FALSE(map.Rename(second.get(), "/nonexistent/three"));
  EXPECT_EQ(map.Find("/nonexistent/one"), held);
  map.Erase(held);
  EXPECT_EQ(map.Find("/nonexistent/one"), nullptr);
}

// Renames and backups through the map keep every key equal to its file's
// name; a failed rename leaves the entry as it was, and a backup never takes
// the name of another entry, even one whose file is gone from the disk.
TEST(DiskFileMapTest, RenamesReKeyTheirEntries) {
  TempDir dir;
  std::ostringstream out, err;
  DiskFileMap map;
  auto Add = [&](const std::string& name) {
    auto file = std::make_unique<DiskFile>(out, err);
    EXPECT_TRUE(file->Open(name));
    file->Close();
    DiskFile* held = file.get();
    EXPECT_TRUE(map.Insert(file));
    return held;
  };
  DiskFile* a = Add(dir.WriteFile("a", "A"));
  DiskFile* b = Add(dir.WriteFile("b", "B"));
  DiskFile* gone = Add(dir.WriteFile("a.1", "stale"));
  ASSERT_EQ(unlink((dir / "a.1").c_str()), 0);

  EXPECT_TRUE(map.MoveAside(a, {})) << err.str();
  EXPECT_EQ(a->FileName(), dir / "a.2");
  EXPECT_EQ(map.Find(dir / "a.2"), a);
  EXPECT_EQ(map.Find(dir / "a"), nullptr);
  EXPECT_EQ(map.Find(dir / "a.1"), gone);

  EXPECT_FALSE(map.Rename(a, dir / "b"));    // another entry's name
  EXPECT_FALSE(map.Rename(a, dir / "x/y"));  // no such directory
  EXPECT_EQ(map.Find(dir / "a.2"), a);
  EXPECT_TRUE(map.Rename(a, dir / "a"));
  EXPECT_EQ(map.Find(dir / "a"), a);
  EXPECT_EQ(map.Find(dir / "a.2"), nullptr);
  EXPECT_EQ(ReadFile(dir / "a"), "A");
  EXPECT_EQ(map.Find(dir / "b"), b);
}

TEST(FileSizeCacheTest, AsksOncePerName) {
  TempDir dir;
  const std::string present = dir.WriteFile("present", "1234567");
  FileSizeCache cache;
  EXPECT_EQ(cache.get(present), 7u);
  EXPECT_EQ(cache.get(dir / "late"), 0u);
  dir.WriteFile("late", "now here");
  dir.WriteFile("present", "1");
  EXPECT_EQ(cache.get(dir / "late"), 0u);
  EXPECT_EQ(cache.get(present), 7u);
  EXPECT_EQ(cache.get(dir.path()), 0u);
}

}  // namespace
