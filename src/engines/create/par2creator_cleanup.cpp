// Par2Creator: what a failed create leaves behind. Recovery files that were
// created but never completed hold no valid set and may sit beside an older
// set of the same name; they are removed. A DiskFile exists only when this
// run created its file (creation is exclusive), so a file that was there
// before the run is never deleted.
#include <algorithm>

#include "engines/create/par2creator.h"

void Par2Creator::RemoveCreatedFiles() {
  std::vector<std::string> directories;
  for (const auto& file : recoveryfiles) {
    if (!file) continue;
    const std::vector<std::string>& made = file->CreatedDirectories();
    directories.insert(directories.end(), made.begin(), made.end());
    if (!file->Exists()) continue;
    file->Close();
    file->Delete();
  }
  // Innermost first; a directory that holds anything else stays.
  std::sort(directories.begin(), directories.end());
  for (auto directory = directories.rbegin(); directory != directories.rend(); ++directory) {
    DiskFile::RemoveEmptyDirectory(*directory);
  }
}
