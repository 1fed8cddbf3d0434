// Par1Repairer: preparing the targets of a repair: damaged files moved aside,
// complete copies renamed into place, missing files created.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engines/one_file_targets.h"
#include "engines/par1/par1repairer.h"

namespace {

// The set holds the same data for both files.
bool SameData(const Par1RepairerSourceFile& a, const Par1RepairerSourceFile& b) {
  return a.FileSize() == b.FileSize() && a.HashFull() == b.HashFull() && a.Hash16k() == b.Hash16k();
}

}  // namespace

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
  return MoveDamagedTargetsAside(setnames) && RenameCompleteCopiesIntoPlace();
}

bool Par1Repairer::MoveDamagedTargetsAside(const std::set<std::string>& setnames) {
  // Every existing target that is not a complete copy of its own file moves
  // aside under a backup name; files before links, so that a link to a file
  // moved aside goes with it.
  std::vector<Par1RepairerSourceFile*> damaged, inplace;
  for (const auto& sourcefile : protectedfiles) {
    DiskFile* target = sourcefile->GetTargetFile();
    if (!sourcefile->GetTargetExists()) continue;
    if (target != sourcefile->GetCompleteFile())
      damaged.push_back(sourcefile.get());
    else
      inplace.push_back(sourcefile.get());
  }
  PutFilesBeforeLinks(damaged);

  using Moved = MovedAsideFiles<Par1RepairerSourceFile>::Moved;
  MovedAsideFiles<Par1RepairerSourceFile> moved;
  // went: the file moved aside that the target's name went with, if any.
  auto moveaside = [&](Par1RepairerSourceFile* sourcefile, const Moved* went) {
    DiskFile* target = sourcefile->GetTargetFile();
    auto scanned = targetids.find(target);
    if (went) {
      // Another name of a file just moved aside (its entry, or a link to
      // it): a copy found under it is read where the file went.
      for (const auto* files : {&protectedfiles, &unprotectedfiles}) {
        for (const auto& other : *files) {
          if (other->GetCompleteFile() == target) other->SetCompleteFile(went->file);
        }
      }
    }
    if (went && SameData(*sourcefile, *went->record)) {
      // One file, kept once; what is made for the other name is made for
      // this one (a link keeps leading to it).
      replacedpermissions.RememberAs(target->FileName(), *went->file);
    } else if (!went || DiskFile::NameTaken(target->FileName())) {
      const std::string formername = target->FileName();
      replacedpermissions.Remember(*target);
      if (!diskfiles.MoveAside(target, setnames)) return false;
      repairrenames.push_back({target, formername});
      backupfiles.push_back(target);
      if (scanned != targetids.end()) moved.Add(scanned->second, target, sourcefile);
    }
    sourcefile->SetTargetExists(false);
    sourcefile->SetTargetFile(nullptr);
    return true;
  };
  for (Par1RepairerSourceFile* sourcefile : damaged) {
    if (!moveaside(sourcefile, moved.WentWith(sourcefile->GetTargetFile(), targetids))) return false;
  }
  // A complete target whose link led to a file just moved aside goes with
  // it too: the link would lead to whatever the repair makes under the
  // other name, and the file comes back under the link's name. (Through a
  // link moved aside it cannot: a link is never renamed into place, and a
  // whole file is only ever renamed, never copied.)
  for (Par1RepairerSourceFile* sourcefile : LinksLeadingNowhere(inplace)) {
    const Moved* went = moved.WentWith(sourcefile->GetTargetFile(), targetids);
    if (!went || DiskFile::EntryAt(went->file->FileName()) != DiskFile::EntryKind::RegularFile) continue;
    if (!moveaside(sourcefile, went)) return false;
  }
  return true;
}

bool Par1Repairer::RenameCompleteCopiesIntoPlace() {
  TargetsByFile<Par1RepairerSourceFile> targetfiles;
  for (const auto& sourcefile : protectedfiles) {
    if (sourcefile->GetTargetFile()) AddTargetFile(targetfiles, sourcefile.get());
  }
  for (const auto& sourcefile : protectedfiles) {
    DiskFile* complete = sourcefile->GetCompleteFile();
    if (sourcefile->GetTargetFile() != nullptr || !sourcefile->HasUsableName()) continue;
    if (ShareTargetFile(sourcefile.get(), targetfiles) || complete == nullptr) continue;
    const std::string formername = complete->FileName();
    if (!diskfiles.Rename(complete, sourcefile->TargetFileName())) return false;
    repairrenames.push_back({complete, formername});
    sourcefile->SetTargetExists(true);
    sourcefile->SetTargetFile(complete);
    AddTargetFile(targetfiles, sourcefile.get());
    filesok++;
  }
  return true;
}

void Par1Repairer::AddTargetFile(TargetsByFile<Par1RepairerSourceFile>& targetfiles,
                                 Par1RepairerSourceFile* sourcefile) const {
  const DiskFile* target = sourcefile->GetTargetFile();
  FileId identity;
  if (target->HeldIdentity(identity)) {
    targetfiles.Add(identity, sourcefile);
    return;
  }
  for (const auto* known : {&targetids, &verifiedfiles}) {
    auto found = known->find(target);
    if (found != known->end()) {
      targetfiles.Add(found->second, sourcefile);
      return;
    }
  }
}

bool Par1Repairer::ShareTargetFile(Par1RepairerSourceFile* sourcefile,
                                   const TargetsByFile<Par1RepairerSourceFile>& targetfiles) {
  Par1RepairerSourceFile* owner = targetfiles.Find(sourcefile->TargetFileName());
  // Different data under one name cannot both be right: the name is then
  // left to be created, which fails on the file that stands there. One name
  // stored twice is a duplicate, which verification refuses once the file
  // is there: it is not made right by sharing.
  if (!owner || owner == sourcefile || !SameData(*sourcefile, *owner)) return false;
  if (owner->TargetFileName() == sourcefile->TargetFileName()) return false;
  DiskFile* target = owner->GetTargetFile();
  sourcefile->SetTargetExists(true);
  sourcefile->SetTargetFile(target);
  if (owner->GetCompleteFile() == target) {
    sourcefile->SetCompleteFile(target);
    filesok++;
  }
  return true;
}

bool Par1Repairer::CreateTargetFiles() {
  TargetsByFile<Par1RepairerSourceFile> targetfiles;
  for (const auto& sourcefile : protectedfiles) {
    if (sourcefile->GetTargetFile()) AddTargetFile(targetfiles, sourcefile.get());
  }
  std::vector<Par1RepairerSourceFile*> missing;
  for (const auto& sourcefile : protectedfiles) {
    if (!sourcefile->GetTargetExists() && sourcefile->HasUsableName()) missing.push_back(sourcefile.get());
  }
  // Links last: one that leads to a file of the set then leads to it made.
  std::stable_partition(missing.begin(), missing.end(), [](const Par1RepairerSourceFile* sourcefile) {
    return DiskFile::EntryAt(sourcefile->TargetFileName()) != DiskFile::EntryKind::Link;
  });

  for (Par1RepairerSourceFile* sourcefile : missing) {
    // A name of a file created a moment ago under another name.
    if (ShareTargetFile(sourcefile, targetfiles)) continue;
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
    AddTargetFile(targetfiles, sourcefile);
    sourcefile->SetTargetBlock(diskfile);
    replacedpermissions.GiveWhileRepairing(*diskfile);
    createdtargets.push_back(sourcefile);
  }
  return true;
}
