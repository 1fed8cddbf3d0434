#include "engines/entry.h"
#include "engines/entry_guard.h"
#include "engines/par1repairer.h"

int par1repair(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
               uint64_t memorylimit, uint32_t nthreads, const std::string& parfilename,
               const std::vector<std::string>& extrafiles, bool repair, bool purge) {
  return RunGuarded(serr, [&] {
    Par1Repairer repairer(sout, serr, noiselevel);
    return repairer.Process(memorylimit, nthreads, parfilename, extrafiles, repair, purge);
  });
}
