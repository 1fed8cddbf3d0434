// The options as a table: for each letter the operations it is valid for, the
// checks against options already read, how its value is read and its limits,
// and what it sets. CommandLine::ReadOption walks one row.
#include <cstdint>

#include "cli/commandline.h"

namespace {

constexpr uint64_t kMebibyte = 1048576;

// -m is given in MiB and used in bytes: both must fit 64 bits.
constexpr uint64_t kMaxMemoryMebibytes = UINT64_MAX / kMebibyte;
// -t and -T are counts of threads.
constexpr uint64_t kMaxThreadCount = UINT32_MAX;
// -b: each source block has its own base in GF(2^16), one of the numbers
// below 65536 that share no factor with 65535, and there are 32768 of them.
constexpr uint64_t kMaxSourceBlockCount = 32768;
// -c and -f: the most recovery blocks, and the highest number of the first
// of them, that the options accept (the count and the first number together
// are checked against the 65536 exponents later).
constexpr uint64_t kMaxRecoveryBlockCount = 32768;
constexpr uint64_t kMaxFirstRecoveryBlock = 32768;
// -n and the redundancy percentage of -r are 32-bit counts.
constexpr uint64_t kMaxRecoveryFileCount = UINT32_MAX;
constexpr uint64_t kMaxRedundancyPercent = UINT32_MAX;
// -s and -S are byte counts read against a 32-bit bound: digits are read
// while the value is at most the bound / 10, so a longer number is refused
// before it can pass ten times the bound.
constexpr uint64_t kByteCountReadBound = UINT32_MAX;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Appends one decimal digit to value unless the result would pass limit.
bool AppendDigit(uint64_t& value, char digit, uint64_t limit) {
  const uint64_t d = static_cast<uint64_t>(digit - '0');
  if (value > (limit - d) / 10) return false;
  value = value * 10 + d;
  return true;
}

// Every character a digit and the value at most limit; an empty text is 0.
bool ReadDigitsOnly(const std::string& text, uint64_t limit, uint64_t& value) {
  value = 0;
  for (char c : text) {
    if (!IsDigit(c) || !AppendDigit(value, c, limit)) return false;
  }
  return true;
}

// The digits up to the first other character (the rest ignored); false when
// they pass limit.
bool ReadLeadingDigits(const std::string& text, uint64_t limit, uint64_t& value) {
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    if (!AppendDigit(value, c, limit)) return false;
  }
  return true;
}

// Digits read while the value is at most bound / 10; true when no character
// is left after them.
bool ReadDigitsWithin(const std::string& text, uint64_t bound, uint64_t& value) {
  const uint64_t stopAt = bound / 10 + 1;
  value = 0;
  size_t at = 0;
  while (at < text.size() && IsDigit(text[at]) && value < stopAt) {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    ++at;
  }
  return at == text.size();
}

enum OperationMask : unsigned {
  kCreate = 1u << static_cast<int>(OperationKind::Create),
  kVerify = 1u << static_cast<int>(OperationKind::Verify),
  kRepair = 1u << static_cast<int>(OperationKind::Repair),
  kVerifyOrRepair = kVerify | kRepair,
  kEveryOperation = kCreate | kVerify | kRepair,
};

}  // namespace

// How the text after an option's letter is read.
enum class CommandLine::OptionValue {
  Ignored,        // a flag, or an option that reads its text itself
  Empty,          // a flag that takes no text: any is "Invalid option: "
  Digits,         // digits only, at most maximum; an empty text is 0
  LeadingDigits,  // the digits before any other character, at most maximum
  DigitsWithin,   // digits read within readBound (ReadDigitsWithin), at most maximum
};

// The text of one option as the command line gave it.
struct CommandLine::OptionText {
  const std::string& argument;   // "-b100"
  const std::string& rest;       // "100"
  const std::string& following;  // the next argument, which -B and -a take when they stand alone
  uint64_t value;                // rest read as the row's value says
  bool& usedNext;
  bool& optionsEnd;
};

struct CommandLine::OptionRule {
  // A conflict with what was read before; blocked returns true when it applies.
  struct Check {
    bool (*blocked)(const CommandLine&);
    const char* message;
  };

  char letter;
  unsigned operations;
  const char* otherOperation;  // said for another operation; none: ignored there
  OptionValue value;
  uint64_t minimum;
  uint64_t maximum;
  uint64_t readBound;   // DigitsWithin only
  const char* invalid;  // followed by the argument when the value is refused
  Check checks[3];
  // Stores the value; false after a message of its own.
  bool (*apply)(CommandLine&, const OptionText&);
  // A setting cleared before the value is read, so that a refused value
  // leaves it unset rather than as an earlier option gave it.
  uint32_t CommandLine::*clearedFirst = nullptr;

  // The checks of the rows.
  static constexpr Check kMemoryLimitTwice{[](const CommandLine& c) { return c.memorylimit != 0; },
                                           "Cannot specify memory limit twice."};
  static constexpr Check kSkipLeewayWithoutSkipping{[](const CommandLine& c) { return !c.skipdata; },
                                                    "Cannot specify skip leaway and no skipping."};
  static constexpr Check kSkipLeewayTwice{[](const CommandLine& c) { return c.skipleaway != 0; },
                                          "Cannot specify skip leaway twice."};
  static constexpr Check kBlockCountTwice{[](const CommandLine& c) { return c.blockcount != 0; },
                                          "Cannot specify block count twice."};
  static constexpr Check kBlockCountAfterSize{[](const CommandLine& c) { return c.blocksize != 0; },
                                              "Cannot specify both block count and block size."};
  static constexpr Check kBlockSizeTwice{[](const CommandLine& c) { return c.blocksize != 0; },
                                         "Cannot specify block size twice."};
  static constexpr Check kBlockSizeAfterCount{[](const CommandLine& c) { return c.blockcount != 0; },
                                              "Cannot specify both block count and block size."};
  static constexpr Check kRedundancyTwice{[](const CommandLine& c) { return c.redundancyset; },
                                          "Cannot specify redundancy twice."};
  static constexpr Check kRedundancyAfterBlockCount{[](const CommandLine& c) { return c.recoveryblockcountset; },
                                                    "Cannot specify both redundancy and recovery block count."};
  static constexpr Check kRecoveryBlockCountTwice{[](const CommandLine& c) { return c.recoveryblockcountset; },
                                                  "Cannot specify recovery block count twice."};
  static constexpr Check kRecoveryBlockCountAfterRedundancy{[](const CommandLine& c) { return c.redundancyset; },
                                                            "Cannot specify both recovery block count and redundancy."};
  static constexpr Check kFirstBlockTwice{[](const CommandLine& c) { return c.firstblock != 0; },
                                          "Cannot specify first block twice."};
  static constexpr Check kSchemeTwice{[](const CommandLine& c) { return c.recoveryfilescheme != Scheme::Unspecified; },
                                      "Cannot specify two recovery file size schemes."};
  static constexpr Check kLimitedAfterFileCount{[](const CommandLine& c) { return c.recoveryfilecount != 0; },
                                                "Cannot specify limited size and number of files at the same time."};
  static constexpr Check kFileCountTwice{[](const CommandLine& c) { return c.recoveryfilecount != 0; },
                                         "Cannot specify recovery file count twice."};
  static constexpr Check kFileCountWithoutBlocks{
      [](const CommandLine& c) { return c.recoveryblockcountset && c.recoveryblockcount == 0; },
      "Cannot set file count when recovery block count is set to 0."};
  static constexpr Check kFileCountAfterLimited{
      [](const CommandLine& c) { return c.recoveryfilescheme == Scheme::Limited; },
      "Cannot specify limited size and number of files at the same time."};

  // The rows' appliers.
  static bool SetBasePath(CommandLine& c, const OptionText& o);
  static bool StepLouder(CommandLine& c, const OptionText& o) { return c.StepNoiseLevel(true, o.rest[0] == 'v'); }
  static bool StepQuieter(CommandLine& c, const OptionText& o) { return c.StepNoiseLevel(false, o.rest[0] == 'q'); }
  static bool SetMemoryLimit(CommandLine& c, const OptionText& o) {
    c.memorylimit = o.value;
    return true;
  }
  static bool SetThreads(CommandLine& c, const OptionText& o) {
    c.nthreads = static_cast<uint32_t>(o.value);
    return true;
  }
  static bool SetFileThreads(CommandLine& c, const OptionText& o) {
    c.filethreads = static_cast<uint32_t>(o.value);
    return true;
  }
  static bool EndOptions(CommandLine& c, const OptionText& o);
  static bool SetPurge(CommandLine& c, const OptionText&) {
    c.purge = true;
    return true;
  }
  static bool SetSkipData(CommandLine& c, const OptionText&) {
    c.skipdata = true;
    return true;
  }
  static bool SetSkipLeeway(CommandLine& c, const OptionText& o) {
    c.skipleaway = o.value;
    return true;
  }
  static bool SetParFilename(CommandLine& c, const OptionText& o);
  static bool SetBlockCount(CommandLine& c, const OptionText& o) {
    c.blockcount = static_cast<uint32_t>(o.value);
    return true;
  }
  static bool SetBlockSize(CommandLine& c, const OptionText& o);
  static bool SetRedundancy(CommandLine& c, const OptionText& o) { return c.ReadRedundancy(o.argument, o.rest); }
  static bool SetRecoveryBlockCount(CommandLine& c, const OptionText& o);
  static bool SetFirstBlock(CommandLine& c, const OptionText& o) {
    c.firstblock = static_cast<uint32_t>(o.value);
    return true;
  }
  static bool SetUniform(CommandLine& c, const OptionText&) {
    c.recoveryfilescheme = Scheme::Uniform;
    return true;
  }
  static bool SetLimited(CommandLine& c, const OptionText&) {
    c.recoveryfilescheme = Scheme::Limited;
    return true;
  }
  static bool SetFileCount(CommandLine& c, const OptionText& o) {
    c.recoveryfilecount = static_cast<uint32_t>(o.value);
    return true;
  }
  static bool SetRecursive(CommandLine& c, const OptionText&) {
    c.recursive = true;
    return true;
  }
  static bool ShowUsage(CommandLine& c, const OptionText&) {
    c.usage();
    return false;
  }

  // One row per option letter (below).
  static const OptionRule kRows[];
};

bool CommandLine::OptionRule::SetBasePath(CommandLine& c, const OptionText& o) {
  std::string path = o.rest;
  if (o.argument == "-B") {
    path = o.following;
    o.usedNext = true;
  }
  // A directory named without its trailing separator ("-B." or "-B..")
  // would keep a final "/." or "/.." that no file name starts with.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  c.basepath = DiskFile::GetCanonicalPathname(path);
  return true;
}

// "--" ends the options; any other word after "-" is unknown.
bool CommandLine::OptionRule::EndOptions(CommandLine& c, const OptionText& o) {
  if (o.argument != "--") {
    c.serr << "Unknown option: " << o.argument << std::endl
           << "  (Options must appear after create, repair or verify.)" << std::endl
           << "  (Run \"" << c.programdirectory << c.programname << " --help\" for supported options.)" << std::endl;
    return false;
  }
  o.optionsEnd = true;
  return true;
}

bool CommandLine::OptionRule::SetParFilename(CommandLine& c, const OptionText& o) {
  std::string name = o.rest;
  if (o.argument == "-a") {
    name = o.following;
    o.usedNext = true;
  }
  if (!c.SetParFilename(name)) {
    c.serr << "failed to set the main par file" << std::endl;
    return false;
  }
  return true;
}

bool CommandLine::OptionRule::SetBlockSize(CommandLine& c, const OptionText& o) {
  if (o.value % 4 != 0) {
    c.serr << "Block size must be a multiple of 4." << std::endl;
    return false;
  }
  c.blocksize = o.value;
  return true;
}

bool CommandLine::OptionRule::SetRecoveryBlockCount(CommandLine& c, const OptionText& o) {
  if (o.value == 0 && c.recoveryfilecount != 0) {
    c.serr << "Cannot set recoveryblockcount to 0 and file count > 0" << std::endl;
    return false;
  }
  c.recoveryblockcount = static_cast<uint32_t>(o.value);
  c.recoveryblockcountset = true;
  return true;
}

// Columns: letter, operations, said for another operation, how the value is
// read, minimum, maximum, read bound, said when the value is refused, checks,
// applier, setting cleared first.
// clang-format off
const CommandLine::OptionRule CommandLine::OptionRule::kRows[] = {
    {'B', kEveryOperation, nullptr, OptionValue::Ignored, 0, 0, 0, nullptr, {}, SetBasePath},
    {'v', kEveryOperation, nullptr, OptionValue::Ignored, 0, 0, 0, nullptr, {}, StepLouder},
    {'q', kEveryOperation, nullptr, OptionValue::Ignored, 0, 0, 0, nullptr, {}, StepQuieter},
    {'m', kEveryOperation, nullptr, OptionValue::Digits, 1, kMaxMemoryMebibytes, 0, "Invalid memory limit option: ", {kMemoryLimitTwice}, SetMemoryLimit},
    {'t', kEveryOperation, nullptr, OptionValue::LeadingDigits, 1, kMaxThreadCount, 0, "Invalid thread option: ", {}, SetThreads, &CommandLine::nthreads},
    {'T', kEveryOperation, nullptr, OptionValue::LeadingDigits, 1, kMaxThreadCount, 0, "Invalid file-thread option: ", {}, SetFileThreads, &CommandLine::filethreads},
    {'-', kEveryOperation, nullptr, OptionValue::Ignored, 0, 0, 0, nullptr, {}, EndOptions},
    {'p', kVerifyOrRepair, "Cannot specify purge unless repairing or verifying.", OptionValue::Ignored, 0, 0, 0, nullptr, {}, SetPurge},
    {'N', kVerifyOrRepair, "Cannot specify Data Skipping unless reparing or verifying.", OptionValue::Ignored, 0, 0, 0, nullptr, {}, SetSkipData},
    {'S', kVerifyOrRepair, "Cannot specify skip leaway when creating.", OptionValue::DigitsWithin, 1, UINT64_MAX, kByteCountReadBound, "Invalid skipleaway option: ", {kSkipLeewayWithoutSkipping, kSkipLeewayTwice}, SetSkipLeeway},
    {'a', kCreate, nullptr, OptionValue::Ignored, 0, 0, 0, nullptr, {}, SetParFilename},
    {'b', kCreate, "Cannot specify block count unless creating.", OptionValue::DigitsWithin, 1, kMaxSourceBlockCount, kMaxSourceBlockCount, "Invalid block count option: ", {kBlockCountTwice, kBlockCountAfterSize}, SetBlockCount},
    {'s', kCreate, "Cannot specify block size unless creating.", OptionValue::DigitsWithin, 1, UINT64_MAX, kByteCountReadBound, "Invalid block size option: ", {kBlockSizeTwice, kBlockSizeAfterCount}, SetBlockSize},
    {'r', kCreate, "Cannot specify redundancy unless creating.", OptionValue::Ignored, 0, 0, 0, nullptr, {kRedundancyTwice, kRedundancyAfterBlockCount}, SetRedundancy},
    {'c', kCreate, "Cannot specify recovery block count unless creating.", OptionValue::Digits, 0, kMaxRecoveryBlockCount, 0, "Invalid recoveryblockcount option: ", {kRecoveryBlockCountTwice, kRecoveryBlockCountAfterRedundancy}, SetRecoveryBlockCount},
    {'f', kCreate, "Cannot specify first block number unless creating.", OptionValue::DigitsWithin, 0, kMaxFirstRecoveryBlock, kMaxFirstRecoveryBlock, "Invalid first block option: ", {kFirstBlockTwice}, SetFirstBlock},
    {'u', kCreate, "Cannot specify uniform files unless creating.", OptionValue::Empty, 0, 0, 0, "Invalid option: ", {kSchemeTwice}, SetUniform},
    {'l', kCreate, "Cannot specify limit files unless creating.", OptionValue::Empty, 0, 0, 0, "Invalid option: ", {kSchemeTwice, kLimitedAfterFileCount}, SetLimited},
    {'n', kCreate, "Cannot specify recovery file count unless creating.", OptionValue::Digits, 1, kMaxRecoveryFileCount, 0, "Invalid recovery file count option: ", {kFileCountTwice, kFileCountWithoutBlocks, kFileCountAfterLimited}, SetFileCount},
    {'R', kCreate, "Cannot specific Recursive unless creating.", OptionValue::Ignored, 0, 0, 0, nullptr, {}, SetRecursive},
    {'h', kEveryOperation, nullptr, OptionValue::Ignored, 0, 0, 0, nullptr, {}, ShowUsage},
};
// clang-format on

const CommandLine::OptionRule* CommandLine::FindOptionRule(char letter) {
  for (const OptionRule& rule : OptionRule::kRows) {
    if (rule.letter == letter) return &rule;
  }
  return nullptr;
}

// -v and -q: one step louder or quieter, two steps when repeated or written
// -vv, -qq; the two directions do not mix.
bool CommandLine::StepNoiseLevel(bool louder, bool doubled) {
  const bool loud = noiselevel == NoiseLevel::Verbose || noiselevel == NoiseLevel::Debug;
  const bool quiet = noiselevel == NoiseLevel::Silent || noiselevel == NoiseLevel::Quiet;
  if (louder ? quiet : loud) {
    serr << "Cannot use both -v and -q." << std::endl;
    return false;
  }
  const bool secondStep = doubled || (louder ? loud : quiet);
  if (louder) {
    noiselevel = secondStep ? NoiseLevel::Debug : NoiseLevel::Verbose;
  } else {
    noiselevel = secondStep ? NoiseLevel::Silent : NoiseLevel::Quiet;
  }
  return true;
}

// -r<n> is a percentage; -rg<n>, -rm<n> and -rk<n> a target size in GiB, MiB
// or KiB.
bool CommandLine::ReadRedundancy(const std::string& argument, const std::string& rest) {
  const char unit = rest.empty() ? '\0' : rest[0];
  uint64_t value = 0;
  if (unit == 'g' || unit == 'm' || unit == 'k') {
    const unsigned shift = unit == 'g' ? 30 : unit == 'm' ? 20 : 10;
    if (!ReadLeadingDigits(rest.substr(1), UINT64_MAX >> shift, value)) {
      serr << "Invalid redundancy option: " << argument << std::endl;
      return false;
    }
    redundancysize = value << shift;
  } else {
    if (!ReadDigitsOnly(rest, kMaxRedundancyPercent, value)) {
      serr << "Invalid redundancy option: " << argument << std::endl;
      return false;
    }
    if (value == 0 && recoveryfilecount != 0) {
      serr << "Cannot set redundancy to 0 and file count > 0" << std::endl;
      return false;
    }
    if (value > 100) {
      serr << "WARNING: Creating recovery file(s) with " << value << "% redundancy." << std::endl;
    }
    redundancy = static_cast<uint32_t>(value);
  }
  redundancyset = true;
  return true;
}

// One option; following is the next argument, which -B and -a take when they
// stand alone (usedNext then tells the caller to skip it).
bool CommandLine::ReadOption(const std::string& argument, const std::string& following, bool& usedNext,
                             bool& optionsEnd) {
  const char letter = argument.size() > 1 ? argument[1] : '\0';
  const OptionRule* rule = FindOptionRule(letter);
  if (rule == nullptr) {
    serr << "Invalid option specified: " << argument << std::endl;
    return false;
  }
  if ((rule->operations & (1u << static_cast<int>(operation))) == 0) {
    if (rule->otherOperation == nullptr) return true;
    serr << rule->otherOperation << std::endl;
    return false;
  }
  const std::string rest = argument.size() > 2 ? argument.substr(2) : std::string();
  if (rule->value == OptionValue::Empty && !rest.empty()) {
    serr << rule->invalid << argument << std::endl;
    return false;
  }
  for (const OptionRule::Check& check : rule->checks) {
    if (check.blocked != nullptr && check.blocked(*this)) {
      serr << check.message << std::endl;
      return false;
    }
  }
  if (rule->clearedFirst != nullptr) this->*(rule->clearedFirst) = 0;
  uint64_t value = 0;
  bool read = true;
  switch (rule->value) {
    case OptionValue::Ignored:
    case OptionValue::Empty:
      break;
    case OptionValue::Digits:
      read = ReadDigitsOnly(rest, rule->maximum, value);
      break;
    case OptionValue::LeadingDigits:
      read = ReadLeadingDigits(rest, rule->maximum, value);
      break;
    case OptionValue::DigitsWithin:
      read = ReadDigitsWithin(rest, rule->readBound, value) && value <= rule->maximum;
      break;
  }
  if (!read || value < rule->minimum) {
    serr << rule->invalid << argument << std::endl;
    return false;
  }
  const OptionText text{argument, rest, following, value, usedNext, optionsEnd};
  return rule->apply(*this, text);
}
