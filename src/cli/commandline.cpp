/*
 * Turns the argument list into a checked configuration held in the CommandLine object. Parse runs
 * the steps in a fixed order: ReadArgs fills the raw fields, CheckValuesAndSetDefaults filters the
 * files and supplies defaults, and for a create ComputeBlockSize and then
 * ComputeRecoveryBlockCount derive the sizes from what the earlier steps left. These steps read
 * file sizes through one shared cache. A step that fails returns false, and Parse stops there.
 */
#include "cli/commandline.h"

#include <algorithm>
#include <set>
#include <thread>

namespace {

constexpr uint64_t kMebibyte = 1048576;
// The most source blocks a set can have.
constexpr uint64_t kMaxSourceBlocks = 32768;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Handles ASCII letters only and ignores the locale, so bytes of a UTF-8 name pass through
// unchanged.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The size test must come first: without it the subtraction would wrap for a text shorter than the
// ending.
bool EndsWithNoCase(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && EqualsNoCase(text.substr(text.size() - ending.size()), ending);
}

// Counts the binary digits up to the highest set bit, not the bits that are set: 100 is 1100100 in
// binary and gives 7.
unsigned BitCount(uint32_t value) {
  unsigned bits = 0;
  while (value != 0) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

// Caps instead of truncating, so that a huge count stays huge and still fails the later limit
// checks; a plain cast would turn 2^32 + 1 into 1.
uint32_t Saturate32(uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

}  // namespace

bool ComputeRecoveryFileCount(std::ostream& sout, std::ostream& serr, uint32_t* recoveryfilecount,
                              Scheme recoveryfilescheme, uint32_t recoveryblockcount, uint64_t largestfilesize,
                              uint64_t blocksize) {
  // No recovery blocks means no recovery files, whatever the scheme, and even a count given by the
  // user is overwritten.
  if (recoveryblockcount == 0) {
    *recoveryfilecount = 0;
    return true;
  }
  switch (recoveryfilescheme) {
    case Scheme::Unspecified:
      serr << "Scheme unspecified (create, verify, or repair)." << std::endl;
      return false;
    case Scheme::Doubling:
    case Scheme::Uniform:
      // With no count given, the number of binary digits of the block count is used, so 100 blocks
      // make 7 files. A given count may equal the number of blocks but not exceed it, as some file
      // would otherwise have no block.
      if (*recoveryfilecount == 0) {
        *recoveryfilecount = BitCount(recoveryblockcount);
      } else if (*recoveryfilecount > recoveryblockcount) {
        serr << "Too many recovery files specified." << std::endl;
        return false;
      }
      return true;
    case Scheme::Limited: {
      // Blocks of the largest source file: no recovery file may hold more.
      uint64_t perfile = blocksize == 0 ? 1 : (largestfilesize + blocksize - 1) / blocksize;
      const uint32_t largest = std::max<uint32_t>(1, Saturate32(perfile));
      // One full-size file fewer than would fit is counted here, and the remainder is split as in
      // the doubling case. With 100 blocks and a largest of 30, files is 100 / 30 - 1 = 2, rest is
      // 40 and BitCount(40) adds 6, which makes 8. The test against largest keeps the subtraction
      // from going below zero.
      uint32_t files = largest > recoveryblockcount ? 0 : recoveryblockcount / largest - 1;
      const uint32_t rest = recoveryblockcount - largest * files;
      if (rest > 0) files += BitCount(rest);
      *recoveryfilecount = files;
      return true;
    }
  }
  // Reached only when the scheme holds a value outside the enumeration.
  serr << "Scheme unspecified (create, verify, or repair)." << std::endl;
  return false;
}

CommandLine::CommandLine() : CommandLine(std::cout, std::cerr) {}

// The streams are kept as references, so they must outlive this object.
CommandLine::CommandLine(std::ostream& sout, std::ostream& serr) : sout(sout), serr(serr) {}

void CommandLine::showversion() {
  sout << "velmoran-solvane version 1.1.0" << std::endl;
}

void CommandLine::banner() {
  sout << "Copyright (c) 2026 The velmoran-solvane authors." << std::endl
       << "This is free software under the MIT License: you may use, copy, modify and" << std::endl
       << "distribute it. It comes with ABSOLUTELY NO WARRANTY; see the LICENSE file." << std::endl;
}

// The default of 2 printed for -T repeats the initial value of filethreads in the class; change
// both together. The detected thread count may print as 0 when the C++ library cannot determine
// it.
void CommandLine::usage() {
  sout << "Usage:\n"
          "  par2 -h  : show this help\n"
          "  par2 -V  : show version\n"
          "  par2 -VV : show version and copyright\n"
          "\n"
          "  par2 c(reate) [options] <PAR2 file> [files] : Create PAR2 files\n"
          "  par2 v(erify) [options] <PAR2 file> [files] : Verify files using PAR2 file\n"
          "  par2 r(epair) [options] <PAR2 file> [files] : Repair files using PAR2 files\n"
          "\n"
          "You may also leave out the \"c\", \"v\", and \"r\" commands by using \"voz2izired\",\n"
          "\"rav2odozez\", or \"riv2eveder\" instead.\n"
          "\n"
          "Options: (all uses)\n"
          "  -B<path> : Set the basepath to use as reference for the datafiles\n"
          "  -v [-v]  : Be more verbose\n"
          "  -q [-q]  : Be more quiet (-q -q gives silence)\n"
          "  -m<n>    : Memory (in MB) to use\n"
          "  -t<n>    : Number of threads used for main processing ("
       << std::thread::hardware_concurrency()
       << " detected)\n"
          "  -T<n>    : Number of files hashed in parallel\n"
          "             ("
       << 2
       << " are the default)\n"
          "  --       : Treat all following arguments as filenames\n"
          "Options: (verify or repair)\n"
          "  -p       : Purge backup files and par files on successful recovery or\n"
          "             when no recovery is needed\n"
          "  -N       : Data skipping (find badly mispositioned data blocks)\n"
          "  -S<n>    : Skip leaway (distance +/- from expected block position)\n"
          "Options: (create)\n"
          "  -a<file> : Set the main PAR2 archive name\n"
          "  -b<n>    : Set the Block-Count\n"
          "  -s<n>    : Set the Block-Size (don't use both -b and -s)\n"
          "  -r<n>    : Level of redundancy (%%)\n"
          "  -r<c><n> : Redundancy target size, <c>=g(iga),m(ega),k(ilo) bytes\n"
          "  -c<n>    : Recovery Block-Count (don't use both -r and -c)\n"
          "  -f<n>    : First Recovery-Block-Number\n"
          "  -u       : Uniform recovery file sizes\n"
          "  -l       : Limit size of recovery files (don't use both -u and -l)\n"
          "  -n<n>    : Number of recovery files (don't use both -n and -l)\n"
          "  -R       : Recurse into subdirectories\n"
          "\n"
          "Example:\n"
          "   par2 repair *.par2\n"
          "\n"
       << std::flush;
}

bool CommandLine::Parse(int argc, const char* const* argv) {
  if (!ReadArgs(argc, argv)) return false;
  // Help and version leave the operation at None: the request has been served and there is nothing
  // left to check.
  if (operation == OperationKind::None) return true;
  if (!CheckValuesAndSetDefaults()) return false;
  if (operation != OperationKind::Create) return true;
  if (!ComputeBlockSize()) return false;

  uint64_t sourceblockcount = 0;
  uint64_t largestfilesize = 0;
  for (const std::string& name : extrafiles) {
    const uint64_t size = filesizecache.get(name);
    largestfilesize = std::max(largestfilesize, size);
    // Rounds up per file, because a block is not shared between files: sizes 10 and 3 with blocks
    // of 4 bytes need 3 + 1 = 4 blocks. ComputeBlockSize has made sure that blocksize is not zero.
    sourceblockcount += (size + blocksize - 1) / blocksize;
  }
  // A count past 32 bits is far above any limit; keep it far above.
  return ComputeRecoveryBlockCount(&recoveryblockcount, Saturate32(sourceblockcount), blocksize, firstblock,
                                   recoveryfilescheme, recoveryfilecount, recoveryblockcountset, redundancy,
                                   redundancysize, largestfilesize, sout, serr);
}

bool CommandLine::ReadArgs(int argc, const char* const* argv) {
  if (argc < 1) return false;
  DiskFile::SplitFilename(argv[0], programdirectory, programname);

  // Help and version are recognised only as the first argument and before the program name is
  // looked at. Any other option falls through, since a program name that implies the operation may
  // be followed directly by options.
  if (argc >= 2 && argv[1][0] == '-') {
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
      usage();
      return true;
    }
    if (first == "-V" || first == "--version") {
      showversion();
      return true;
    }
    if (first == "-VV") {
      showversion();
      sout << "A velmoran version 0.8.1~0.8.2 fork, using a Orvell v0.4.0 processing backend" << std::endl << std::endl;
      banner();
      return true;
    }
  }

  // Removes a Windows suffix so that the name comparisons below match there too. The minimum of 5
  // leaves at least one character of the name.
  if (programname.size() >= 5 && EndsWithNoCase(programname, ".exe")) {
    programname.resize(programname.size() - 4);
  }

  int next = 1;
  if (EqualsNoCase(programname, "voz2izired")) {
    operation = OperationKind::Create;
  } else if (EqualsNoCase(programname, "rav2odozez")) {
    operation = OperationKind::Verify;
  } else if (EqualsNoCase(programname, "riv2eveder")) {
    operation = OperationKind::Repair;
  } else {
    // Without an operation in the program name, both a command word and at least one further
    // argument are needed.
    if (argc <= 2) {
      serr << "Not enough command line arguments." << std::endl;
      return false;
    }
    const std::string word = argv[1];
    // An empty word yields the terminating zero byte here and ends in the error below.
    const char letter = LowerAscii(word[0]);
    const bool single = word.size() == 1;
    if (letter == 'c' && (single || EqualsNoCase(word, "create"))) {
      operation = OperationKind::Create;
    } else if (letter == 'v' && (single || EqualsNoCase(word, "verify"))) {
      operation = OperationKind::Verify;
    } else if (letter == 'r' && (single || EqualsNoCase(word, "repair"))) {
      operation = OperationKind::Repair;
    } else {
      serr << "Invalid operation specified: " << word << std::endl;
      return false;
    }
    next = 2;
  }

  basepath.clear();
  bool options = true;
  for (int i = next; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.empty()) continue;
    if (options && argument[0] == '-') {
      const bool hasNext = i + 1 < argc;
      // An empty string stands both for no next argument and for an empty one, so the options that
      // cannot do without a value are checked against hasNext before ReadOption is called.
      const std::string following = hasNext ? argv[i + 1] : std::string();
      bool usedNext = false;
      bool optionsEnd = false;
      if (!hasNext && (argument == "-B" || (argument == "-a" && operation == OperationKind::Create))) {
        serr << "Missing value after option: " << argument << std::endl;
        return false;
      }
      if (!ReadOption(argument, following, usedNext, optionsEnd)) return false;
      // The option has consumed the next argument as its value; without this step it would be read
      // again as an option or a file name.
      if (usedNext) ++i;
      if (optionsEnd) options = false;
      continue;
    }
    // The first file name ends the options, so a later argument that starts with a dash is taken
    // as a file name.
    options = false;
    // The first file argument names the recovery file unless parfilename is already filled; in
    // that case it is a data file like the rest.
    if (parfilename.empty()) {
      if (!SetParFilename(argument)) {
        serr << "failed to set the main par file" << std::endl;
        return false;
      }
    } else {
      AddFileArgument(argument);
    }
  }
  return true;
}

void CommandLine::AddFileArgument(const std::string& argument) {
  std::string directory;
  std::string name;
  DiskFile::SplitFilename(argument, directory, name);
  std::list<std::string> unexamined;
  // Every file a create protects takes at least one of its blocks: once a
  // search has found more, the create fails as it would on the whole tree,
  // and a tree of links whose paths multiply level after level is not
  // walked to its end.
  const uint64_t enough = operation == OperationKind::Create ? kMaxSourceBlocks : UINT64_MAX;
  const std::list<std::string> found = DiskFile::FindFiles(directory, name, recursive, &unexamined, enough);
  // A name that matches nothing (a typo, a directory without -R, an option
  // written after the file names) and a name found but beyond reach (a path
  // longer than the system allows) still go to the filter, which notes them
  // as non-existent: the user must not believe they are protected.
  if (found.empty() && unexamined.empty()) {
    rawfilenames.push_back(DiskFile::GetCanonicalPathname(argument));
    return;
  }
  // Matches are added as they come, repeats included; CheckValuesAndSetDefaults removes the
  // duplicates later, when the names are canonical and can be compared.
  for (const std::string& match : found) rawfilenames.push_back(DiskFile::GetCanonicalPathname(match));
  for (const std::string& match : unexamined) rawfilenames.push_back(DiskFile::GetCanonicalPathname(match));
}

bool CommandLine::SetParFilename(const std::string& filename) {
  if (filename.find_first_of("*?") != std::string::npos) {
    serr << "par2 file must not have a wildcard in it." << std::endl;
    return false;
  }

  // A create writes this file, so it need not exist yet, and its extension does not affect the
  // format.
  if (operation == OperationKind::Create) {
    parfilename = DiskFile::GetCanonicalPathname(filename);
    format = RecoverySetFormat::Par2;
    return true;
  }

  const size_t dot = filename.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = filename.substr(dot + 1);
    bool matched = false;
    if (EqualsNoCase(extension, "par2")) {
      format = RecoverySetFormat::Par2;
      // Besides .par, a p followed by two digits counts as PAR 1.0, so set.p01 matches while
      // set.p1 and set.p001 do not.
      matched = true;
    } else if (EqualsNoCase(extension, "par") || (extension.size() == 3 && LowerAscii(extension[0]) == 'p' &&
                                                  IsDigit(extension[1]) && IsDigit(extension[2]))) {
      format = RecoverySetFormat::Par1;
      matched = true;
    }
    if (matched) {
      parfilename = filename;
      // The extension settles the format even when the file is missing; no other extension is then
      // tried.
      return DiskFile::FileExists(filename);
    }
  }

  static const struct {
    const char* extension;
    RecoverySetFormat format;
  } kTried[] = {
      {".par2", RecoverySetFormat::Par2},
      {".PAR2", RecoverySetFormat::Par2},
      {".par", RecoverySetFormat::Par1},
      {".PAR", RecoverySetFormat::Par1},
  };
  // The order matters: when both set.par2 and set.par exist, the argument "set" selects the PAR
  // 2.0 file. A name with an unrelated ending is extended as well, so "backup.v1" can find
  // backup.v1.par2.
  for (const auto& tried : kTried) {
    const std::string candidate = filename + tried.extension;
    if (DiskFile::FileExists(candidate)) {
      parfilename = candidate;
      format = tried.format;
      return true;
    }
  }

  return dot != std::string::npos && DiskFile::FileExists(filename);
}

bool CommandLine::CheckValuesAndSetDefaults() {
  if (parfilename.empty()) {
    serr << "You must specify a Recovery file." << std::endl;
    return false;
  }

  if (noiselevel == NoiseLevel::Unknown) noiselevel = NoiseLevel::Normal;

  // The limit is converted from MiB to bytes in place, so 128 becomes 134217728. A second call on
  // the same object would multiply it again.
  if (memorylimit == 0) memorylimit = 128;
  memorylimit *= kMebibyte;
  if (Shows(noiselevel, NoiseLevel::Debug)) {
    sout << "[DEBUG] memorylimit: " << memorylimit << " bytes" << std::endl;
  }

  if (basepath.empty()) {
    if (Shows(noiselevel, NoiseLevel::Debug)) {
      sout << "[DEBUG] parfilename: " << parfilename << std::endl;
    }
    std::string directory;
    std::string name;
    DiskFile::SplitFilename(parfilename, directory, name);
    basepath = DiskFile::GetCanonicalPathname(directory);
    if (basepath.empty()) basepath = DiskFile::GetCanonicalPathname("./");
  }
  // The closing slash makes the prefix test below stop at a directory boundary: without it a base
  // path of /data would also accept /database/x.
  if (!basepath.empty() && basepath.back() != '/' && basepath.back() != '\\') basepath += '/';
  if (Shows(noiselevel, NoiseLevel::Debug)) {
    sout << "[DEBUG] basepath: " << basepath << std::endl;
  }

  // Starts with the files already accepted, so that a name in rawfilenames cannot add one of them
  // a second time.
  std::set<std::string> listed(extrafiles.begin(), extrafiles.end());
  for (const std::string& name : rawfilenames) {
    if (!DiskFile::FileExists(name)) {
      sout << "Ignoring non-existent source file: " << name << std::endl;
    } else if (name.compare(0, basepath.size(), basepath) != 0) {
      sout << "Ignoring out of basepath source file: " << name << std::endl;
    } else if (filesizecache.get(name) == 0) {
      // Leaving empty files out means that every listed file needs at least one block, which the
      // block size calculation relies on.
      sout << "Skipping 0 byte file: " << name << std::endl;
    } else if (!listed.insert(name).second) {
      // The insertion is both the test and the record. It comes last, so only names that passed
      // the other checks are remembered.
      sout << "Skipping duplicate filename: " << name << std::endl;
    } else {
      extrafiles.push_back(name);
    }
  }

  if (operation == OperationKind::Create) {
    const bool endsWithPar2 = parfilename.size() >= 6 && EndsWithNoCase(parfilename, ".par2");
    if (extrafiles.empty()) {
      if (!endsWithPar2 && DiskFile::FileExists(parfilename) && DiskFile::GetFileSize(parfilename) != 0) {
        // "par2 c data.bin": protect the named file itself.
        extrafiles.push_back(parfilename);
      } else {
        serr << "You must specify a list of files when creating." << std::endl;
        return false;
      }
    }
    // Keeps the bare name as the base for a create. The length test above demands 6 characters, so
    // a name made of the extension alone is not cut down to nothing.
    if (endsWithPar2) parfilename.resize(parfilename.size() - 5);
    // Applies only when neither value was given; a given block size makes ComputeBlockSize return
    // at once, while a block count is its input.
    if (blockcount == 0 && blocksize == 0) blockcount = 2000;
    if (recoveryfilescheme == Scheme::Unspecified) recoveryfilescheme = Scheme::Doubling;
    // Five percent is used only if neither a redundancy nor a block count was set, so an explicit
    // choice is not overridden.
    if (!redundancyset && !recoveryblockcountset) {
      redundancy = 5;
      redundancyset = true;
    }
    return true;
  }

  // The distance gets a default only when data skipping is on; otherwise it stays as given.
  if (skipdata && skipleaway == 0) skipleaway = 64;
  return true;
}

bool CommandLine::ComputeBlockSize() {
  if (blocksize != 0) return true;

  const uint64_t count = blockcount;
  const uint64_t files = extrafiles.size();
  // Each file takes at least one block of its own, so fewer blocks than files cannot work.
  if (files > count) {
    serr << "Block count (" << count << ") cannot be smaller than the number of files(" << files << "). " << std::endl;
    return false;
  }

  std::vector<uint64_t> words;
  words.reserve(extrafiles.size());
  uint64_t largest = 0;
  uint64_t totalwords = 0;
  for (const std::string& name : extrafiles) {
    const uint64_t size = filesizecache.get(name);
    largest = std::max(largest, size);
    // Sizes are counted in units of 4 bytes, rounded up, so that the result is a multiple of 4: 10
    // bytes are 3 words.
    words.push_back((size + 3) / 4);
    totalwords += words.back();
  }

  // With one block for each file, the block must hold the largest file. This case also has to
  // leave here because count - files is a divisor further down.
  if (files == count) {
    blocksize = (largest + 3) / 4 * 4;
    return true;
  }
  // Even the smallest block of one word would not use up the requested count. Passing this test
  // also makes lower at least 1, so blocksFor does not divide by zero.
  if (totalwords < count) {
    blocksize = 4;
    return true;
  }

  // Halve towards the smallest block (in words) for which the files need at
  // most count blocks.
  auto blocksFor = [&words](uint64_t wordsPerBlock) {
    uint64_t blocks = 0;
    for (uint64_t w : words) blocks += (w + wordsPerBlock - 1) / wordsPerBlock;
    return blocks;
  };
  // Any size under lower needs too many blocks, while upper is large enough to fit even with a
  // partly filled last block in every file. Files of 10 and 7 words with count 5 give lower 17 / 5
  // = 3 and upper 19 / 3 = 6. Size 4 needs 3 + 2 = 5 blocks and fits, size 3 needs 7 and does not,
  // so the result is 4 words or 16 bytes.
  uint64_t lower = totalwords / count;
  uint64_t upper = (totalwords + count - files - 1) / (count - files);
  uint64_t mid = 0;
  uint64_t blocks = 0;
  for (;;) {
    mid = (lower + upper) / 2;
    blocks = blocksFor(mid);
    if (blocks > count) {
      lower = mid + 1;
      // mid has just proved too small, so when the range closes here the answer is lower, and its
      // block count must be computed afresh for the check below.
      if (lower >= upper) {
        mid = lower;
        blocks = blocksFor(mid);
        break;
      }
    } else {
      upper = mid;
      // Here mid itself fits and blocks already belongs to it.
      if (lower >= upper) break;
    }
  }

  if (blocks > kMaxSourceBlocks) {
    serr << "Error calculating block size. cannot be higher than 32768." << std::endl;
    return false;
  }
  if (blocks == 0) {
    serr << "Error calculating block size. cannot be 0." << std::endl;
    return false;
  }
  blocksize = mid * 4;
  return true;
}

bool CommandLine::ComputeRecoveryBlockCount(uint32_t* recoveryblockcount, uint32_t sourceblockcount, uint64_t blocksize,
                                            uint32_t firstblock, Scheme recoveryfilescheme, uint32_t recoveryfilecount,
                                            bool recoveryblockcountset, uint32_t redundancy, uint64_t redundancysize,
                                            uint64_t largestfilesize, std::ostream& sout, std::ostream& serr) {
  // The pointer serves as input and output: it brings in the number given by -c and is written
  // only on success.
  uint64_t count = *recoveryblockcount;
  if (recoveryblockcountset) {
    // As given by -c.
  } else if (redundancy > 0) {
    // Formed in 64 bits: large percentages of many blocks must not wrap.
    count = (static_cast<uint64_t>(sourceblockcount) * redundancy + 50) / 100;
    if (count == 0) count = 1;
  } else if (redundancysize == 0) {
    serr << "Redundancy and Redundancysize not set." << std::endl;
    return false;
  } else {
    const uint64_t perblock = blocksize + 70;
    uint32_t filecount = recoveryfilecount;
    // The block count depends on the overhead of the files, and the number of files depends on the
    // block count. A first estimate breaks the circle: 100 source blocks of 10000 bytes and a
    // target of 1000000 give (1000000 - 31500) / 10070 = 96 blocks, which the doubling scheme puts
    // into 7 files.
    if (filecount == 0) {
      const uint64_t packetoverhead = static_cast<uint64_t>(sourceblockcount) * 315;
      const uint64_t estimate = packetoverhead > redundancysize ? 1 : (redundancysize - packetoverhead) / perblock;
      if (!ComputeRecoveryFileCount(sout, serr, &filecount, recoveryfilescheme, Saturate32(estimate), largestfilesize,
                                    blocksize)) {
        return false;
      }
    }
    // Repeats the calculation with the overhead of the files now known. In the same example it is
    // 7 * 100 * 21 = 14700, and 985300 / 10070 gives 97 blocks. The comparison before the
    // subtraction prevents a wrap when the overhead alone exceeds the target.
    const uint64_t overhead = static_cast<uint64_t>(filecount) * sourceblockcount * 21;
    count = overhead > redundancysize ? 1 : (redundancysize - overhead) / perblock;
  }

  if (count > 65536) {
    serr << "Too many recovery blocks requested." << std::endl;
    return false;
  }
  // The sum is formed in 64 bits and may reach 65535 at most, so starting from block 0 no more
  // than 65535 recovery blocks are accepted.
  if (firstblock + count >= 65536) {
    serr << "First recovery block number is too high." << std::endl;
    return false;
  }
  *recoveryblockcount = static_cast<uint32_t>(count);
  return true;
}
