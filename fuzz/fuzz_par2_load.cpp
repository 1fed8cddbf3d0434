// libFuzzer harness: a fuzzed PAR 2.0 recovery file beside the damaged data
// files, verified (PAR2_FUZZ_REPAIR 0) or repaired (1).
#include <cstddef>
#include <cstdint>

#include "engines/entry.h"
#include "fuzz_run.h"
#include "par2_mutator.h"

namespace {

// Built at the first input and shared by every later run in the process, so RunChecked has to
// reset it each time; a normal exit removes its folder, an abort leaves it behind.
const Sandbox& TheSandbox() {
  static const Sandbox sandbox;
  return sandbox;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  return MutateRecoverySet(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sandbox& sandbox = TheSandbox();
  const bool repair = PAR2_FUZZ_REPAIR != 0;
  RunChecked(sandbox, DataFilesForPar2Runs(), "set.par2", data, size, repair, [&] {
    DiscardingStream out;
    DiscardingStream err;
    RunSettings settings;
    settings.memorylimit = kFuzzMemoryLimit;
    settings.basepath = sandbox.DataDirectory();
    settings.nthreads = 1;
    settings.filethreads = 1;
    // Must match the input name given to RunChecked above, which writes the fuzzed bytes there.
    settings.parfilename = sandbox.DataDirectory() + "set.par2";
    settings.repair = repair;
    return riv2eveder(out, err, settings);
  });
  // Findings are not returned as a value: FuzzFailure aborts.
  return 0;
}
