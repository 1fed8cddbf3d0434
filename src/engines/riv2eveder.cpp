// The entry of PAR 2.0 verify and repair.
#include "common/result_code.h"
#include "engines/entry.h"
#include "engines/entry_guard.h"
#include "engines/riv2evederer.h"

int riv2eveder(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel, uint64_t memorylimit,
               const std::string& basepath, uint32_t nthreads, uint32_t filethreads,
               const std::string& parfilename, const std::vector<std::string>& extrafiles, bool repair,
               bool purge, bool skipdata, uint64_t skipleaway) {
  return RunGuarded(serr, [&] {
    Riv2Evederer repairer(sout, serr, noiselevel);
    return repairer.Process(memorylimit, basepath, nthreads, filethreads, std::string(parfilename), extrafiles,
                            repair, purge, skipdata, skipleaway);
  });
}
