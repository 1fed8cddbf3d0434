// The entry functions' last line of defence: a failure that escapes an
// engine ends the run with its result code and a message instead of
// terminating the process.
#ifndef PAR2_ENGINES_ENTRY_GUARD_H
#define PAR2_ENGINES_ENTRY_GUARD_H

#include <exception>
#include <new>
#include <ostream>

#include "common/result_code.h"

template <typename Run>
int RunGuarded(std::ostream& serr, Run run) {
  try {
    return static_cast<int>(run());
  } catch (const std::bad_alloc&) {
    serr << "Out of memory." << std::endl;
    return static_cast<int>(ResultCode::OutOfMemory);
  } catch (const std::exception& error) {
    serr << "Internal error: " << error.what() << std::endl;
    return static_cast<int>(ResultCode::InternalError);
  }
}

#endif
