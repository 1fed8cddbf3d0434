// Undoing the renames and directories of a repair that failed, shared by the
// PAR 2.0 and PAR 1.0 repairers. Nothing here deletes a file: a rename back
// never replaces anything, so every original stays under some name.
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

#endif
