/*
 * Compares the data folder before and after one engine run, so that a harmful run ends in
 * FuzzFailure even when the engine itself reports success.
 */
#include "fuzz_run.h"

#include <map>
#include <set>

#include "common/result_code.h"

void RunChecked(const Sandbox& sandbox, std::vector<FixtureFile> dataFiles, const std::string& inputName,
                const uint8_t* data, size_t size, bool repair, const std::function<int()>& engine) {
  dataFiles.push_back({inputName, std::string(reinterpret_cast<const char*>(data), size)});
  sandbox.Reset(dataFiles);
  const std::map<std::string, std::string> before = sandbox.Snapshot();

  const int result = sandbox.RunInWorkFolder(engine);
  // Only the two ends are compared, so a ResultCode value added outside Ok to OutOfMemory would be
  // reported here.
  if (result < static_cast<int>(ResultCode::Ok) || result > static_cast<int>(ResultCode::OutOfMemory)) {
    FuzzFailure("undocumented exit code " + std::to_string(result));
  }
  sandbox.CheckNothingOutside();

  const std::map<std::string, std::string> after = sandbox.Snapshot();
  if (!repair) {
    for (const auto& [name, bytes] : before) {
      auto found = after.find(name);
      if (found == after.end()) FuzzFailure("verification removed " + name);
      if (found->second != bytes) FuzzFailure("verification changed " + name);
    }
    for (const auto& entry : after) {
      if (before.count(entry.first) == 0) FuzzFailure("verification created " + entry.first);
    }
    return;
  }
  std::set<std::string> contents;
  // Contents count here, not names: a damaged beta.dat moved to another name passes, while
  // overwriting it with no copy kept fails.
  for (const auto& entry : after) contents.insert(entry.second);
  for (const auto& [name, bytes] : before) {
    if (contents.count(bytes) == 0) FuzzFailure("repair lost the contents of " + name);
  }
}
