// The entry of PAR 2.0 verify and repair.
#include "common/result_code.h"
#include "engines/entry.h"
#include "engines/entry_guard.h"
#include "engines/par2/riv2evederer.h"

int riv2eveder(std::ostream& sout, std::ostream& serr, const RunSettings& s) {
  // The repairer is built, run and destroyed inside the guarded callable, so its constructor is
  // covered as well as Process, whose result the callable returns.
  return RunGuarded(serr, [&] {
    Riv2Evederer repairer(sout, serr, s.noiselevel);
    return repairer.Process(s.memorylimit, s.basepath, s.nthreads, s.filethreads, std::string(s.parfilename), s.files,
                            s.repair, s.purge, s.skipdata, s.skipleaway);
  });
}
