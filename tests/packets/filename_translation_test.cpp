// File-name translation: stored names are outside input and must never lead
// out of the base directory; local names are stored unchanged with warnings.
#include "files/filename_translation.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The returned name together with everything written to the error stream.
struct Translated {
  std::string name;
  std::string errors;
};

Translated ToLocal(const std::string& stored, NoiseLevel level) {
  std::ostringstream out, err;
  // Braces evaluate their items from left to right, so the error text is read after the
  // translation has written it. Constructor parentheses would not promise that order.
  Translated result{TranslateFilenameFromPar2ToLocal(out, err, level, stored), err.str()};
  EXPECT_EQ(out.str(), "") << "the output stream is never written";
  return result;
}

Translated ToPar2(const std::string& local, NoiseLevel level) {
  std::ostringstream out, err;
  // Relies on the same left-to-right order in the braces as ToLocal.
  Translated result{TranslateFilenameFromLocalToPar2(out, err, level, local), err.str()};
  EXPECT_EQ(out.str(), "");
  return result;
}

// Expected once for each backslash converted, so a name with two of them expects the line twice.
const std::string kSlashLine = "INFO: Found Windows-style slash in filename.  Changing to UNIX-style slash.\n";
const std::string kParentLine = "INFO: Found attempt to write parent directory.  Changing \"..\" to \"%2E%2E\"\n";
const std::string kAbsoluteLine =
    "INFO: Found attempt to write absolute path.  Changing '/' at start of filename to \"%2F\"\n";

// '\xFF' is negative where char is signed, so the digits must come from its unsigned value; sign
// extension would give more than two.
TEST(UrlEncodeChar, TwoUpperCaseHexDigits) {
  EXPECT_EQ(UrlEncodeChar(':'), "%3A");
  EXPECT_EQ(UrlEncodeChar('\x01'), "%01");
  EXPECT_EQ(UrlEncodeChar('\xFF'), "%FF");
  EXPECT_EQ(UrlEncodeChar('\0'), "%00");
}

struct ToLocalCase {
  std::string stored;
  std::string local;
  std::string quietLines;  // INFO lines at Quiet and above
};

TEST(TranslateFilenameFromPar2ToLocal, ConversionsAndInfoLines) {
  // Lines are expected in the order slash, parent, absolute. Two dots right before a slash are
  // escaped even at the end of a longer component, as in "a../b", while "a.." and "..a/b" stay as
  // they are. In "/.." the escaped slash joins the dots into the plain name "%2F..", so no parent
  // line follows.
  const std::vector<ToLocalCase> cases = {
      {"plain.txt", "plain.txt", ""},
      {"dir/sub/file", "dir/sub/file", ""},
      {"dir\\sub\\file", "dir/sub/file", kSlashLine + kSlashLine},
      {"a:b", "a:b", ""},
      {"notes:2024.txt", "notes:2024.txt", ""},
      {std::string("x\x07y"), "x%07y", "INFO: Found illegal character '\x07' in filename.  Changed it to \"%07\"\n"},
      {"/etc/x", "%2Fetc/x", kAbsoluteLine},
      {"../../x", "%2E%2E/%2E%2E/x", kParentLine + kParentLine},
      {"a../b", "a%2E%2E/b", kParentLine},
      {".../x", ".%2E%2E/x", kParentLine},
      {"...", "...", ""},
      {"a..", "a..", ""},
      {"..a/b", "..a/b", ""},
      {"", "", ""},
      // Whole ".." components are escaped wherever they stand.
      {"..", "%2E%2E", kParentLine},
      {"x/..", "x/%2E%2E", kParentLine},
      // A "." component names the directory it stands in: it is dropped
      // with its separator, without a word.
      {"x/.", "x", ""},
      {"./x", "x", ""},
      {"a/./b", "a/b", ""},
      {"a/././b/.", "a/b", ""},
      {"a\\.\\b", "a/b", kSlashLine + kSlashLine},
      {"./../x", "%2E%2E/x", kParentLine},
      {"a/./..", "a/%2E%2E", kParentLine},
      {"/./x", "%2Fx", kAbsoluteLine},
      {".a/b.", ".a/b.", ""},
      {".", "", ""},
      {"./.", "", ""},
      {"a//b", "a//b", ""},
      // Backslashes become slashes first, so they cannot hide a parent step.
      {"..\\x", "%2E%2E/x", kSlashLine + kParentLine},
      {"x\\..", "x/%2E%2E", kSlashLine + kParentLine},
      {"\\x", "%2Fx", kSlashLine + kAbsoluteLine},
      {"/..", "%2F..", kAbsoluteLine},
      {"/", "%2F", kAbsoluteLine},
      {"C:\\Windows", "C:/Windows", kSlashLine},
  };
  for (const ToLocalCase& c : cases) {
    SCOPED_TRACE("stored name \"" + c.stored + "\"");
    const Translated silent = ToLocal(c.stored, NoiseLevel::Silent);
    EXPECT_EQ(silent.name, c.local);
    EXPECT_EQ(silent.errors, "") << "nothing is written at Silent";
    // The three levels must give identical text: these lines appear from Quiet on and Debug adds
    // nothing.
    for (NoiseLevel level : {NoiseLevel::Quiet, NoiseLevel::Normal, NoiseLevel::Debug}) {
      const Translated loud = ToLocal(c.stored, level);
      EXPECT_EQ(loud.name, c.local);
      EXPECT_EQ(loud.errors, c.quietLines);
    }
  }
}

// Read as a character, a backslash stays in the name as one more ordinary
// character; everything else is translated as before.
TEST(TranslateFilenameFromPar2ToLocal, BackslashesReadAsCharacters) {
  // With no conversion only '/' separates components. "..\x" is then one ordinary name, and the
  // dot in "d\./e" belongs to the component "d\." and is not dropped, while in "d\/./e" it stands
  // alone and is.
  const std::vector<ToLocalCase> cases = {
      {"back\\slash.txt", "back\\slash.txt", ""},
      {"..\\x", "..\\x", ""},
      {"\\x", "\\x", ""},
      {"a\\../b", "a\\%2E%2E/b", kParentLine},
      {"/a\\b", "%2Fa\\b", kAbsoluteLine},
      {"d\\./e", "d\\./e", ""},
      {"d\\/./e", "d\\/e", ""},
  };
  for (const ToLocalCase& c : cases) {
    SCOPED_TRACE("stored name \"" + c.stored + "\"");
    std::ostringstream out, err;
    EXPECT_EQ(TranslateFilenameFromPar2ToLocal(out, err, NoiseLevel::Quiet, c.stored, BackslashReading::Character),
              c.local);
    EXPECT_EQ(err.str(), c.quietLines);
  }
}

// `lines` is the exact text expected at `level`; the same name appears more than once where the
// level decides what is written.
struct ToPar2Case {
  std::string local;
  NoiseLevel level;
  std::string lines;
};

// Expected once per name, however many parent steps it has, and already at Quiet, where the other
// warnings are still held back.
std::string ParentWarning(const std::string& name) {
  return "WARNING: The filename \"" + name +
         "\" contains \"..\".\n"
         "       This is a parent directory. This file may be ignored\n"
         "       by Par clients because parent directories are a way\n"
         "       for an attacker to overwrite system files.\n";
}

// Shared ending of the drive-colon and leading-slash warnings.
const std::string kAbsoluteTail =
    "       This file may be ignored by Par clients because absolute paths\n"
    "        are a way for an attacker to overwrite system files.\n";

// The limit is exclusive: 255 characters pass without a word, 256 bring the warning.
const std::string kLengthWarning =
    "WARNING: A filename is over 255 characters.  That may be too long\n"
    "         for Windows systems to handle.\n";

// Expected once per occurrence and in the order of the name, so "::" gives two before the warning
// about its second character.
std::string CharacterWarning(char c) {
  return std::string("WARNING: A filename contains the character '") + c +
         "' which some systems do not allow in filenames.\n";
}

TEST(TranslateFilenameFromLocalToPar2, StoresUnchangedAndWarns) {
  const std::string name255(255, 'n');
  const std::string name256(256, 'n');
  // The case at Silent combines a leading slash, a parent step, a colon, a backslash and excess
  // length, and still expects no output.
  const std::vector<ToPar2Case> cases = {
      {"plain/file.txt", NoiseLevel::Debug, ""},
      {"Z:x", NoiseLevel::Normal,
       CharacterWarning(':') +
           "WARNING: The second character in the filename \"Z:x\" is a colon (':').\n"
           "       This may be interpreted by Windows systems as an absolute path.\n" +
           kAbsoluteTail},
      {"Z:x", NoiseLevel::Quiet, ""},
      {"/abs", NoiseLevel::Normal,
       "WARNING: The first character in the filename \"/abs\" is an HTML-slash ('/').\n"
       "       This may be interpreted by UNIX systems as an absolute path.\n" +
           kAbsoluteTail},
      {"x/../y", NoiseLevel::Quiet, ParentWarning("x/../y")},
      {"x/../y", NoiseLevel::Normal, ParentWarning("x/../y")},
      {"../a/../b", NoiseLevel::Quiet, ParentWarning("../a/../b")},
      {"x/..", NoiseLevel::Normal, ""},
      {"a\\b", NoiseLevel::Normal,
       "WARNING: Found Windows-style slash '\\' in filename.  Windows systems may have trouble with it.\n"},
      {"a?b*c", NoiseLevel::Normal, CharacterWarning('?') + CharacterWarning('*')},
      {"\"<>|", NoiseLevel::Normal,
       CharacterWarning('"') + CharacterWarning('<') + CharacterWarning('>') + CharacterWarning('|')},
      {"t\tt", NoiseLevel::Normal, CharacterWarning('\t')},
      {"::", NoiseLevel::Normal,
       CharacterWarning(':') + CharacterWarning(':') +
           "WARNING: The second character in the filename \"::\" is a colon (':').\n"
           "       This may be interpreted by Windows systems as an absolute path.\n" +
           kAbsoluteTail},
      {name255, NoiseLevel::Normal, ""},
      {name256, NoiseLevel::Normal, kLengthWarning},
      {name256, NoiseLevel::Quiet, ""},
      {"/../Z:\\" + name256, NoiseLevel::Silent, ""},
      {"", NoiseLevel::Debug, ""},
  };
  for (const ToPar2Case& c : cases) {
    // The name is cut to 40 characters to keep the trace of the 256-character cases readable.
    SCOPED_TRACE("local name \"" + c.local.substr(0, 40) + "\" at level " + std::to_string(static_cast<int>(c.level)));
    const Translated result = ToPar2(c.local, c.level);
    // Warnings never alter the name: what is stored equals the local name even when every rule
    // objects to it.
    EXPECT_EQ(result.name, c.local);
    EXPECT_EQ(result.errors, c.lines);
  }
}

// Resolves `name` below the base the way the file system would (no links
// are involved: every component is a plain name) and tells whether it ends
// strictly inside the base without ever stepping above it.
bool StaysStrictlyInside(const std::vector<std::string>& base, const std::string& name) {
  std::vector<std::string> path = base;
  std::string::size_type start = 0;
  // `<=` lets the empty component after a final slash, or of an empty name, be taken as well; the
  // loop ends because `start` then becomes size + 1.
  while (start <= name.size()) {
    std::string::size_type end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(start, end - start);
    if (component == "..") {
      // Stepping above the base fails at once, even if later components would lead back in, as in
      // "../here/x".
      if (path.size() <= base.size()) return false;
      path.pop_back();
    } else if (!component.empty() && component != ".") {
      path.push_back(component);
    }
    start = end + 1;
  }
  // Ending at the base itself is not enough: "a/.." names the directory and no file in it.
  return path.size() > base.size();
}

// Checks the helper on known answers first, since the random test below proves no more than this
// resolver can detect.
TEST(TranslateFilenameFromPar2ToLocal, ResolverOfTheTestIsSound) {
  const std::vector<std::string> base = {"restore", "here"};
  EXPECT_TRUE(StaysStrictlyInside(base, "a"));
  EXPECT_TRUE(StaysStrictlyInside(base, "a/../b"));
  EXPECT_FALSE(StaysStrictlyInside(base, ""));
  EXPECT_FALSE(StaysStrictlyInside(base, "."));
  EXPECT_FALSE(StaysStrictlyInside(base, "a/.."));
  EXPECT_FALSE(StaysStrictlyInside(base, ".."));
  EXPECT_FALSE(StaysStrictlyInside(base, "../here/x"));
  EXPECT_FALSE(StaysStrictlyInside(base, "//"));
}

// Joins random pieces into stored names and checks each translation with the resolver.
// Neighbouring pieces also merge, so "." and "." form a parent step and "a" with ".." forms "a..",
// which reaches combinations the table of fixed cases does not list.
TEST(TranslateFilenameFromPar2ToLocal, NoNameLeavesTheBaseDirectory) {
  const std::vector<std::string> base = {"restore", "here"};
  const std::vector<std::string> pieces = {"/", "\\", ".", "..", ":", "a", "b", "\x01"};
  // The fixed seed repeats the same names on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20240605);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  // Counts pieces and not characters; 0 gives the empty stored name.
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 200000; ++round) {
    std::string stored;
    const int count = length(random);
    for (int i = 0; i < count; ++i) stored += pieces[pick(random)];

    const std::string local = ToLocal(stored, NoiseLevel::Silent).name;
    // Only a name of nothing but "." components and separators may name no
    // file at all (and callers refuse it).
    if (local.empty()) {
      // A parent step does not reach this branch empty-handed, since it is kept as "%2E%2E"; a
      // letter, colon or control character in the stored name would mean that part of it was lost.
      ASSERT_EQ(stored.find_first_not_of("./\\"), std::string::npos) << "stored \"" << stored << "\"";
      // The resolver answers false for an empty name, so it must not be asked here.
      continue;
    }
    ASSERT_TRUE(StaysStrictlyInside(base, local)) << "stored \"" << stored << "\" became \"" << local << "\"";
    for (char c : local) {
      // Control characters must have become escapes and backslashes slashes. The cast keeps bytes
      // from 0x80 up from comparing as negative where char is signed.
      ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == '\\')
          << "stored \"" << stored << "\" became \"" << local << "\"";
    }
  }
}

}  // namespace
