/*
 * Checks how CommandLine turns an argument list into settings, a success flag and exact messages,
 * and how recovery block and file counts are worked out. The fixture fills a temporary directory
 * and makes it the working directory, because Parse looks names up on disk and derives block sizes
 * from the real file sizes. Most parsing tests are tables of cases: RunCases gives each case a
 * fresh CommandLine with its own output streams, RunParse builds the argv, and the case's check
 * then reads the getters. The two RecoveryCounts tests need no files and call the calculations
 * directly with plain numbers.
 */
#include "cli/commandline.h"
#include "common/block_size_limit.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using par2test::ScopedWorkingDirectory;
using par2test::TempDir;

// Data files of every test, in a temporary working directory.
class CommandLineTest : public ::testing::Test {
 protected:
  // Declared before inside, so that even without TearDown the working directory guard is destroyed
  // first and the directory itself last.
  TempDir dir;
  // Absolute path of the directory, without a trailing slash. Expected paths are made by appending
  // "/name" to this text, so its spelling has to be the one Parse produces when it makes a name
  // absolute.
  std::string cwd;
  // Held by pointer so that the change of directory can start in SetUp, after the files exist, and
  // end in TearDown, before the members are destroyed.
  std::unique_ptr<ScopedWorkingDirectory> inside;

  // Runs before each test, so no test sees files or a working directory left by another one. The
  // working directory belongs to the whole process, which means two of these tests cannot run side
  // by side in threads.
  void SetUp() override {
    // The sizes feed the expected numbers: f with 100 bytes makes 25 blocks of 4, big with 1000000
    // bytes makes 2000 blocks of 500. Changing a size or adding a name that matches "t*", "?ive"
    // or "*.par2" can change results in tests further down. The recovery files hold only the
    // letter x, so the parser is shown to choose by name and existence, not by content.
    const struct {
      const char* name;
      size_t size;
    } files[] = {
        {"f", 100},       {"big", 1000000},  {"three", 3},        {"five", 5},    {"ten", 10},
        {"seven", 7},     {"empty", 0},      {"set.par2", 64},    {"x.PAR2", 64}, {"archive.p05", 64},
        {"data.bin", 20}, {"sub/inner", 10}, {"other/outer", 10},
    };
    // "sub/inner" and "other/outer" put one file in each of two subdirectories, which the -R and
    // -B cases rely on.
    for (const auto& file : files) dir.WriteFile(file.name, std::string(file.size, 'x'));
    cwd = dir.path();
    // From here on relative names such as "set.par2" resolve inside the temporary directory. The
    // guard has to live until the test ends, since Parse is called from the test body.
    inside = std::make_unique<ScopedWorkingDirectory>(cwd);
  }
  // Leaves the temporary directory while it still exists; some platforms refuse to remove a
  // directory that is a process's working directory.
  void TearDown() override { inside.reset(); }

  // Gives the absolute form in which the notes on standard output name a file, for example
  // At("sub") is cwd + "/sub". It joins text only and does not touch the disk, so it also serves
  // for names that match nothing, such as At("nomatch*").
  std::string At(const std::string& name) const { return cwd + "/" + name; }
};

struct ParseResult {
  bool ok;
  std::string out;
  std::string err;
};

// Calls Parse the way main would: argc counts the arguments, program name included, and the array
// ends in a null pointer that is not counted. The pointers refer to the strings in args, which
// outlive the call, but the array itself is gone on return. Getters read afterwards must therefore
// not depend on argv.
ParseResult RunParse(CommandLine& commandline, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // Added after the loop so that argv[argc] is null, as the C++ standard guarantees for main;
  // args.size() below leaves it out of the count.
  argv.push_back(nullptr);
  ParseResult result;
  result.ok = commandline.Parse(static_cast<int>(args.size()), argv.data());
  return result;
}

// One row of a table test. The members are filled by position, so a new member belongs at the end
// or every table needs editing.
struct ArgvCase {
  // Goes into the failure trace, which is the only way to tell which row of a long table failed.
  const char* title;
  std::vector<std::string> args;
  bool ok;
  // Compared even when the parse succeeds, so an empty string here demands silence. The -r150 case
  // shows the other combination: it succeeds and still has a warning to match.
  std::string err;                 // exact standard error
  // An empty string and std::nullopt differ: the first demands that nothing was printed, the
  // second skips the comparison, as the -VV row does because another test looks at that text.
  std::optional<std::string> out;  // exact standard output, when it matters
  // Receives the parser after Parse, plus the working directory for building expected paths. A
  // nullptr in the table gives an empty function, which RunCases tests for before calling.
  std::function<void(const CommandLine&, const std::string& cwd)> check;
};

// Runs the rows in order and keeps going after a failed one, since only EXPECT macros are used.
// The check also runs when the success flag was wrong, so one broken row can report several
// failures under the same title.
void RunCases(const std::vector<ArgvCase>& cases, const std::string& cwd) {
  for (const ArgvCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::ostringstream out, err;
    // A new parser per row is essential: options such as -m or -b are refused when given twice, so
    // a reused object could carry one row's options into the next. The streams come first because
    // the parser is built on them.
    CommandLine commandline(out, err);
    const ParseResult result = RunParse(commandline, c.args);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(err.str(), c.err);
    // The comparison is against the whole text, so an extra note or debug line fails the row just
    // as a missing one does.
    if (c.out) {
      EXPECT_EQ(out.str(), *c.out);
    }
    if (c.check) c.check(commandline, cwd);
  }
}

// Whole output of -V and --version, including the line end. The -VV test repeats the same text as
// its first line, so a version change has to be made in both places.
const std::string kVersion = "velmoran-solvane version 1.1.0\n";

// Shows the two ways an operation is chosen. Normally argv[1] names it, in any letter case, and
// parsing goes on at argv[2]. When the program name itself stands for an operation, argv[1] is
// already an ordinary argument. That is why "par2" alone fails for too few arguments, while
// "voz2izired" alone gets past that test and fails later for want of a recovery file. A version
// request succeeds with operation None, so a caller must not take success to mean there is work to
// do.
TEST_F(CommandLineTest, OperationsHelpAndVersion) {
  RunCases(
      {
          {"-V",
           {"par2", "-V"},
           true,
           "",
           kVersion,
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetOperation(), OperationKind::None); }},
          {"--version", {"par2", "--version"}, true, "", kVersion, nullptr},
          {"-VV shows the fork line and the notice", {"par2", "-VV"}, true, "", std::nullopt, nullptr},
          {"par2 alone", {"par2"}, false, "Not enough command line arguments.\n", "", nullptr},
          {"par2 v alone", {"par2", "v"}, false, "Not enough command line arguments.\n", "", nullptr},
          {"unknown operation", {"par2", "x", "a.par2"}, false, "Invalid operation specified: x\n", "", nullptr},
          {"cr is no operation", {"par2", "cr", "a.par2"}, false, "Invalid operation specified: cr\n", "", nullptr},
          {"an unknown first option is an operation",
           {"par2", "-x", "a.par2"},
           false,
           "Invalid operation specified: -x\n",
           "",
           nullptr},
          {"Create in any case",
           {"par2", "Create", "a.par2", "f"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) {
             EXPECT_EQ(c.GetOperation(), OperationKind::Create);
             // Creating drops the .par2 extension and makes the name absolute: "a.par2" becomes
             // cwd + "/a". The file need not exist yet.
             EXPECT_EQ(c.GetParFilename(), cwd + "/a");
             EXPECT_EQ(c.GetExtraFiles(), std::vector<std::string>{cwd + "/f"});
           }},
          {"program name RAV2ODOZEZ.EXE verifies from argv[1]",
           {"/usr/bin/RAV2ODOZEZ.EXE", "set.par2", "f"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) {
             EXPECT_EQ(c.GetOperation(), OperationKind::Verify);
             EXPECT_EQ(c.GetFormat(), RecoverySetFormat::Par2);
             // Verifying keeps the recovery file name as it was typed, extension included, whereas
             // the data file below it is made absolute. Code comparing the two kinds of name has
             // to allow for that.
             EXPECT_EQ(c.GetParFilename(), "set.par2");
             EXPECT_EQ(c.GetExtraFiles(), std::vector<std::string>{cwd + "/f"});
           }},
          {"program name riv2eveder repairs",
           {"riv2eveder", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetOperation(), OperationKind::Repair); }},
          {"voz2izired alone reaches the checks",
           {"voz2izired"},
           false,
           "You must specify a Recovery file.\n",
           "",
           nullptr},
      },
      cwd);
}

// Compares the help text line by line, so that a difference is reported with its line number
// instead of as one large block of text.
TEST_F(CommandLineTest, HelpTextLineByLine) {
  // Built at run time because one line contains the thread count of the machine running the test.
  // Both percent signs in the -r line are expected in the output, since these strings are compared
  // as they stand and pass through no format function. The final empty string stands for the blank
  // line that ends the text.
  const std::vector<std::string> expected = {
      "Usage:",
      "  par2 -h  : show this help",
      "  par2 -V  : show version",
      "  par2 -VV : show version and copyright",
      "",
      "  par2 c(reate) [options] <PAR2 file> [files] : Create PAR2 files",
      "  par2 v(erify) [options] <PAR2 file> [files] : Verify files using PAR2 file",
      "  par2 r(epair) [options] <PAR2 file> [files] : Repair files using PAR2 files",
      "",
      "You may also leave out the \"c\", \"v\", and \"r\" commands by using \"voz2izired\",",
      "\"rav2odozez\", or \"riv2eveder\" instead.",
      "",
      "Options: (all uses)",
      "  -B<path> : Set the basepath to use as reference for the datafiles",
      "  -v [-v]  : Be more verbose",
      "  -q [-q]  : Be more quiet (-q -q gives silence)",
      "  -m<n>    : Memory (in MB) to use",
      "  -t<n>    : Number of threads used for main processing (" +
          std::to_string(std::thread::hardware_concurrency()) + " detected)",
      "  -T<n>    : Number of files hashed in parallel",
      "             (2 are the default)",
      "  --       : Treat all following arguments as filenames",
      "Options: (verify or repair)",
      "  -p       : Purge backup files and par files on successful recovery or",
      "             when no recovery is needed",
      "  -N       : Data skipping (find badly mispositioned data blocks)",
      "  -S<n>    : Skip leaway (distance +/- from expected block position)",
      "Options: (create)",
      "  -a<file> : Set the main PAR2 archive name",
      "  -b<n>    : Set the Block-Count",
      "  -s<n>    : Set the Block-Size (don't use both -b and -s)",
      "  -r<n>    : Level of redundancy (%%)",
      "  -r<c><n> : Redundancy target size, <c>=g(iga),m(ega),k(ilo) bytes",
      "  -c<n>    : Recovery Block-Count (don't use both -r and -c)",
      "  -f<n>    : First Recovery-Block-Number",
      "  -u       : Uniform recovery file sizes",
      "  -l       : Limit size of recovery files (don't use both -u and -l)",
      "  -n<n>    : Number of recovery files (don't use both -n and -l)",
      "  -R       : Recurse into subdirectories",
      "",
      "Example:",
      "   par2 repair *.par2",
      "",
  };
  // All four rows must print the same full text. They differ in the program name, which must not
  // leak into the help, and in the result: after an operation -h still prints the help but counts
  // as a failed parse.
  struct Case {
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {{"par2", "-h"}, true},
      {{"par2", "--help"}, true},
      {{"/some/where/other-name", "-h"}, true},  // always names "par2"
      {{"par2", "c", "-h"}, false},              // after the operation: rejected
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    CommandLine commandline(out, err);
    EXPECT_EQ(RunParse(commandline, c.args).ok, c.ok);
    // Holds for the rejected row too: the help goes to standard output and no error message
    // accompanies it.
    EXPECT_EQ(err.str(), "");
    const std::string text = out.str();
    // Has to stop the test when it fails, because back() on an empty string is undefined and the
    // substr below would take the length minus one.
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    std::vector<std::string> lines;
    // The last line end is cut off first. With text ending in "x\n\n" the stream holds "x\n", from
    // which getline returns only "x", because it reports no empty line after a final line end.
    std::istringstream in(text.substr(0, text.size() - 1));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Restores the blank last line that getline leaves out. Without it the list would be one entry
    // shorter than expected, and the size check below would fail on correct output.
    if (text.size() >= 2 && text[text.size() - 2] == '\n') lines.push_back("");
    // An ASSERT, since the loop below indexes both lists with the same counter and would run past
    // the shorter one.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
  }
}

TEST_F(CommandLineTest, VersionWithNotice) {
  std::ostringstream out, err;
  CommandLine commandline(out, err);
  ASSERT_TRUE(RunParse(commandline, {"par2", "-VV"}).ok);
  std::istringstream in(out.str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The lower bound also protects the fixed indexes 0 to 3 used below, so it must stay an ASSERT
  // and come before them.
  ASSERT_GE(lines.size(), 6u);
  ASSERT_LE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "velmoran-solvane version 1.1.0");
  EXPECT_EQ(lines[1], "A velmoran version 0.8.1~0.8.2 fork, using a Orvell v0.4.0 processing backend");
  EXPECT_EQ(lines[2], "");
  EXPECT_NE(lines[3].find("Copyright"), std::string::npos);
  EXPECT_NE(out.str().find("MIT"), std::string::npos);
}

// Covers where options end, how file arguments are expanded and filtered, and the options shared
// by the operations. A file that is missing, empty, repeated or outside the base path is noted on
// standard output and dropped, and the parse still succeeds. It fails only when creating is left
// with no data file at all, as with the directory "sub" given without -R.
TEST_F(CommandLineTest, OptionsAndFileArguments) {
  using Files = std::vector<std::string>;
  RunCases(
      {
          {"options end at the recovery file name; a later one is a name that is noted",
           {"par2", "c", "-r10", "x.par2", "-b100", "f"},
           true,
           "",
           "Ignoring non-existent source file: " + At("-b100") + "\n",
           [](const CommandLine& c, const std::string& cwd) {
             // The first argument that is no option becomes the recovery file name and closes the
             // option list. The later "-b100" is therefore looked up as a file.
             EXPECT_EQ(c.GetParFilename(), cwd + "/x");
             // Still the default of 2000, which proves that "-b100" was not read as an option.
             EXPECT_EQ(c.GetBlockCount(), 2000u);
             EXPECT_EQ(c.GetExtraFiles(), Files{cwd + "/f"});
             EXPECT_EQ(c.GetRedundancy(), 10u);
             // A 100-byte file cannot fill 2000 blocks, so the size stops at 4, the smallest
             // multiple of 4, and the file makes 100 / 4 = 25 blocks.
             EXPECT_EQ(c.GetBlockSize(), 4u);
             // 10% of 25 is 2.5, which is rounded up to 3 here.
             EXPECT_EQ(c.GetRecoveryBlockCount(), 3u);  // 10% of 25 blocks
           }},
          {"-- makes -x.par2 the recovery file",
           {"par2", "c", "--", "-x.par2", "f"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) { EXPECT_EQ(c.GetParFilename(), cwd + "/-x"); }},
          {"--x is no option",
           {"bin/par2", "v", "--x", "set.par2"},
           false,
           "Unknown option: --x\n"
           "  (Options must appear after create, repair or verify.)\n"
           "  (Run \"bin/par2 --help\" for supported options.)\n",
           "",
           nullptr},
          {"wildcard file arguments; one that matches nothing is noted",
           {"par2", "c", "x.par2", "t*", "?ive", "nomatch*"},
           true,
           "",
           "Ignoring non-existent source file: " + At("nomatch*") + "\n",
           [](const CommandLine& c, const std::string& cwd) {
             // Arguments are expanded in the order given, so the matches of "t*" come before that
             // of "?ive"; within "t*", ten comes before three. The order is part of the result,
             // since the vectors are compared element by element.
             EXPECT_EQ(c.GetExtraFiles(), (Files{cwd + "/ten", cwd + "/three", cwd + "/five"}));
           }},
          {"-R takes whole subdirectories",
           {"par2", "c", "-R", "x.par2", "sub"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) {
             EXPECT_TRUE(c.GetRecursive());
             // Only the file inside is listed, not the directory. Without -R the same argument
             // yields nothing.
             EXPECT_EQ(c.GetExtraFiles(), Files{cwd + "/sub/inner"});
           }},
          {"a directory without -R adds nothing and is noted",
           {"par2", "c", "x.par2", "sub"},
           false,
           "You must specify a list of files when creating.\n",
           "Ignoring non-existent source file: " + At("sub") + "\n",
           nullptr},
          {"duplicates and empty files are noted",
           {"par2", "c", "x.par2", "f", "empty", "./f"},
           true,
           "",
           "Skipping 0 byte file: " + At("empty") + "\nSkipping duplicate filename: " + At("f") + "\n",
           [](const CommandLine& c, const std::string& cwd) { EXPECT_EQ(c.GetExtraFiles(), Files{cwd + "/f"}); }},
          {"files outside -B are noted",
           {"par2", "c", "-B", At("sub"), "x.par2", "sub/inner", "other/outer"},
           true,
           "",
           "Ignoring out of basepath source file: " + At("other/outer") + "\n",
           [](const CommandLine& c, const std::string& cwd) {
             // The base path is stored with a trailing slash even though the argument had none.
             EXPECT_EQ(c.GetBasePath(), cwd + "/sub/");
             // The file in "other" is left out, yet the parse succeeds because one file inside the
             // base path remains.
             EXPECT_EQ(c.GetExtraFiles(), Files{cwd + "/sub/inner"});
           }},
          {"-B in the same argument, made absolute",
           {"par2", "v", "-Bsub/../other", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) { EXPECT_EQ(c.GetBasePath(), cwd + "/other/"); }},
          {"-B. is the working directory, as -B./ is",
           {"par2", "c", "-B.", "x.par2", "sub/inner"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) {
             // The dot must not survive in the result: "-B." gives the absolute working directory
             // with a single slash at the end.
             EXPECT_EQ(c.GetBasePath(), cwd + "/");
             EXPECT_EQ(c.GetExtraFiles(), Files{cwd + "/sub/inner"});
           }},
          {"-B.. is the parent directory",
           {"par2", "v", "-B..", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) {
             // Cuts the last component off the text of cwd and puts the slash back, for example
             // "/tmp/abc" becomes "/tmp/".
             EXPECT_EQ(c.GetBasePath(), cwd.substr(0, cwd.rfind('/')) + "/");
           }},
          {"default base path is the recovery file's directory",
           {"par2", "v", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) {
             // "set.par2" has no directory part, so its directory is the working directory.
             EXPECT_EQ(c.GetBasePath(), cwd + "/");
             EXPECT_EQ(c.GetNoiseLevel(), NoiseLevel::Normal);
             // The option counts megabytes but the getter returns bytes: 128 * 1048576 =
             // 134217728, the number the debug line also prints.
             EXPECT_EQ(c.GetMemoryLimit(), 128u * 1048576u);
             EXPECT_EQ(c.GetFileThreads(), 2u);
             // Zero is what the getter gives when no -t was present; the user cannot ask for it
             // with -T, where 0 is refused.
             EXPECT_EQ(c.GetNumThreads(), 0u);
           }},
          {"-qq",
           {"par2", "v", "-qq", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetNoiseLevel(), NoiseLevel::Silent); }},
          {"-q -q",
           {"par2", "v", "-q", "-q", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetNoiseLevel(), NoiseLevel::Silent); }},
          {"-q",
           {"par2", "v", "-qx", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetNoiseLevel(), NoiseLevel::Quiet); }},
          {"-v",
           {"par2", "v", "-v", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetNoiseLevel(), NoiseLevel::Verbose); }},
          {"-q -v", {"par2", "v", "-q", "-v", "set.par2"}, false, "Cannot use both -v and -q.\n", "", nullptr},
          {"-v -q", {"par2", "v", "-v", "-q", "set.par2"}, false, "Cannot use both -v and -q.\n", "", nullptr},
          {"-v -v -v gives Debug and its lines",
           {"par2", "v", "-v", "-v", "-v", "set.par2"},
           true,
           "",
           "[DEBUG] memorylimit: 134217728 bytes\n[DEBUG] parfilename: set.par2\n[DEBUG] basepath: " + cwd + "/\n",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetNoiseLevel(), NoiseLevel::Debug); }},
          {"-t4x",
           {"par2", "v", "-t4x", "-T3", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) {
             // Reading stops at the first character that is no digit, so "4x" counts as 4. The
             // memory option is stricter and refuses "-m12x"; the two must not be given one shared
             // number reader without keeping that difference.
             EXPECT_EQ(c.GetNumThreads(), 4u);
             EXPECT_EQ(c.GetFileThreads(), 3u);
           }},
          {"-tx", {"par2", "v", "-tx", "set.par2"}, false, "Invalid thread option: -tx\n", "", nullptr},
          {"-t", {"par2", "v", "-t", "set.par2"}, false, "Invalid thread option: -t\n", "", nullptr},
          {"-T0", {"par2", "v", "-T0", "set.par2"}, false, "Invalid file-thread option: -T0\n", "", nullptr},
          {"-m",
           {"par2", "v", "-m64", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetMemoryLimit(), 64u * 1048576u); }},
          {"-m twice",
           {"par2", "v", "-m64", "-m32", "set.par2"},
           false,
           "Cannot specify memory limit twice.\n",
           "",
           nullptr},
          {"-m0", {"par2", "v", "-m0", "set.par2"}, false, "Invalid memory limit option: -m0\n", "", nullptr},
          {"-m12x", {"par2", "v", "-m12x", "set.par2"}, false, "Invalid memory limit option: -m12x\n", "", nullptr},
          {"-p when verifying",
           {"par2", "v", "-p", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_TRUE(c.GetPurgeFiles()); }},
          {"-p when creating",
           {"par2", "c", "-p", "x.par2", "f"},
           false,
           "Cannot specify purge unless repairing or verifying.\n",
           "",
           nullptr},
          {"-N without -S leaves a leeway of 64",
           {"par2", "r", "-N", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) {
             // With -N alone the leeway is filled in as 64. The order matters when both are given:
             // -N has to come first, because -S is refused while skipping is off.
             EXPECT_TRUE(c.GetSkipData());
             EXPECT_EQ(c.GetSkipLeaway(), 64u);
           }},
          {"-N -S",
           {"par2", "r", "-N", "-S4294967299", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetSkipLeaway(), UINT64_C(4294967299)); }},
          {"-S4294967300 is too long",
           {"par2", "r", "-N", "-S4294967300", "set.par2"},
           false,
           "Invalid skipleaway option: -S4294967300\n",
           "",
           nullptr},
          {"-N when creating",
           {"par2", "c", "-N", "x.par2", "f"},
           false,
           "Cannot specify Data Skipping unless reparing or verifying.\n",
           "",
           nullptr},
          {"-S when creating",
           {"par2", "c", "-S10", "x.par2", "f"},
           false,
           "Cannot specify skip leaway when creating.\n",
           "",
           nullptr},
          {"-N after -S is too late",
           {"par2", "v", "-S10", "-N", "set.par2"},
           false,
           "Cannot specify skip leaway and no skipping.\n",
           "",
           nullptr},
          {"-a name when verifying is ignored",
           {"par2", "v", "-a", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetParFilename(), "set.par2"); }},
          {"-a names the recovery set when creating",
           {"par2", "c", "-a", "named", "f", "ten"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) {
             // With -a the name is taken from the option, here from the following argument, and
             // made absolute like any other name when creating.
             EXPECT_EQ(c.GetParFilename(), cwd + "/named");
             // Since -a has already named the set, the first free argument is a data file and not
             // the recovery file; f would otherwise be missing from this list.
             EXPECT_EQ(c.GetExtraFiles(), (Files{cwd + "/f", cwd + "/ten"}));
           }},
          {"-a with a wildcard",
           {"par2", "c", "-ax*", "f"},
           false,
           "par2 file must not have a wildcard in it.\nfailed to set the main par file\n",
           "",
           nullptr},
          {"any other option", {"par2", "v", "-z", "set.par2"}, false, "Invalid option specified: -z\n", "", nullptr},
          {"a lone dash", {"par2", "v", "-", "set.par2"}, false, "Invalid option specified: -\n", "", nullptr},
          {"-R unless creating",
           {"par2", "v", "-R", "set.par2"},
           false,
           "Cannot specific Recursive unless creating.\n",
           "",
           nullptr},
          {"an empty argument is skipped", {"par2", "v", "", "set.par2"}, true, "", "", nullptr},
      },
      cwd);
}

// Covers the options for creating, with each limit tested on both sides where possible: 32768
// blocks pass and 32769 fail. Conflicts are found while the options are read, so the message
// depends on which came second; -r then -c and -c then -r have different texts. Some faults show
// up only after the options: "-r0 -n3" passes them and fails when the block count is computed,
// while "-n3 -r0" is refused at once.
TEST_F(CommandLineTest, CreateOptionLimits) {
  RunCases(
      {
          {"-b32768",
           {"par2", "c", "-b32768", "x.par2", "f"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetBlockCount(), 32768u); }},
          {"-b32769",
           {"par2", "c", "-b32769", "x.par2", "f"},
           false,
           "Invalid block count option: -b32769\n",
           "",
           nullptr},
          {"-b0", {"par2", "c", "-b0", "x.par2", "f"}, false, "Invalid block count option: -b0\n", "", nullptr},
          {"-b unless creating",
           {"par2", "v", "-b10", "set.par2"},
           false,
           "Cannot specify block count unless creating.\n",
           "",
           nullptr},
          {"-b twice",
           {"par2", "c", "-b10", "-b10", "x.par2", "f"},
           false,
           "Cannot specify block count twice.\n",
           "",
           nullptr},
          {"-s then -b",
           {"par2", "c", "-s8", "-b10", "x.par2", "f"},
           false,
           "Cannot specify both block count and block size.\n",
           "",
           nullptr},
          {"-b then -s",
           {"par2", "c", "-b10", "-s8", "x.par2", "f"},
           false,
           "Cannot specify both block count and block size.\n",
           "",
           nullptr},
          {"-s4097",
           {"par2", "c", "-s4097", "x.par2", "f"},
           false,
           "Block size must be a multiple of 4.\n",
           "",
           nullptr},
          {"-s0", {"par2", "c", "-s0", "x.par2", "f"}, false, "Invalid block size option: -s0\n", "", nullptr},
          {"-s12x", {"par2", "c", "-s12x", "x.par2", "f"}, false, "Invalid block size option: -s12x\n", "", nullptr},
          {"-s twice",
           {"par2", "c", "-s8", "-s8", "x.par2", "f"},
           false,
           "Cannot specify block size twice.\n",
           "",
           nullptr},
          {"-s at its largest",
           {"par2", "c", "-s4294967296", "x.par2", "f"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) {
             // The limit is 4294967296, one more than 32 bits can hold, so the size has to be read
             // and stored in 64 bits. The next multiple of 4, 4294967300, is refused.
             EXPECT_EQ(c.GetBlockSize(), kLargestBlockSizeOption);
           }},
          {"-s past its largest",
           {"par2", "c", "-s4294967300", "x.par2", "f"},
           false,
           "Invalid block size option: -s4294967300\n",
           "",
           nullptr},
          {"-s",
           {"par2", "c", "-s40", "x.par2", "f"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) {
             EXPECT_EQ(c.GetBlockSize(), 40u);
             // 100 bytes in blocks of 40 take 3 blocks, the last one partly filled. 5% of 3 is
             // 0.15, and a redundancy above zero must not end up as no recovery at all.
             EXPECT_EQ(c.GetRecoveryBlockCount(), 1u);  // 5% of 3 blocks, raised to 1
           }},
          {"-c alone gives no recovery blocks",
           {"par2", "c", "-c", "x.par2", "f"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) {
             // The flag is what tells an explicit zero from an absent option. Without it a count
             // of 0 would be replaced by the default redundancy.
             EXPECT_TRUE(c.GetRecoveryBlockCountSet());
             EXPECT_EQ(c.GetRecoveryBlockCount(), 0u);
           }},
          {"-c32769",
           {"par2", "c", "-c32769", "x.par2", "f"},
           false,
           "Invalid recoveryblockcount option: -c32769\n",
           "",
           nullptr},
          {"-c twice",
           {"par2", "c", "-c1", "-c1", "x.par2", "f"},
           false,
           "Cannot specify recovery block count twice.\n",
           "",
           nullptr},
          {"-r then -c",
           {"par2", "c", "-r5", "-c1", "x.par2", "f"},
           false,
           "Cannot specify both recovery block count and redundancy.\n",
           "",
           nullptr},
          {"-c then -r",
           {"par2", "c", "-c1", "-r5", "x.par2", "f"},
           false,
           "Cannot specify both redundancy and recovery block count.\n",
           "",
           nullptr},
          {"-n then -c0",
           {"par2", "c", "-n2", "-c0", "x.par2", "f"},
           false,
           "Cannot set recoveryblockcount to 0 and file count > 0\n",
           "",
           nullptr},
          {"-c0 then -n",
           {"par2", "c", "-c0", "-n2", "x.par2", "f"},
           false,
           "Cannot set file count when recovery block count is set to 0.\n",
           "",
           nullptr},
          {"-f alone gives 0",
           {"par2", "c", "-f", "x.par2", "f"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetFirstRecoveryBlock(), 0u); }},
          {"-f32769",
           {"par2", "c", "-f32769", "x.par2", "f"},
           false,
           "Invalid first block option: -f32769\n",
           "",
           nullptr},
          {"-f65000",
           {"par2", "c", "-f65000", "x.par2", "f"},
           false,
           "Invalid first block option: -f65000\n",
           "",
           nullptr},
          {"-f twice",
           {"par2", "c", "-f5", "-f6", "x.par2", "f"},
           false,
           "Cannot specify first block twice.\n",
           "",
           nullptr},
          {"-f32768 with 32768 blocks",
           {"par2", "c", "-f32768", "-c32768", "x.par2", "f"},
           false,
           "First recovery block number is too high.\n",
           "",
           nullptr},
          {"-f32768 with 32767 blocks",
           {"par2", "c", "-f32768", "-c32767", "x.par2", "f"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) {
             // First number plus count may reach 65535 and no more: 32768 + 32767 = 65535 passes,
             // and the row before, with 32768 + 32768 = 65536, is refused.
             EXPECT_EQ(c.GetFirstRecoveryBlock(), 32768u);
             EXPECT_EQ(c.GetRecoveryBlockCount(), 32767u);
           }},
          {"-rk gives no size, refused later",
           {"par2", "c", "-rk", "x.par2", "f"},
           false,
           "Redundancy and Redundancysize not set.\n",
           "",
           nullptr},
          {"-r alone",
           {"par2", "c", "-r", "x.par2", "f"},
           false,
           "Redundancy and Redundancysize not set.\n",
           "",
           nullptr},
          {"-rG10 is a bad percentage",
           {"par2", "c", "-rG10", "x.par2", "f"},
           false,
           "Invalid redundancy option: -rG10\n",
           "",
           nullptr},
          {"-r150 warns",
           {"par2", "c", "-r150", "x.par2", "f"},
           true,
           "WARNING: Creating recovery file(s) with 150% redundancy.\n",
           "",
           [](const CommandLine& c, const std::string&) {
             EXPECT_EQ(c.GetRedundancy(), 150u);
             // 150% of 25 is 37.5, rounded up to 38. Percentages above 100 are allowed and only
             // bring the warning.
             EXPECT_EQ(c.GetRecoveryBlockCount(), 38u);  // of 25 blocks
           }},
          {"-r unless creating",
           {"par2", "v", "-r5", "set.par2"},
           false,
           "Cannot specify redundancy unless creating.\n",
           "",
           nullptr},
          {"-r twice",
           {"par2", "c", "-r5", "-rk10", "x.par2", "f"},
           false,
           "Cannot specify redundancy twice.\n",
           "",
           nullptr},
          {"-rm target size",
           {"par2", "c", "-rm1x", "-s4096", "x.par2", "big"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) {
             // The letter m multiplies by 1048576, and the x after the digit is ignored.
             EXPECT_EQ(c.GetRedundancySize(), 1048576u);
             // 245 source blocks; the estimate of 233 blocks gives 8 files of
             // 245 * 21 bytes of overhead each.
             EXPECT_EQ(c.GetRecoveryBlockCount(), (1048576u - 8u * 245u * 21u) / 4166u);
           }},
          {"-r0 -n3 passes the options",
           {"par2", "c", "-r0", "-n3", "x.par2", "f"},
           false,
           "Redundancy and Redundancysize not set.\n",
           "",
           nullptr},
          {"-n3 -r0 is refused",
           {"par2", "c", "-n3", "-r0", "x.par2", "f"},
           false,
           "Cannot set redundancy to 0 and file count > 0\n",
           "",
           nullptr},
          {"-u -l",
           {"par2", "c", "-u", "-l", "x.par2", "f"},
           false,
           "Cannot specify two recovery file size schemes.\n",
           "",
           nullptr},
          {"-l -u",
           {"par2", "c", "-l", "-u", "x.par2", "f"},
           false,
           "Cannot specify two recovery file size schemes.\n",
           "",
           nullptr},
          {"-ux", {"par2", "c", "-ux", "x.par2", "f"}, false, "Invalid option: -ux\n", "", nullptr},
          {"-lx", {"par2", "c", "-lx", "x.par2", "f"}, false, "Invalid option: -lx\n", "", nullptr},
          {"-u unless creating",
           {"par2", "v", "-u", "set.par2"},
           false,
           "Cannot specify uniform files unless creating.\n",
           "",
           nullptr},
          {"-l unless creating",
           {"par2", "v", "-l", "set.par2"},
           false,
           "Cannot specify limit files unless creating.\n",
           "",
           nullptr},
          {"-n then -l",
           {"par2", "c", "-n2", "-l", "x.par2", "f"},
           false,
           "Cannot specify limited size and number of files at the same time.\n",
           "",
           nullptr},
          {"-l then -n",
           {"par2", "c", "-l", "-n2", "x.par2", "f"},
           false,
           "Cannot specify limited size and number of files at the same time.\n",
           "",
           nullptr},
          {"-n twice",
           {"par2", "c", "-n2", "-n2", "x.par2", "f"},
           false,
           "Cannot specify recovery file count twice.\n",
           "",
           nullptr},
          {"-n0", {"par2", "c", "-n0", "x.par2", "f"}, false, "Invalid recovery file count option: -n0\n", "", nullptr},
          {"-n unless creating",
           {"par2", "v", "-n2", "set.par2"},
           false,
           "Cannot specify recovery file count unless creating.\n",
           "",
           nullptr},
          {"defaults of create",
           {"par2", "c", "x.par2", "big"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) {
             // Big is used here because its 1000000 bytes divide evenly: 2000 blocks of 500 bytes,
             // and 5% of 2000 is exactly 100, so rounding plays no part in the defaults.
             EXPECT_EQ(c.GetRecoveryFileScheme(), Scheme::Doubling);
             EXPECT_EQ(c.GetBlockCount(), 2000u);
             EXPECT_EQ(c.GetBlockSize(), 500u);
             EXPECT_EQ(c.GetRedundancy(), 5u);
             // True although no -r was given: the default of 5% is recorded as a set redundancy.
             // Code that wants to know whether the user typed -r cannot use this getter.
             EXPECT_TRUE(c.GetRedundancySet());
             EXPECT_EQ(c.GetRecoveryBlockCount(), 100u);
           }},
      },
      cwd);
}

// Faults of the plain reading: each is refused with the option's own message.
TEST_F(CommandLineTest, RefusesMissingValuesRepeatsAndOverflows) {
  // Rows come in pairs where a type has an edge: the largest value that fits and the first that
  // does not. The refused values are those that would wrap into something plausible, for example
  // 4294967297 threads would become 1 in 32 bits, and 17179869184 units of 2^30 bytes come to
  // 2^64, which would become 0 in 64 bits.
  RunCases(
      {
          {"-B as the last argument", {"par2", "v", "-B"}, false, "Missing value after option: -B\n", "", nullptr},
          {"-a as the last argument", {"par2", "c", "-a"}, false, "Missing value after option: -a\n", "", nullptr},
          {"-a last when verifying is ignored",
           {"par2", "v", "-a"},
           false,
           "You must specify a Recovery file.\n",
           "",
           nullptr},
          {"-B takes the next argument",
           {"par2", "v", "-B", "sub", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) {
             // The argument after a bare -B is used up as its value, so "sub" is not mistaken for
             // the recovery file and "set.par2" keeps that role.
             EXPECT_EQ(c.GetBasePath(), cwd + "/sub/");
             EXPECT_EQ(c.GetParFilename(), "set.par2");
           }},
          {"a second -S",
           {"par2", "v", "-N", "-S10", "-S5", "set.par2"},
           false,
           "Cannot specify skip leaway twice.\n",
           "",
           nullptr},
          {"-m at the 64-bit limit",
           {"par2", "v", "-m17592186044415", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) {
             // 17592186044415 is 2^44 - 1, so the product is 2^64 - 2^20 and just fits. One
             // megabyte more would be 2^64. The UINT64_C constant keeps the multiplication in the
             // test itself at 64 bits.
             EXPECT_EQ(c.GetMemoryLimit(), UINT64_C(17592186044415) * 1048576);
           }},
          {"-m past the 64-bit limit in bytes",
           {"par2", "v", "-m17592186044416", "set.par2"},
           false,
           "Invalid memory limit option: -m17592186044416\n",
           "",
           nullptr},
          {"-m past 64 bits",
           {"par2", "v", "-m99999999999999999999999", "set.par2"},
           false,
           "Invalid memory limit option: -m99999999999999999999999\n",
           "",
           nullptr},
          {"-t at 32 bits",
           {"par2", "v", "-t4294967295", "set.par2"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetNumThreads(), UINT32_MAX); }},
          {"-t past 32 bits",
           {"par2", "v", "-t4294967296", "set.par2"},
           false,
           "Invalid thread option: -t4294967296\n",
           "",
           nullptr},
          {"-T past 32 bits",
           {"par2", "v", "-T4294967297x", "set.par2"},
           false,
           "Invalid file-thread option: -T4294967297x\n",
           "",
           nullptr},
          {"-n past 32 bits",
           {"par2", "c", "-n4294967296", "x.par2", "f"},
           false,
           "Invalid recovery file count option: -n4294967296\n",
           "",
           nullptr},
          {"-r past 32 bits",
           {"par2", "c", "-r4294967296", "x.par2", "f"},
           false,
           "Invalid redundancy option: -r4294967296\n",
           "",
           nullptr},
          {"-rg past 64 bits",
           {"par2", "c", "-rg17179869184", "x.par2", "f"},
           false,
           "Invalid redundancy option: -rg17179869184\n",
           "",
           nullptr},
          {"-rm past 64 bits",
           {"par2", "c", "-rm17592186044416", "x.par2", "f"},
           false,
           "Invalid redundancy option: -rm17592186044416\n",
           "",
           nullptr},
          {"-rk past 64 bits",
           {"par2", "c", "-rk18014398509481984", "x.par2", "f"},
           false,
           "Invalid redundancy option: -rk18014398509481984\n",
           "",
           nullptr},
          {"-rk digits past 64 bits",
           {"par2", "c", "-rk99999999999999999999", "x.par2", "f"},
           false,
           "Invalid redundancy option: -rk99999999999999999999\n",
           "",
           nullptr},
          {"a huge percentage is not wrapped",
           {"par2", "c", "-r4294967295", "-s4", "x.par2", "f"},
           false,
           "WARNING: Creating recovery file(s) with 4294967295% redundancy.\n"
           "Too many recovery blocks requested.\n",
           "",
           nullptr},
      },
      cwd);
}

// Shows how the recovery file is found and its format told from the name. When verifying, the file
// must exist, possibly under an extension the user left out; when creating, the name is free but
// data files are required.
TEST_F(CommandLineTest, RecoveryFileNameAndFormat) {
  using Files = std::vector<std::string>;
  RunCases(
      {
          {"x finds x.PAR2",
           {"par2", "v", "x"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) {
             // The extension is added in the form found on disk, here in capitals, and the name
             // stays relative as typed.
             EXPECT_EQ(c.GetParFilename(), "x.PAR2");
             EXPECT_EQ(c.GetFormat(), RecoverySetFormat::Par2);
           }},
          {"archive.p05 is PAR 1.0",
           {"par2", "v", "archive.p05"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string&) { EXPECT_EQ(c.GetFormat(), RecoverySetFormat::Par1); }},
          {"missing .par2", {"par2", "v", "missing.par2"}, false, "failed to set the main par file\n", "", nullptr},
          {"missing name without extension",
           {"par2", "v", "missing"},
           false,
           "failed to set the main par file\n",
           "",
           nullptr},
          {"wildcard in the recovery file name",
           {"par2", "v", "*.par2"},
           false,
           "par2 file must not have a wildcard in it.\nfailed to set the main par file\n",
           "",
           nullptr},
          {"an existing plain file passes the name on",
           {"par2", "v", "data.bin", "set.par2", "f"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) {
             // data.bin exists but is no recovery file, so it is passed over and the next argument
             // takes the role. It does not turn up among the data files either.
             EXPECT_EQ(c.GetParFilename(), "set.par2");
             EXPECT_EQ(c.GetExtraFiles(), Files{cwd + "/f"});
           }},
          {"create needs data files",
           {"par2", "c", "x.par2"},
           false,
           "You must specify a list of files when creating.\n",
           "",
           nullptr},
          {"create protects a lone data file",
           {"par2", "c", "data.bin"},
           true,
           "",
           "",
           [](const CommandLine& c, const std::string& cwd) {
             // With a single existing file, that file is both protected and the source of the
             // set's name. Its extension is kept, as only a recovery file extension is removed; a
             // name that does not exist leaves no data file and fails.
             EXPECT_EQ(c.GetParFilename(), cwd + "/data.bin");
             EXPECT_EQ(c.GetExtraFiles(), Files{cwd + "/data.bin"});
           }},
          {"create of a missing lone name",
           {"par2", "c", "nothing"},
           false,
           "You must specify a list of files when creating.\n",
           "",
           nullptr},
      },
      cwd);
}

// The expected size is the smallest multiple of 4 at which the files together fit the block count,
// with each file starting a new block. For ten and five in 3 blocks, size 4 needs 3 + 2 = 5 blocks
// and size 8 needs 2 + 1 = 3. For big and three in 2000 blocks, 500 needs 2001 and 504 needs 1985
// + 1 = 1986, 5% of which is 99.3, giving 99.
TEST_F(CommandLineTest, BlockSizeFromBlockCount) {
  struct Case {
    const char* title;
    std::vector<std::string> args;
    bool ok;
    std::string err;
    // Bytes, always a multiple of 4. In the row that fails it is only a filler, as is the count
    // below.
    uint64_t blocksize;
    uint32_t recoveryblocks;
  } cases[] = {
      {"one file of 1000000 bytes", {"par2", "c", "x.par2", "big"}, true, "", 500, 100},
      {"10 and 5 bytes in 3 blocks", {"par2", "c", "-b3", "x.par2", "ten", "five"}, true, "", 8, 1},
      {"1000000 and 3 bytes", {"par2", "c", "x.par2", "big", "three"}, true, "", 504, 99},
      {"7 bytes", {"par2", "c", "x.par2", "seven"}, true, "", 4, 1},
      {"three files in 3 blocks", {"par2", "c", "-b3", "x.par2", "ten", "seven", "five"}, true, "", 12, 1},
      {"three files in 2 blocks",
       {"par2", "c", "-b2", "x.par2", "ten", "seven", "five"},
       false,
       "Block count (2) cannot be smaller than the number of files(3). \n",
       0,
       0},
      {"two files, many blocks", {"par2", "c", "-b1000", "x.par2", "big", "f"}, true, "", 1004, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::ostringstream out, err;
    CommandLine commandline(out, err);
    EXPECT_EQ(RunParse(commandline, c.args).ok, c.ok);
    EXPECT_EQ(err.str(), c.err);
    // After a refused parse no block size is promised, so the getters are not looked at. The
    // message has been compared by then.
    if (!c.ok) continue;
    EXPECT_EQ(commandline.GetBlockSize(), c.blocksize);
    EXPECT_EQ(commandline.GetRecoveryBlockCount(), c.recoveryblocks);
  }
}

// Calls the calculation without a command line, which allows inputs that would need huge files
// otherwise, such as 32768 source blocks. The count comes from an explicit number, a percentage or
// a target size in bytes, and the row with none of these must fail instead of returning 0.
TEST(RecoveryCounts, RecoveryBlockCount) {
  struct Case {
    const char* title;
    uint32_t sourceblocks;
    uint64_t blocksize;
    uint32_t firstblock;
    // True makes setcount the answer, even when it is 0; false makes the percentage or the target
    // size decide.
    bool countset;
    uint32_t setcount;
    // In percent of the source blocks, rounded, and raised to 1 when a small set would round to
    // nothing: 5% of 9 is 0.45 and gives 1.
    uint32_t redundancy;
    // Target in bytes, with 0 meaning that none was given. A target too small for even the
    // overhead still gives one block; a subtraction below zero in unsigned arithmetic would give a
    // huge count instead.
    uint64_t redundancysize;
    bool ok;
    uint32_t expected;
    std::string err;
  } cases[] = {
      {"5% of 1000", 1000, 4, 0, false, 0, 5, 0, true, 50, ""},
      {"5% of 9 raised to 1", 9, 4, 0, false, 0, 5, 0, true, 1, ""},
      {"-c0", 9, 4, 0, true, 0, 0, 0, true, 0, ""},
      {"nothing set", 9, 4, 0, false, 0, 0, 0, false, 0, "Redundancy and Redundancysize not set.\n"},
      {"100% of 32768", 32768, 4, 0, false, 0, 100, 0, true, 32768, ""},
      // In 32 bits 32768 * 131072 wraps to 0 and would give one block.
      {"131072% of 32768", 32768, 4, 0, false, 0, 131072, 0, false, 0, "Too many recovery blocks requested.\n"},
      {"200% of 32768", 32768, 4, 0, false, 0, 200, 0, false, 0, "First recovery block number is too high.\n"},
      {"first block too high", 10, 4, 32768, true, 32768, 0, 0, false, 0, "First recovery block number is too high.\n"},
      {"first block just fits", 10, 4, 32768, true, 32767, 0, 0, true, 32767, ""},
      {"target size smaller than the overhead", 1000, 4, 0, false, 0, 0, 1000, true, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::ostringstream out, err;
    // The argument works both ways: it carries the explicit count in and the computed count out.
    // The copy keeps the table row unchanged.
    uint32_t count = c.setcount;
    EXPECT_EQ(
        CommandLine::ComputeRecoveryBlockCount(&count, c.sourceblocks, c.blocksize, c.firstblock, Scheme::Doubling, 0,
                                               c.countset, c.redundancy, c.redundancysize, 1000, out, err),
        c.ok);
    EXPECT_EQ(err.str(), c.err);
    // The expected count means something only on success; failing rows hold 0 there and the
    // content of the variable is left unchecked.
    if (c.ok) {
      EXPECT_EQ(count, c.expected);
    }
  }
}

// Pins the number of files for each way of sharing out the blocks. Doubling 100 blocks gives 1, 2,
// 4, 8, 16, 32 and the remaining 37, hence 7 files. The limited result of 13 fits nine files of 10
// blocks plus the last 10 blocks spread as 1, 2, 4 and 3. Asking for 8 files with 5 blocks is
// refused, as some would have no block.
TEST(RecoveryCounts, RecoveryFileCount) {
  struct Case {
    const char* title;
    Scheme scheme;
    uint32_t blocks;
    // Zero lets the scheme decide. A given count is kept by the uniform scheme, but the limited
    // scheme replaces it with its own.
    uint32_t filecount;
    // Size in bytes of the largest data file, which caps a recovery file in the limited scheme.
    // With the block size of 4 passed below, 40 bytes are 10 blocks. The row with 0 must not
    // divide by zero and yields one block per file.
    uint64_t largest;
    bool ok;
    uint32_t expected;
    std::string err;
  } cases[] = {
      {"no blocks", Scheme::Doubling, 0, 5, 40, true, 0, ""},
      {"doubling 100", Scheme::Doubling, 100, 0, 40, true, 7, ""},
      {"uniform 1", Scheme::Uniform, 1, 0, 40, true, 1, ""},
      {"given count kept", Scheme::Uniform, 100, 3, 40, true, 3, ""},
      {"limited, file of 10 blocks", Scheme::Limited, 100, 0, 40, true, 13, ""},
      {"limited replaces a count", Scheme::Limited, 100, 2, 40, true, 13, ""},
      {"limited, 5 blocks", Scheme::Limited, 5, 0, 40, true, 3, ""},
      {"limited, exact multiple", Scheme::Limited, 20, 0, 40, true, 5, ""},
      {"too many files", Scheme::Doubling, 5, 8, 40, false, 0, "Too many recovery files specified.\n"},
      {"unspecified", Scheme::Unspecified, 5, 0, 40, false, 0, "Scheme unspecified (create, verify, or repair).\n"},
      {"limited with an empty largest file", Scheme::Limited, 5, 0, 0, true, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::ostringstream out, err;
    // Carries the requested number in and the resulting number out, so it starts from the row's
    // value each time.
    uint32_t count = c.filecount;
    EXPECT_EQ(ComputeRecoveryFileCount(out, err, &count, c.scheme, c.blocks, c.largest, 4), c.ok);
    EXPECT_EQ(err.str(), c.err);
    // The function takes both streams, but in these rows it has nothing to say on standard output,
    // not even when it fails.
    EXPECT_EQ(out.str(), "");
    if (c.ok) {
      EXPECT_EQ(count, c.expected);
    }
  }
}

}  // namespace
