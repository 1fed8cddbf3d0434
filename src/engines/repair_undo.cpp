/*
 * Puts renamed files back under their former names, removes directories left empty and prints the
 * closing line. RollBackRepair calls these in that order, after the created files are deleted,
 * because a rename back needs its former name free.
 */
#include "engines/repair_undo.h"

#include <algorithm>

namespace {

std::string BareName(const std::string& filename) {
  std::string path;
  std::string name;
  DiskFile::SplitFilename(filename, path, name);
  return name;
}

}  // namespace

bool ReverseRenames(const std::vector<RepairRename>& renames, DiskFileMap& diskfiles, std::ostream& serr) {
  bool restored = true;
  for (auto undo = renames.rbegin(); undo != renames.rend(); ++undo) {
    DiskFile* diskfile = undo->diskfile;
    // Without this skip, Find would return the file itself and its own name would count as taken.
    if (diskfile->FileName() == undo->formername) continue;
    diskfile->Close();
    // A file the repair could not delete, or one that appeared meanwhile,
    // keeps the former name; the data then stays where it is.
    const bool renamed = diskfiles.Find(undo->formername) == nullptr && diskfiles.Rename(diskfile, undo->formername);
    if (!renamed) {
      restored = false;
      serr << "The data of \"" << BareName(undo->formername) << "\" is kept in \"" << BareName(diskfile->FileName())
           << "\"." << std::endl;
    }
  }
  return restored;
}

void RemoveDirectoriesIfEmpty(std::vector<std::string> directories) {
  // A parent sorts before what it contains, a before a/b, so the reverse walk removes a/b first
  // and a can then be empty.
  std::sort(directories.begin(), directories.end());
  for (auto directory = directories.rbegin(); directory != directories.rend(); ++directory) {
    DiskFile::RemoveEmptyDirectory(*directory);
  }
}

void ReportUndoneRepair(std::ostream& out, bool partly) {
  if (partly) {
    out << "The repair of the files still incomplete was undone: they are as they were before." << std::endl;
  } else {
    out << "The repair was undone: every file is as it was before." << std::endl;
  }
}
