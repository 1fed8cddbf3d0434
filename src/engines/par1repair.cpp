/*
 * Runs one PAR 1.0 verification or repair from the settings inside RunGuarded, with a repairer
 * made for that call.
 */
#include "engines/entry.h"
#include "engines/entry_guard.h"
#include "engines/par1/par1repairer.h"

int par1repair(std::ostream& sout, std::ostream& serr, const RunSettings& s) {
  return RunGuarded(serr, [&] {
    Par1Repairer repairer(sout, serr, s.noiselevel);
    return repairer.Process(s.memorylimit, s.nthreads, s.parfilename, s.files, s.repair, s.purge);
  });
}
