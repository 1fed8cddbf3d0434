// Riv2Evederer: the backups an unfinished repair left for files that are
// missing or incomplete now join the extra files to scan.
#include <set>
#include <string>
#include <vector>

#include "engines/earlier_backups.h"
#include "engines/par2/riv2evederer.h"

void Riv2Evederer::AddBackupsOfIncompleteFiles(std::vector<std::string>& extrafiles) {
  std::set<std::string> listed;
  for (const std::string& name : extrafiles) listed.insert(CanonicalName(name));
  for (const Riv2EvedererSourceFile* sourcefile : filelist) {
    if (!sourcefile) continue;
    const DiskFile* complete = sourcefile->GetCompleteFile();
    if (complete && complete == sourcefile->GetTargetFile()) continue;

    const std::string target = CanonicalName(sourcefile->TargetFileName());
    const std::vector<std::string> backups = UnscannedBackups(
        target, [&](const std::string& name) { return diskfiles.Find(name) != nullptr || listed.count(name) != 0; });
    for (const std::string& backup : backups) {
      extrafiles.push_back(backup);
      listed.insert(backup);
    }
  }
}
