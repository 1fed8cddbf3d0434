// The scratch world of one fuzzing process: a root folder holding the data
// folder the tool works in and the (empty) working folder it runs from. A
// run that leaves anything else in the root, or anything in the working
// folder, wrote where it must not.
#ifndef PAR2_FUZZ_FUZZ_SANDBOX_H
#define PAR2_FUZZ_FUZZ_SANDBOX_H

#include <functional>
#include <map>
#include <string>
#include <vector>

struct FixtureFile {
  std::string name;
  std::string bytes;
};

// The data files the seed recovery sets were created from.
std::vector<FixtureFile> OriginalDataFiles();
// The data files as each PAR 2.0 run finds them: one damaged in a block, one
// missing (three blocks to rebuild), so that verification has something to
// find and repair something to do.
std::vector<FixtureFile> DataFilesForPar2Runs();
// The same for PAR 1.0, where one volume rebuilds one whole file: one file
// damaged, so that repair keeps it aside before rebuilding it.
std::vector<FixtureFile> DataFilesForPar1Runs();

// Prints the message and aborts, so that libFuzzer keeps the input.
[[noreturn]] void FuzzFailure(const std::string& message);

class Sandbox {
 public:
  // Creates the root below $TMPDIR (or /tmp).
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The data folder, with its trailing separator.
  const std::string& DataDirectory() const { return data_; }
  // Empties the data folder and writes the files into it.
  void Reset(const std::vector<FixtureFile>& files) const;
  // Runs `engine` with the working folder as the current directory and
  // returns its result. The directory is changed back afterwards, since
  // libFuzzer resolves its relative corpus paths between runs.
  int RunInWorkFolder(const std::function<int()>& engine) const;
  // Every entry below the data folder: relative path to contents (a folder
  // maps to "<dir>", a symbolic link to "<link>" and its target).
  std::map<std::string, std::string> Snapshot() const;
  // Fails when anything but the data and working folders is in the root or
  // anything is in the working folder.
  void CheckNothingOutside() const;

 private:
  std::string root_;
  std::string data_;
  std::string work_;
};

#endif
