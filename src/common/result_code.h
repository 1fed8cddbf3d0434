// Outcome of an operation; it is also the process exit code.
#ifndef PAR2_COMMON_RESULT_CODE_H
#define PAR2_COMMON_RESULT_CODE_H

enum class ResultCode : int {
  Ok = 0,
  CanRepair = 1,
  CannotRepair = 2,
  BadArguments = 3,
  MissingCriticalData = 4,
  RepairUnsuccessful = 5,
  IoFailure = 6,
  InternalError = 7,
  OutOfMemory = 8,
};

#endif
