// The entry of PAR 2.0 verify and repair.
#include "cli/result_code.h"
#include "engines/entry.h"
#include "engines/riv2evederer.h"

int riv2eveder(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel, uint64_t memorylimit,
               const std::string& basepath, uint32_t nthreads, uint32_t filethreads,
               const std::string& parfilename, const std::vector<std::string>& extrafiles, bool repair,
               bool purge, bool skipdata, uint64_t skipleaway) {
  ResultCode result;
  {
    Riv2Evederer repairer(sout, serr, noiselevel);
    result = repairer.Process(memorylimit, basepath, nthreads, filethreads, std::string(parfilename), extrafiles,
                              repair, purge, skipdata, skipleaway);
  }
  return static_cast<int>(result);
}
