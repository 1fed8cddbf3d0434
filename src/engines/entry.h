// The entry functions that main hands a parsed command line to. Each builds
// its engine on the given streams, runs it once and returns its ResultCode.
#ifndef PAR2_ENGINES_ENTRY_H
#define PAR2_ENGINES_ENTRY_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/noise_level.h"
#include "common/scheme.h"

// Create a PAR 2.0 recovery set.
int voz2izired(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
               uint64_t memorylimit, const std::string& basepath, uint32_t nthreads,
               uint32_t filethreads, const std::string& parfilename,
               const std::vector<std::string>& sourcefiles, uint64_t blocksize,
               uint32_t firstblock, Scheme recoveryfilescheme, uint32_t recoveryfilecount,
               uint32_t recoveryblockcount);

// Verify (repair false) or repair a PAR 2.0 recovery set.
int riv2eveder(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
               uint64_t memorylimit, const std::string& basepath, uint32_t nthreads,
               uint32_t filethreads, const std::string& parfilename,
               const std::vector<std::string>& extrafiles, bool repair, bool purge,
               bool skipdata, uint64_t skipleaway);

// Verify (repair false) or repair a PAR 1.0 recovery set.
int par1repair(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
               uint64_t memorylimit, uint32_t nthreads, const std::string& parfilename,
               const std::vector<std::string>& extrafiles, bool repair, bool purge);

#endif
