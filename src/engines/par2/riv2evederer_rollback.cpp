// Riv2Evederer: undoing a repair that failed. A failure after damaged files
// were moved aside must not leave the originals only under backup names, nor
// rebuilt data that did not verify under a target's name: the next run would
// then find nothing to repair from.
#include "engines/repair_undo.h"
#include "engines/par2/riv2evederer.h"

void Riv2Evederer::RollBackRepair(bool keepverified) {
  // In place: some record's complete copy under its own name, and its name
  // still leads to the file verified there.
  auto inplace = [&](const DiskFile* diskfile) {
    if (diskfile == nullptr) return false;
    for (const Riv2EvedererSourceFile* sourcefile : filelist) {
      if (sourcefile && sourcefile->GetTargetFile() == diskfile && sourcefile->GetCompleteFile() == diskfile) {
        return StillTheFileScanned(diskfile);
      }
    }
    return false;
  };
  ::RollBackRepair(
      createdtargets, RepairChanges{repairrenames, repairdirectories, backupfiles, diskfiles}, keepverified, inplace,
      [&] { DeleteIncompleteTargetFiles(); }, outstream, Shows(noise, NoiseLevel::Quiet), errstream);
  repairstarted = false;
}
