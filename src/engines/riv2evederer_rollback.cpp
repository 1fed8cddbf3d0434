// Riv2Evederer: undoing a repair that failed. A failure after damaged files
// were moved aside must not leave the originals only under backup names, nor
// rebuilt data that did not verify under a target's name: the next run would
// then find nothing to repair from. Every step here keeps each original byte
// under some name: only files the repair created are deleted, and a rename
// back never replaces anything.
#include <algorithm>
#include <string>

#include "engines/riv2evederer.h"

namespace {

std::string BareName(const std::string& filename) {
  std::string path;
  std::string name;
  DiskFile::SplitFilename(filename, path, name);
  return name;
}

}  // namespace

void Riv2Evederer::RollBackRepair() {
  const bool changed = !createdtargets.empty() || !repairrenames.empty() || !repairdirectories.empty();
  std::vector<std::string> creatednames;
  for (const Riv2EvedererSourceFile* sourcefile : createdtargets) {
    if (sourcefile->GetTargetExists() && sourcefile->GetTargetFile()) {
      creatednames.push_back(sourcefile->GetTargetFile()->FileName());
    }
  }
  DeleteIncompleteTargetFiles();
  // A created file that could not be deleted has been reported already.
  bool restored = std::none_of(creatednames.begin(), creatednames.end(), DiskFile::FileExists);

  for (auto undo = repairrenames.rbegin(); undo != repairrenames.rend(); ++undo) {
    DiskFile* diskfile = undo->diskfile;
    if (diskfile->FileName() == undo->formername) continue;
    diskfile->Close();
    // The former name must be free: a file the repair could not delete, or
    // one that appeared meanwhile, keeps it, and the data stays where it is.
    const bool known = diskfiles.Find(undo->formername) != nullptr;
    diskfiles.Remove(diskfile);
    const bool renamed = !known && diskfile->Rename(undo->formername);
    diskfiles.Insert(diskfile);
    if (!renamed) {
      restored = false;
      errstream << "The data of \"" << BareName(undo->formername) << "\" is kept in \""
                << BareName(diskfile->FileName()) << "\"." << std::endl;
    }
  }
  repairrenames.clear();
  backupfiles.clear();

  // Innermost first; one that holds anything stays.
  std::sort(repairdirectories.begin(), repairdirectories.end());
  for (auto directory = repairdirectories.rbegin(); directory != repairdirectories.rend(); ++directory) {
    DiskFile::RemoveEmptyDirectory(*directory);
  }
  repairdirectories.clear();
  createdtargets.clear();

  if (changed && restored && Shows(NoiseLevel::Quiet)) {
    outstream << "The repair was undone: every file is as it was before." << std::endl;
  }
}
