// Undoing a repair that failed, shared by the PAR 2.0 and PAR 1.0
// repairers. Only files the repair created are deleted: a rename back never
// replaces anything, so every original stays under some name.
#ifndef PAR2_ENGINES_REPAIR_UNDO_H
#define PAR2_ENGINES_REPAIR_UNDO_H

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "files/diskfile.h"

// One rename a repair made: the file and the name it had before.
struct RepairRename {
  DiskFile* diskfile;
  std::string formername;
};

// Reverses the renames, latest first, each only to a former name that is
// free again (on disk and in diskfiles, which keeps its keys equal to the
// names). A file whose former name is taken stays where it is, with one line
// on serr naming both. True when every rename was reversed.
bool ReverseRenames(const std::vector<RepairRename>& renames, DiskFileMap& diskfiles, std::ostream& serr);

// Drops from a failed repair's undo lists what verified complete in place
// (inplace tells): a rebuilt file that verified stays, and so do a copy
// renamed into place and the backup of a target that now holds its file.
template <typename Records, typename InPlace>
void KeepVerifiedFiles(Records& createdtargets, std::vector<RepairRename>& renames, const DiskFileMap& diskfiles,
                       InPlace inplace) {
  createdtargets.erase(std::remove_if(createdtargets.begin(), createdtargets.end(),
                                      [&](const auto* record) { return inplace(record->GetTargetFile()); }),
                       createdtargets.end());
  renames.erase(std::remove_if(renames.begin(), renames.end(),
                               [&](const RepairRename& rename) {
                                 return inplace(rename.diskfile) || inplace(diskfiles.Find(rename.formername));
                               }),
                renames.end());
}

// Removes the directories that are empty, innermost first.
void RemoveDirectoriesIfEmpty(std::vector<std::string> directories);

// The line that tells how much of a failed repair was undone, on out.
void ReportUndoneRepair(std::ostream& out, bool partly);

// What a repair changed, as each repairer keeps it: the renames (latest
// last), the directories it made, the files it moved aside and the map that
// owns every DiskFile.
struct RepairChanges {
  std::vector<RepairRename>& renames;
  std::vector<std::string>& directories;
  std::vector<DiskFile*>& backupfiles;
  DiskFileMap& diskfiles;
};

// Undoes a repair that failed after it began to change names: the files it
// created are deleted (deletecreated, which clears each record's target),
// every rename is reversed (latest first) to a name that is free again, and
// the directories it made are removed when empty, so that the next run
// starts from the files as they were. No byte of an original is deleted.
// With keepverified (after the repaired files were verified), a file that
// verified complete in place (inplace tells) stays, and so does its backup.
// Failures go to serr; with showresult, what was undone to sout. Every list
// is empty afterwards.
template <typename Records, typename InPlace, typename DeleteCreated>
void RollBackRepair(Records& createdtargets, const RepairChanges& changes, bool keepverified, InPlace inplace,
                    DeleteCreated deletecreated, std::ostream& sout, bool showresult, std::ostream& serr) {
  const size_t undoable = createdtargets.size() + changes.renames.size();
  if (keepverified) KeepVerifiedFiles(createdtargets, changes.renames, changes.diskfiles, inplace);
  const bool changed = !createdtargets.empty() || !changes.renames.empty();
  const bool partly = createdtargets.size() + changes.renames.size() != undoable;
  std::vector<std::string> creatednames;
  for (const auto* record : createdtargets) {
    if (record->GetTargetExists() && record->GetTargetFile()) {
      creatednames.push_back(record->GetTargetFile()->FileName());
    }
  }
  deletecreated();
  // A created file that could not be deleted has been reported already.
  bool restored = std::none_of(creatednames.begin(), creatednames.end(), DiskFile::FileExists);
  if (!ReverseRenames(changes.renames, changes.diskfiles, serr)) restored = false;
  RemoveDirectoriesIfEmpty(changes.directories);

  changes.renames.clear();
  changes.directories.clear();
  createdtargets.clear();
  changes.backupfiles.clear();
  if (changed && restored && showresult) ReportUndoneRepair(sout, partly);
}

#endif
