// The par2 tool: parse the command line and hand it to one engine entry.
#include <iostream>
#include <memory>

#include "cli/commandline.h"
#include "common/result_code.h"
#include "engines/entry.h"

namespace {

// Every field the command line settled; each entry reads the ones it uses.
RunSettings SettingsOf(const CommandLine& commandline) {
  RunSettings settings;
  settings.noiselevel = commandline.GetNoiseLevel();
  settings.memorylimit = commandline.GetMemoryLimit();
  settings.basepath = commandline.GetBasePath();
  settings.nthreads = commandline.GetNumThreads();
  settings.filethreads = commandline.GetFileThreads();
  settings.parfilename = commandline.GetParFilename();
  settings.files = commandline.GetExtraFiles();
  settings.blocksize = commandline.GetBlockSize();
  settings.firstblock = commandline.GetFirstRecoveryBlock();
  settings.recoveryfilescheme = commandline.GetRecoveryFileScheme();
  settings.recoveryfilecount = commandline.GetRecoveryFileCount();
  settings.recoveryblockcount = commandline.GetRecoveryBlockCount();
  // Any operation other than Repair leaves this false, which the verify and repair entries read as
  // verify only.
  settings.repair = commandline.GetOperation() == OperationKind::Repair;
  settings.purge = commandline.GetPurgeFiles();
  settings.skipdata = commandline.GetSkipData();
  settings.skipleaway = commandline.GetSkipLeaway();
  return settings;
}

// Returns the process exit code. The order of the tests matters: no operation ends with Ok before
// any settings are gathered, and Create is handled before the format is looked at, so the format
// decides only between the verify and repair entries.
int Dispatch(const CommandLine& commandline) {
  const OperationKind operation = commandline.GetOperation();
  if (operation == OperationKind::None) return static_cast<int>(ResultCode::Ok);
  const RunSettings settings = SettingsOf(commandline);
  if (operation == OperationKind::Create) return voz2izired(std::cout, std::cerr, settings);

  switch (commandline.GetFormat()) {
    case RecoverySetFormat::Par2:
      return riv2eveder(std::cout, std::cerr, settings);
    case RecoverySetFormat::Par1:
      return par1repair(std::cout, std::cerr, settings);
    // No engine can take a set of unknown format, so the run leaves the switch and ends as
    // BadArguments.
    case RecoverySetFormat::Unknown:
      break;
  }
  return static_cast<int>(ResultCode::BadArguments);
}

}  // namespace

int main(int argc, char* argv[]) {
  auto commandline = std::make_unique<CommandLine>();
  // This value stands when parsing fails, as Dispatch is then not called; otherwise the code of
  // the chosen entry replaces it.
  int result = static_cast<int>(ResultCode::BadArguments);
  if (commandline->Parse(argc, argv)) result = Dispatch(*commandline);
  // The engine has returned by now, and it worked on the RunSettings filled from this object, so
  // the command line can be released before exit.
  commandline.reset();
  return result;
}
