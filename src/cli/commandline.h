// The command line: the operation, its options and files, checked and
// completed with defaults, block size and recovery counts. It is the only
// source of configuration.
#ifndef PAR2_CLI_COMMANDLINE_H
#define PAR2_CLI_COMMANDLINE_H

#include <cstdint>
#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "common/noise_level.h"
#include "common/scheme.h"
#include "files/diskfile.h"

enum class OperationKind : int {
  None = 0,  // only help or version was asked for
  Create = 1,
  Verify = 2,
  Repair = 3,
};

enum class RecoverySetFormat : int {
  Unknown = 0,
  Par1 = 1,
  Par2 = 2,
};

// The number of recovery files for a scheme and recovery block count; an
// unset count (0) is computed, a given one checked. Messages go to serr.
bool ComputeRecoveryFileCount(std::ostream& sout, std::ostream& serr, uint32_t* recoveryfilecount,
                              Scheme recoveryfilescheme, uint32_t recoveryblockcount, uint64_t largestfilesize,
                              uint64_t blocksize);

class CommandLine {
 public:
  // Messages go to standard output and standard error.
  CommandLine();
  // Messages go to the given streams (tests capture them this way).
  CommandLine(std::ostream& sout, std::ostream& serr);

  // Reads and checks the whole command line; for create also computes the
  // block size and the recovery block count. False after a message.
  bool Parse(int argc, const char* const* argv);
  // Operation, options and file arguments (the first step of Parse).
  bool ReadArgs(int argc, const char* const* argv);
  // Defaults, base path and the filtered file list.
  bool CheckValuesAndSetDefaults();
  // Settles the recovery file name and its format.
  bool SetParFilename(const std::string& filename);
  // Chooses the block size from the block count (create only).
  bool ComputeBlockSize();

  // Turns -c, a percentage or a target size into a recovery block count.
  static bool ComputeRecoveryBlockCount(uint32_t* recoveryblockcount, uint32_t sourceblockcount, uint64_t blocksize,
                                        uint32_t firstblock, Scheme recoveryfilescheme, uint32_t recoveryfilecount,
                                        bool recoveryblockcountset, uint32_t redundancy, uint64_t redundancysize,
                                        uint64_t largestfilesize, std::ostream& sout = std::cout,
                                        std::ostream& serr = std::cerr);

  void usage();
  void showversion();
  void banner();

  OperationKind GetOperation() const { return operation; }
  RecoverySetFormat GetFormat() const { return format; }
  NoiseLevel GetNoiseLevel() const { return noiselevel; }
  uint64_t GetMemoryLimit() const { return memorylimit; }
  const std::string& GetBasePath() const { return basepath; }
  uint32_t GetNumThreads() const { return nthreads; }
  uint32_t GetFileThreads() const { return filethreads; }
  const std::string& GetParFilename() const { return parfilename; }
  const std::list<std::string>& GetRawFilenames() const { return rawfilenames; }
  const std::vector<std::string>& GetExtraFiles() const { return extrafiles; }
  bool GetPurgeFiles() const { return purge; }
  bool GetSkipData() const { return skipdata; }
  uint64_t GetSkipLeaway() const { return skipleaway; }
  uint32_t GetBlockCount() const { return blockcount; }
  uint64_t GetBlockSize() const { return blocksize; }
  uint32_t GetFirstRecoveryBlock() const { return firstblock; }
  Scheme GetRecoveryFileScheme() const { return recoveryfilescheme; }
  uint32_t GetRecoveryFileCount() const { return recoveryfilecount; }
  uint32_t GetRecoveryBlockCount() const { return recoveryblockcount; }
  bool GetRecoveryBlockCountSet() const { return recoveryblockcountset; }
  uint32_t GetRedundancy() const { return redundancy; }
  uint64_t GetRedundancySize() const { return redundancysize; }
  bool GetRedundancySet() const { return redundancyset; }
  bool GetRecursive() const { return recursive; }

 private:
  // The option table (commandline_options.cpp): one row per option letter.
  enum class OptionValue;
  struct OptionText;
  struct OptionRule;
  static const OptionRule* FindOptionRule(char letter);
  bool ReadOption(const std::string& argument, const std::string& following, bool& usedNext, bool& optionsEnd);
  bool StepNoiseLevel(bool louder, bool doubled);
  bool ReadRedundancy(const std::string& argument, const std::string& rest);
  void AddFileArgument(const std::string& argument);

  std::ostream& sout;
  std::ostream& serr;
  std::string programdirectory;
  std::string programname;

  FileSizeCache filesizecache;
  RecoverySetFormat format = RecoverySetFormat::Unknown;
  NoiseLevel noiselevel = NoiseLevel::Unknown;
  uint64_t memorylimit = 0;  // MiB as read; bytes after the checks
  std::string basepath;
  uint32_t nthreads = 0;
  uint32_t filethreads = 2;
  std::string parfilename;
  std::list<std::string> rawfilenames;
  std::vector<std::string> extrafiles;
  OperationKind operation = OperationKind::None;
  bool purge = false;
  bool skipdata = false;
  uint64_t skipleaway = 0;
  uint32_t blockcount = 0;
  uint64_t blocksize = 0;
  uint32_t firstblock = 0;
  Scheme recoveryfilescheme = Scheme::Unspecified;
  uint32_t recoveryfilecount = 0;
  uint32_t recoveryblockcount = 0;
  bool recoveryblockcountset = false;
  uint32_t redundancy = 0;
  uint64_t redundancysize = 0;
  bool redundancyset = false;
  bool recursive = false;
};

#endif
