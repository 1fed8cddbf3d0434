// How a run of the PAR 2.0 or the PAR 1.0 repairer ends once every file of
// the set is complete: the same steps, in the same order, for both.
#ifndef PAR2_ENGINES_COMPLETE_RUN_H
#define PAR2_ENGINES_COMPLETE_RUN_H

#include <ostream>

#include "common/noise_level.h"
#include "common/result_code.h"

// After a repair (repairstarted set), the repaired files stay from here on,
// whatever happens during the purge (an allocation failure included): the
// flag that has a failed repair undone is cleared before anything else, then
// "Repair complete." is said. With purge, purgefiles then removes the
// backups and the recovery files.
template <typename PurgeFiles>
ResultCode EndCompleteRun(bool& repairstarted, bool purge, std::ostream& out, NoiseLevel noise, PurgeFiles purgefiles) {
  if (repairstarted) {
    repairstarted = false;
    if (Shows(noise, NoiseLevel::Quiet)) out << std::endl << "Repair complete." << std::endl;
  }
  if (purge) purgefiles();
  return ResultCode::Ok;
}

#endif
