#include "engines/entry.h"
#include "engines/par1repairer.h"

int par1repair(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
               uint64_t memorylimit, uint32_t nthreads, const std::string& parfilename,
               const std::vector<std::string>& extrafiles, bool repair, bool purge) {
  ResultCode result;
  {
    Par1Repairer repairer(sout, serr, noiselevel);
    result = repairer.Process(memorylimit, nthreads, parfilename, extrafiles, repair, purge);
  }
  return static_cast<int>(result);
}
