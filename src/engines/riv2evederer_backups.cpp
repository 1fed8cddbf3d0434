// Riv2Evederer: the backups an unfinished repair left for files that are
// missing or incomplete now, named with the command that scans them.
#include <string>
#include <vector>

#include "engines/backup_advice.h"
#include "engines/riv2evederer.h"

void Riv2Evederer::ReportBackupsOfIncompleteFiles(const std::string& parfilename) {
  if (!Shows(noise, NoiseLevel::Quiet)) return;
  for (const Riv2EvedererSourceFile* sourcefile : filelist) {
    if (!sourcefile) continue;
    const DiskFile* complete = sourcefile->GetCompleteFile();
    if (complete && complete == sourcefile->GetTargetFile()) continue;

    const std::string target = CanonicalName(sourcefile->TargetFileName());
    const std::vector<std::string> backups =
        UnscannedBackups(target, [&](const std::string& name) { return diskfiles.Find(name) != nullptr; });
    if (backups.empty()) continue;
    WriteBackupAdvice(outstream, RelativeDisplayName(target, basepath), sourcefile->GetTargetExists(), parfilename,
                      backups);
  }
}
