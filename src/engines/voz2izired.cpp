// The create entry: one Par2Creator for one run.
#include "common/result_code.h"
#include "engines/entry.h"
#include "engines/entry_guard.h"
#include "engines/create/par2creator.h"

// Runs one creation under RunGuarded, which gets serr for its reports: a Par2Creator made for this
// call alone processes the settings, and its result goes back through the guard.
int voz2izired(std::ostream& sout, std::ostream& serr, const RunSettings& s) {
  return RunGuarded(serr, [&] {
    Par2Creator creator(sout, serr, s.noiselevel);
    return creator.Process(s.memorylimit, s.basepath, s.nthreads, s.filethreads, s.parfilename, s.files, s.blocksize,
                           s.firstblock, s.recoveryfilescheme, s.recoveryfilecount, s.recoveryblockcount);
  });
}
