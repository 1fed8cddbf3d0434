// The create entry: one Par2Creator for one run.
#include "common/result_code.h"
#include "engines/entry.h"
#include "engines/entry_guard.h"
#include "engines/par2creator.h"

int voz2izired(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel, uint64_t memorylimit,
               const std::string& basepath, uint32_t nthreads, uint32_t filethreads,
               const std::string& parfilename, const std::vector<std::string>& sourcefiles,
               uint64_t blocksize, uint32_t firstblock, Scheme recoveryfilescheme,
               uint32_t recoveryfilecount, uint32_t recoveryblockcount) {
  return RunGuarded(serr, [&] {
    Par2Creator creator(sout, serr, noiselevel);
    return creator.Process(memorylimit, basepath, nthreads, filethreads, parfilename, sourcefiles, blocksize,
                           firstblock, recoveryfilescheme, recoveryfilecount, recoveryblockcount);
  });
}
