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
};

const CommandLine::OptionRule* CommandLine::FindOptionRule(char letter) {
  using V = OptionValue;
  static const OptionRule kRules[] = {
      {'B',
       kEveryOperation,
       nullptr,
       V::Ignored,
       0,
       0,
       0,
       nullptr,
       {},
       [](CommandLine& c, const OptionText& o) {
         std::string path = o.rest;
         if (o.argument == "-B") {
           path = o.following;
           o.usedNext = true;
         }
         // A directory named without its trailing separator ("-B." or
         // "-B..") would keep a final "/." or "/.." that no file name starts with.
         if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
         c.basepath = DiskFile::GetCanonicalPathname(path);
         return true;
       }},
      {'v',
       kEveryOperation,
       nullptr,
       V::Ignored,
       0,
       0,
       0,
       nullptr,
       {},
       [](CommandLine& c, const OptionText& o) { return c.StepNoiseLevel(true, o.rest[0] == 'v'); }},
      {'q',
       kEveryOperation,
       nullptr,
       V::Ignored,
       0,
       0,
       0,
       nullptr,
       {},
       [](CommandLine& c, const OptionText& o) { return c.StepNoiseLevel(false, o.rest[0] == 'q'); }},
      {'m',
       kEveryOperation,
       nullptr,
       V::Digits,
       1,
       kMaxMemoryMebibytes,
       0,
       "Invalid memory limit option: ",
       {{[](const CommandLine& c) { return c.memorylimit != 0; }, "Cannot specify memory limit twice."}},
       [](CommandLine& c, const OptionText& o) {
         c.memorylimit = o.value;
         return true;
       }},
      {'t',
       kEveryOperation,
       nullptr,
       V::LeadingDigits,
       1,
       kMaxThreadCount,
       0,
       "Invalid thread option: ",
       {},
       [](CommandLine& c, const OptionText& o) {
         c.nthreads = static_cast<uint32_t>(o.value);
         return true;
       },
       &CommandLine::nthreads},
      {'T',
       kEveryOperation,
       nullptr,
       V::LeadingDigits,
       1,
       kMaxThreadCount,
       0,
       "Invalid file-thread option: ",
       {},
       [](CommandLine& c, const OptionText& o) {
         c.filethreads = static_cast<uint32_t>(o.value);
         return true;
       },
       &CommandLine::filethreads},
      {'-',
       kEveryOperation,
       nullptr,
       V::Ignored,
       0,
       0,
       0,
       nullptr,
       {},
       [](CommandLine& c, const OptionText& o) {
         if (o.argument != "--") {
           c.serr << "Unknown option: " << o.argument << std::endl
                  << "  (Options must appear after create, repair or verify.)" << std::endl
                  << "  (Run \"" << c.programdirectory << c.programname << " --help\" for supported options.)"
                  << std::endl;
           return false;
         }
         o.optionsEnd = true;
         return true;
       }},
      {'p',
       kVerifyOrRepair,
       "Cannot specify purge unless repairing or verifying.",
       V::Ignored,
       0,
       0,
       0,
       nullptr,
       {},
       [](CommandLine& c, const OptionText&) {
         c.purge = true;
         return true;
       }},
      {'N',
       kVerifyOrRepair,
       "Cannot specify Data Skipping unless reparing or verifying.",
       V::Ignored,
       0,
       0,
       0,
       nullptr,
       {},
       [](CommandLine& c, const OptionText&) {
         c.skipdata = true;
         return true;
       }},
      {'S',
       kVerifyOrRepair,
       "Cannot specify skip leaway when creating.",
       V::DigitsWithin,
       1,
       UINT64_MAX,
       kByteCountReadBound,
       "Invalid skipleaway option: ",
       {{[](const CommandLine& c) { return !c.skipdata; }, "Cannot specify skip leaway and no skipping."},
        {[](const CommandLine& c) { return c.skipleaway != 0; }, "Cannot specify skip leaway twice."}},
       [](CommandLine& c, const OptionText& o) {
         c.skipleaway = o.value;
         return true;
       }},
      {'a',
       kCreate,
       nullptr,
       V::Ignored,
       0,
       0,
       0,
       nullptr,
       {},
       [](CommandLine& c, const OptionText& o) {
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
       }},
      {'b',
       kCreate,
       "Cannot specify block count unless creating.",
       V::DigitsWithin,
       1,
       kMaxSourceBlockCount,
       kMaxSourceBlockCount,
       "Invalid block count option: ",
       {{[](const CommandLine& c) { return c.blockcount != 0; }, "Cannot specify block count twice."},
        {[](const CommandLine& c) { return c.blocksize != 0; }, "Cannot specify both block count and block size."}},
       [](CommandLine& c, const OptionText& o) {
         c.blockcount = static_cast<uint32_t>(o.value);
         return true;
       }},
      {'s',
       kCreate,
       "Cannot specify block size unless creating.",
       V::DigitsWithin,
       1,
       UINT64_MAX,
       kByteCountReadBound,
       "Invalid block size option: ",
       {{[](const CommandLine& c) { return c.blocksize != 0; }, "Cannot specify block size twice."},
        {[](const CommandLine& c) { return c.blockcount != 0; }, "Cannot specify both block count and block size."}},
       [](CommandLine& c, const OptionText& o) {
         if (o.value % 4 != 0) {
           c.serr << "Block size must be a multiple of 4." << std::endl;
           return false;
         }
         c.blocksize = o.value;
         return true;
       }},
      {'r',
       kCreate,
       "Cannot specify redundancy unless creating.",
       V::Ignored,
       0,
       0,
       0,
       nullptr,
       {{[](const CommandLine& c) { return c.redundancyset; }, "Cannot specify redundancy twice."},
        {[](const CommandLine& c) { return c.recoveryblockcountset; },
         "Cannot specify both redundancy and recovery block count."}},
       [](CommandLine& c, const OptionText& o) { return c.ReadRedundancy(o.argument, o.rest); }},
      {'c',
       kCreate,
       "Cannot specify recovery block count unless creating.",
       V::Digits,
       0,
       kMaxRecoveryBlockCount,
       0,
       "Invalid recoveryblockcount option: ",
       {{[](const CommandLine& c) { return c.recoveryblockcountset; }, "Cannot specify recovery block count twice."},
        {[](const CommandLine& c) { return c.redundancyset; },
         "Cannot specify both recovery block count and redundancy."}},
       [](CommandLine& c, const OptionText& o) {
         if (o.value == 0 && c.recoveryfilecount != 0) {
           c.serr << "Cannot set recoveryblockcount to 0 and file count > 0" << std::endl;
           return false;
         }
         c.recoveryblockcount = static_cast<uint32_t>(o.value);
         c.recoveryblockcountset = true;
         return true;
       }},
      {'f',
       kCreate,
       "Cannot specify first block number unless creating.",
       V::DigitsWithin,
       0,
       kMaxFirstRecoveryBlock,
       kMaxFirstRecoveryBlock,
       "Invalid first block option: ",
       {{[](const CommandLine& c) { return c.firstblock != 0; }, "Cannot specify first block twice."}},
       [](CommandLine& c, const OptionText& o) {
         c.firstblock = static_cast<uint32_t>(o.value);
         return true;
       }},
      {'u',
       kCreate,
       "Cannot specify uniform files unless creating.",
       V::Empty,
       0,
       0,
       0,
       "Invalid option: ",
       {{[](const CommandLine& c) { return c.recoveryfilescheme != Scheme::Unspecified; },
         "Cannot specify two recovery file size schemes."}},
       [](CommandLine& c, const OptionText&) {
         c.recoveryfilescheme = Scheme::Uniform;
         return true;
       }},
      {'l',
       kCreate,
       "Cannot specify limit files unless creating.",
       V::Empty,
       0,
       0,
       0,
       "Invalid option: ",
       {{[](const CommandLine& c) { return c.recoveryfilescheme != Scheme::Unspecified; },
         "Cannot specify two recovery file size schemes."},
        {[](const CommandLine& c) { return c.recoveryfilecount != 0; },
         "Cannot specify limited size and number of files at the same time."}},
       [](CommandLine& c, const OptionText&) {
         c.recoveryfilescheme = Scheme::Limited;
         return true;
       }},
      {'n',
       kCreate,
       "Cannot specify recovery file count unless creating.",
       V::Digits,
       1,
       kMaxRecoveryFileCount,
       0,
       "Invalid recovery file count option: ",
       {{[](const CommandLine& c) { return c.recoveryfilecount != 0; }, "Cannot specify recovery file count twice."},
        {[](const CommandLine& c) { return c.recoveryblockcountset && c.recoveryblockcount == 0; },
         "Cannot set file count when recovery block count is set to 0."},
        {[](const CommandLine& c) { return c.recoveryfilescheme == Scheme::Limited; },
         "Cannot specify limited size and number of files at the same time."}},
       [](CommandLine& c, const OptionText& o) {
         c.recoveryfilecount = static_cast<uint32_t>(o.value);
         return true;
       }},
      {'R',
       kCreate,
       "Cannot specific Recursive unless creating.",
       V::Ignored,
       0,
       0,
       0,
       nullptr,
       {},
       [](CommandLine& c, const OptionText&) {
         c.recursive = true;
         return true;
       }},
      {'h',
       kEveryOperation,
       nullptr,
       V::Ignored,
       0,
       0,
       0,
       nullptr,
       {},
       [](CommandLine& c, const OptionText&) {
         c.usage();
         return false;
       }},
  };
  for (const OptionRule& rule : kRules) {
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
