/*
 * Probes numbered names until one fails the file test, so a backup beyond a gap is not found; a
 * name already scanned is skipped without ending the search.
 */
#include "engines/earlier_backups.h"

#include "files/diskfile.h"

std::vector<std::string> UnscannedBackups(const std::string& target,
                                          const std::function<bool(const std::string&)>& scanned) {
  std::vector<std::string> backups;
  for (unsigned int n = 1; n != 0; ++n) {
    const std::string candidate = target + "." + std::to_string(n);
    if (!DiskFile::FileExists(candidate)) break;
    if (!scanned(candidate)) backups.push_back(candidate);
  }
  return backups;
}
