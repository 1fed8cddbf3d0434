// Par1Repairer: undoing a repair that failed, as the PAR 2.0 repairer does:
// the files it created are deleted, the originals renamed back to names that
// are free again, so that the next run starts from the files as they were.
#include "engines/par1/par1repairer.h"
#include "engines/repair_undo.h"

void Par1Repairer::RollBackRepair(bool keepverified) {
  auto inplace = [&](const DiskFile* diskfile) {
    if (diskfile == nullptr) return false;
    for (const auto* files : {&protectedfiles, &unprotectedfiles}) {
      for (const auto& sourcefile : *files) {
        if (sourcefile->GetTargetFile() == diskfile && sourcefile->GetCompleteFile() == diskfile) return true;
      }
    }
    return false;
  };
  ::RollBackRepair(
      createdtargets, RepairChanges{repairrenames, repairdirectories, backupfiles, diskfiles}, keepverified, inplace,
      [&] { DeleteIncompleteTargetFiles(); }, outstream, Shows(noise, NoiseLevel::Quiet), errstream);
  repairstarted = false;
}
