// Par1Repairer: undoing a repair that failed, as the PAR 2.0 repairer does:
// the files it created are deleted, the originals renamed back to names that
// are free again, so that the next run starts from the files as they were.
#include <algorithm>
#include <string>
#include <vector>

#include "engines/par1repairer.h"

void Par1Repairer::RollBackRepair(bool keepverified) {
  const size_t undoable = createdtargets.size() + repairrenames.size();
  if (keepverified) {
    KeepVerifiedFiles(createdtargets, repairrenames, diskfiles, [&](const DiskFile* diskfile) {
      if (diskfile == nullptr) return false;
      for (const auto* files : {&protectedfiles, &unprotectedfiles}) {
        for (const auto& sourcefile : *files) {
          if (sourcefile->GetTargetFile() == diskfile && sourcefile->GetCompleteFile() == diskfile) return true;
        }
      }
      return false;
    });
  }
  const bool changed = !createdtargets.empty() || !repairrenames.empty();
  const bool partly = createdtargets.size() + repairrenames.size() != undoable;
  std::vector<std::string> creatednames;
  for (const Par1RepairerSourceFile* sourcefile : createdtargets) {
    if (sourcefile->GetTargetExists() && sourcefile->GetTargetFile()) {
      creatednames.push_back(sourcefile->GetTargetFile()->FileName());
    }
  }
  DeleteIncompleteTargetFiles();
  bool restored = std::none_of(creatednames.begin(), creatednames.end(), DiskFile::FileExists);
  if (!ReverseRenames(repairrenames, diskfiles, errstream)) restored = false;
  RemoveDirectoriesIfEmpty(repairdirectories);

  repairrenames.clear();
  repairdirectories.clear();
  createdtargets.clear();
  backupfiles.clear();
  repairstarted = false;
  if (changed && restored && Shows(noise, NoiseLevel::Quiet)) {
    if (partly) {
      outstream << "The repair of the files still incomplete was undone: they are as they were before." << std::endl;
    } else {
      outstream << "The repair was undone: every file is as it was before." << std::endl;
    }
  }
}
