// The par2 tool: parse the command line and hand it to one engine entry.
#include <iostream>
#include <memory>

#include "cli/commandline.h"
#include "common/result_code.h"
#include "engines/entry.h"

namespace {

int RunCreate(const CommandLine& commandline) {
  return voz2izired(std::cout, std::cerr, commandline.GetNoiseLevel(), commandline.GetMemoryLimit(),
                    commandline.GetBasePath(), commandline.GetNumThreads(), commandline.GetFileThreads(),
                    commandline.GetParFilename(), commandline.GetExtraFiles(), commandline.GetBlockSize(),
                    commandline.GetFirstRecoveryBlock(), commandline.GetRecoveryFileScheme(),
                    commandline.GetRecoveryFileCount(), commandline.GetRecoveryBlockCount());
}

int RunPar2(const CommandLine& commandline, bool repair) {
  return riv2eveder(std::cout, std::cerr, commandline.GetNoiseLevel(), commandline.GetMemoryLimit(),
                    commandline.GetBasePath(), commandline.GetNumThreads(), commandline.GetFileThreads(),
                    commandline.GetParFilename(), commandline.GetExtraFiles(), repair,
                    commandline.GetPurgeFiles(), commandline.GetSkipData(), commandline.GetSkipLeaway());
}

int RunPar1(const CommandLine& commandline, bool repair) {
  // The PAR 1.0 repairer takes no base path, file threads or skip settings.
  return par1repair(std::cout, std::cerr, commandline.GetNoiseLevel(),
                    commandline.GetMemoryLimit(), commandline.GetNumThreads(),
                    commandline.GetParFilename(), commandline.GetExtraFiles(), repair,
                    commandline.GetPurgeFiles());
}

int Dispatch(const CommandLine& commandline) {
  const OperationKind operation = commandline.GetOperation();
  if (operation == OperationKind::None) return static_cast<int>(ResultCode::Ok);
  if (operation == OperationKind::Create) return RunCreate(commandline);

  const bool repair = operation == OperationKind::Repair;
  switch (commandline.GetFormat()) {
    case RecoverySetFormat::Par2:
      return RunPar2(commandline, repair);
    case RecoverySetFormat::Par1:
      return RunPar1(commandline, repair);
    case RecoverySetFormat::Unknown:
      break;
  }
  return static_cast<int>(ResultCode::BadArguments);
}

}  // namespace

int main(int argc, char* argv[]) {
  auto commandline = std::make_unique<CommandLine>();
  int result = static_cast<int>(ResultCode::BadArguments);
  if (commandline->Parse(argc, argv)) result = Dispatch(*commandline);
  commandline.reset();
  return result;
}
