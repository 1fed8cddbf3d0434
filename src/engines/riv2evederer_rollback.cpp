// Riv2Evederer: undoing a repair that failed. A failure after damaged files
// were moved aside must not leave the originals only under backup names, nor
// rebuilt data that did not verify under a target's name: the next run would
// then find nothing to repair from. Only files the repair created are
// deleted, and a rename back never replaces anything.
#include <algorithm>
#include <string>
#include <vector>

#include "engines/repair_undo.h"
#include "engines/riv2evederer.h"

void Riv2Evederer::RollBackRepair(bool keepverified) {
  const size_t undoable = createdtargets.size() + repairrenames.size();
  if (keepverified) {
    KeepVerifiedFiles(createdtargets, repairrenames, diskfiles, [&](const DiskFile* diskfile) {
      if (diskfile == nullptr) return false;
      for (const Riv2EvedererSourceFile* sourcefile : filelist) {
        if (sourcefile && sourcefile->GetTargetFile() == diskfile && sourcefile->GetCompleteFile() == diskfile) {
          return StillTheFileScanned(diskfile);
        }
      }
      return false;
    });
  }
  const bool changed = !createdtargets.empty() || !repairrenames.empty();
  const bool partly = createdtargets.size() + repairrenames.size() != undoable;
  std::vector<std::string> creatednames;
  for (const Riv2EvedererSourceFile* sourcefile : createdtargets) {
    if (sourcefile->GetTargetExists() && sourcefile->GetTargetFile()) {
      creatednames.push_back(sourcefile->GetTargetFile()->FileName());
    }
  }
  DeleteIncompleteTargetFiles();
  // A created file that could not be deleted has been reported already.
  bool restored = std::none_of(creatednames.begin(), creatednames.end(), DiskFile::FileExists);
  if (!ReverseRenames(repairrenames, diskfiles, errstream)) restored = false;
  RemoveDirectoriesIfEmpty(repairdirectories);

  repairrenames.clear();
  repairdirectories.clear();
  createdtargets.clear();
  backupfiles.clear();
  if (changed && restored && Shows(noise, NoiseLevel::Quiet)) {
    if (partly) {
      outstream << "The repair of the files still incomplete was undone: they are as they were before." << std::endl;
    } else {
      outstream << "The repair was undone: every file is as it was before." << std::endl;
    }
  }
}
