// Par1Repairer: after the passes: the rebuilt files verified again, and the
// purge of backups and recovery files.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engines/par1/par1repairer.h"

bool Par1Repairer::VerifyTargetFiles() {
  bool result = true;
  for (Par1RepairerSourceFile* sourcefile : createdtargets) {
    DiskFile* target = sourcefile->GetTargetFile();
    // A close that fails has not written everything: the file is not good.
    if (target->IsOpen() && !target->Close()) {
      result = false;
      continue;
    }
    sourcefile->SetCompleteFile(nullptr);
    if (!target->Open()) {
      result = false;
      continue;
    }
    if (!VerifyDataFile(target, sourcefile)) result = false;
    target->Close();
    UpdateVerificationResults();
    if (sourcefile->GetCompleteFile() == target) replacedpermissions.GiveFinal(*target);
  }
  // A record that shares a rebuilt file (another name of it) holds the same
  // data: the file is complete for it too.
  for (const Par1RepairerSourceFile* rebuilt : createdtargets) {
    DiskFile* target = rebuilt->GetTargetFile();
    if (target == nullptr || rebuilt->GetCompleteFile() != target) continue;
    for (const auto& sourcefile : protectedfiles) {
      if (sourcefile->GetTargetFile() == target) sourcefile->SetCompleteFile(target);
    }
  }
  UpdateVerificationResults();
  return result;
}

bool Par1Repairer::DeleteIncompleteTargetFiles() {
  for (Par1RepairerSourceFile* sourcefile : createdtargets) {
    if (!sourcefile->GetTargetExists()) continue;
    DiskFile* target = sourcefile->GetTargetFile();
    target->Close();
    target->Delete();
    // Records that shared the file under another name lose it too.
    for (const auto& other : protectedfiles) {
      if (other.get() == sourcefile || other->GetTargetFile() != target) continue;
      other->SetTargetExists(false);
      other->SetTargetFile(nullptr);
      other->SetCompleteFile(nullptr);
    }
    diskfiles.Erase(target);
    sourcefile->SetTargetExists(false);
    sourcefile->SetTargetFile(nullptr);
    sourcefile->SetCompleteFile(nullptr);
  }
  return true;
}

void Par1Repairer::CheckCompleteFilesInPlace() {
  // Renames never change a file, but a name that is a symbolic link follows
  // its destination: when that was moved aside or replaced, the name no
  // longer holds what was verified. A regular file is what it was (the
  // repair writes only to files it created), whatever its inode number.
  for (const auto& sourcefile : protectedfiles) {
    DiskFile* complete = sourcefile->GetCompleteFile();
    if (complete == nullptr) continue;
    if (DiskFile::EntryAt(complete->FileName()) == DiskFile::EntryKind::RegularFile) continue;
    const auto verified = verifiedfiles.find(complete);
    std::pair<uint64_t, uint64_t> now;
    if (verified != verifiedfiles.end() && DiskFile::Identity(complete->FileName(), now) && now == verified->second)
      continue;
    errstream << "Target: \"" << NameOnly(complete->FileName()) << "\" - no longer leads to the file that was verified."
              << std::endl;
    sourcefile->SetCompleteFile(nullptr);
  }
  UpdateVerificationResults();
}

bool Par1Repairer::RemoveBackupFiles() {
  // A file moved aside and then renamed into place as another file's copy
  // is a target now, not a backup.
  std::vector<DiskFile*> backups;
  for (DiskFile* backup : backupfiles) {
    const bool istarget = std::any_of(protectedfiles.begin(), protectedfiles.end(), [&](const auto& sourcefile) {
      return sourcefile->GetTargetFile() == backup || sourcefile->GetCompleteFile() == backup;
    });
    if (!istarget) backups.push_back(backup);
  }
  if (Shows(noise, NoiseLevel::Quiet) && !backups.empty()) outstream << std::endl << "Purge backup files." << std::endl;
  for (DiskFile* backup : backups) {
    if (Shows(noise, NoiseLevel::Quiet)) outstream << "Remove \"" << NameOnly(backup->FileName()) << "\"." << std::endl;
    backup->Close();
    backup->Delete();
  }
  return true;
}

bool Par1Repairer::RemoveParFiles() {
  if (Shows(noise, NoiseLevel::Quiet) && !parfilenames.empty())
    outstream << std::endl << "Purge par files." << std::endl;
  for (const std::string& filename : parfilenames) {
    if (KindOf(filename) != PathKind::RegularFile) continue;
    DiskFile diskfile(outstream, errstream);
    if (!diskfile.Open(filename)) continue;
    if (Shows(noise, NoiseLevel::Quiet)) outstream << "Remove \"" << NameOnly(filename) << "\"." << std::endl;
    diskfile.Close();
    diskfile.Delete();
  }
  return true;
}
