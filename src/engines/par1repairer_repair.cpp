// Par1Repairer: preparing the targets of a repair: damaged files moved aside,
// complete copies renamed into place, missing files created.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engines/par1repairer.h"

bool Par1Repairer::CheckTargetNamesFree() {
  // A name that verification did not open is either free or held by
  // something that is not a regular file, which is never moved or replaced.
  for (const auto& sourcefile : protectedfiles) {
    if (!sourcefile->HasUsableName() || sourcefile->GetTargetFile() != nullptr) continue;
    if (DiskFile::NameTaken(sourcefile->TargetFileName())) {
      errstream << "Cannot restore \"" << NameOnly(sourcefile->TargetFileName())
                << "\": the name is taken by something that is not a regular file." << std::endl;
      return false;
    }
  }
  return true;
}

bool Par1Repairer::RenameTargetFiles() {
  std::set<std::string> setnames;
  for (const auto* files : {&protectedfiles, &unprotectedfiles}) {
    for (const auto& sourcefile : *files)
      if (sourcefile->HasUsableName()) setnames.insert(DiskFile::GetCanonicalPathname(sourcefile->TargetFileName()));
  }
  // Pass 1: move every existing target that is not a complete copy of its
  // own file aside under a backup name.
  for (const auto& sourcefile : protectedfiles) {
    DiskFile* target = sourcefile->GetTargetFile();
    if (!sourcefile->GetTargetExists() || target == sourcefile->GetCompleteFile()) continue;
    const std::string formername = target->FileName();
    replacedpermissions.Remember(*target);
    if (!diskfiles.MoveAside(target, setnames)) return false;
    repairrenames.push_back({target, formername});
    backupfiles.push_back(target);
    sourcefile->SetTargetExists(false);
    sourcefile->SetTargetFile(nullptr);
  }
  // Pass 2: rename complete copies found under other names into place.
  for (const auto& sourcefile : protectedfiles) {
    DiskFile* complete = sourcefile->GetCompleteFile();
    if (sourcefile->GetTargetFile() != nullptr || complete == nullptr || !sourcefile->HasUsableName()) continue;
    const std::string formername = complete->FileName();
    if (!diskfiles.Rename(complete, sourcefile->TargetFileName())) return false;
    repairrenames.push_back({complete, formername});
    sourcefile->SetTargetExists(true);
    sourcefile->SetTargetFile(complete);
    filesok++;
  }
  return true;
}

bool Par1Repairer::CreateTargetFiles() {
  for (const auto& sourcefile : protectedfiles) {
    if (sourcefile->GetTargetExists() || !sourcefile->HasUsableName()) continue;
    std::unique_ptr<DiskFile> owned(new DiskFile(outstream, errstream));
    // Every target lies in the directory of the recovery files: made there,
    // in the directory held open, and deleted on a rollback only when it is
    // still the file made.
    owned->KeepWithin(pardirectory);
    const bool created = owned->Create(sourcefile->TargetFileName(), sourcefile->FileSize());
    const std::vector<std::string>& made = owned->CreatedDirectories();
    repairdirectories.insert(repairdirectories.end(), made.begin(), made.end());
    if (!created) return false;
    DiskFile* diskfile = owned.get();
    if (!diskfiles.Insert(owned)) {
      owned->Close();
      owned->Delete();
      return false;
    }
    sourcefile->SetTargetExists(true);
    sourcefile->SetTargetFile(diskfile);
    sourcefile->SetTargetBlock(diskfile);
    replacedpermissions.GiveWhileRepairing(*diskfile);
    createdtargets.push_back(sourcefile.get());
  }
  return true;
}
