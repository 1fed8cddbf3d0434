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

// What a run is asked to do, as the command line settled it. Each entry reads
// the fields its operation uses.
struct RunSettings {
  NoiseLevel noiselevel = NoiseLevel::Normal;
  uint64_t memorylimit = 0;  // bytes
  std::string basepath;      // PAR 2.0 only; ends in a separator
  uint32_t nthreads = 0;     // 0: the processing back end chooses
  uint32_t filethreads = 2;  // PAR 2.0 only
  std::string parfilename;
  // Create: the source files. Verify and repair: further files to search.
  std::vector<std::string> files;

  // Create only.
  uint64_t blocksize = 0;
  uint32_t firstblock = 0;
  Scheme recoveryfilescheme = Scheme::Doubling;
  uint32_t recoveryfilecount = 0;
  uint32_t recoveryblockcount = 0;

  // Verify and repair only.
  bool repair = false;  // false: verify
  bool purge = false;
  bool skipdata = false;    // PAR 2.0 only
  uint64_t skipleaway = 0;  // PAR 2.0 only
};

// Create a PAR 2.0 recovery set.
int voz2izired(std::ostream& sout, std::ostream& serr, const RunSettings& settings);

// Verify or repair a PAR 2.0 recovery set.
int riv2eveder(std::ostream& sout, std::ostream& serr, const RunSettings& settings);

// Verify or repair a PAR 1.0 recovery set; it takes no base path, file
// threads or skip settings.
int par1repair(std::ostream& sout, std::ostream& serr, const RunSettings& settings);

#endif
