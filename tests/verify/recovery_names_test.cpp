// The names the repairer derives from a recovery file name: the base name
// whose sibling volumes are loaded, and the canonical key of every file.
#include <gtest/gtest.h>

#include <string>

#include "engines/par2/riv2evederer.h"

namespace {

// Checks two static functions of the repairer on plain strings, without touching any set. The
// first is driven by a table of file names and expected base names, the second by direct
// comparisons of path spellings.
struct BaseNameCase {
  const char* filename;
  const char* base;
};

class RecoveryBaseNameTest : public ::testing::TestWithParam<BaseNameCase> {};

TEST_P(RecoveryBaseNameTest, StripsExtensionsAndVolumePart) {
  EXPECT_EQ(Riv2Evederer::RecoveryBaseName(GetParam().filename), GetParam().base);
}

// The rows fix the limits of what is stripped. Letter case does not matter, a volume part may lack
// its numbers, but a second '+' or a longer word such as "volume" makes it part of the name. A
// name may also end up empty, as ".par2" does.
INSTANTIATE_TEST_SUITE_P(Names, RecoveryBaseNameTest,
                         ::testing::Values(BaseNameCase{"a.par2", "a"}, BaseNameCase{"a.vol03+04.par2", "a"},
                                           BaseNameCase{"a.b.PAR2", "a.b"}, BaseNameCase{"a.vol.par2", "a"},
                                           BaseNameCase{"a.volume.par2", "a.volume"}, BaseNameCase{"a.v1.par2", "a.v1"},
                                           BaseNameCase{"a.par2.bak", "a"}, BaseNameCase{"a", "a"},
                                           BaseNameCase{"a.b.c", "a"}, BaseNameCase{"a.VOL+3.Par2", "a"},
                                           BaseNameCase{"a..par2", "a"}, BaseNameCase{"a.vol12-.par2", "a"},
                                           BaseNameCase{".par2", ""}, BaseNameCase{"a.vol1+2+3.par2", "a.vol1+2+3"},
                                           BaseNameCase{"x.par2.y.par2", "x.par2.y"}));

TEST(CanonicalNameTest, OneFileOneName) {
  EXPECT_EQ(Riv2Evederer::CanonicalName("/a//b/./c"), "/a/b/c");
  EXPECT_EQ(Riv2Evederer::CanonicalName("/a/b/../c"), "/a/c");
  // A ".." at the root has nothing to remove and is dropped.
  EXPECT_EQ(Riv2Evederer::CanonicalName("/../a"), "/a");
  // A trailing slash survives, so this spelling and "/a/b" give different keys.
  EXPECT_EQ(Riv2Evederer::CanonicalName("/a/b/"), "/a/b/");
  EXPECT_EQ(Riv2Evederer::CanonicalName("/"), "/");
  // The full result depends on where the test runs, so only its leading slash and its equality
  // with another spelling of the same file are checked.
  const std::string relative = Riv2Evederer::CanonicalName("x/../y");
  ASSERT_FALSE(relative.empty());
  EXPECT_EQ(relative[0], '/');
  EXPECT_EQ(relative, Riv2Evederer::CanonicalName("./y"));
}

}  // namespace
