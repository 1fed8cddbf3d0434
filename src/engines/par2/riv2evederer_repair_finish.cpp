// Riv2Evederer: the rebuilt files scanned again, and the purge of backups and
// recovery files once the set is complete.
#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "engines/parallel_for_each.h"
#include "engines/par2/riv2evederer.h"

namespace {

std::function<void()>& VerifiedHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void Riv2Evederer::SetRepairedFilesVerifiedHook(std::function<void()> hook) {
  VerifiedHook() = std::move(hook);
}

void Riv2Evederer::RunRepairedFilesVerifiedHook() {
  if (VerifiedHook()) VerifiedHook()();
}

bool Riv2Evederer::VerifyTargetFiles(const std::string& base) {
  std::atomic<bool> result{true};
  std::sort(createdtargets.begin(), createdtargets.end(), TargetFileNameLess);

  sourcebytestoscan = 0;
  scannedbytes = 0;
  // Forget what was found for the rebuilt files before any scan starts: a
  // scan may place blocks of other files too, so no scan may run meanwhile.
  for (Riv2EvedererSourceFile* sourcefile : createdtargets) {
    sourcebytestoscan += sourcefile->GetDescriptionPacket()->FileSize();
    DiskFile* target = sourcefile->GetTargetFile();
    // The rebuild wrote through this handle: a failed flush loses data.
    if (target && !target->Close()) result = false;
    if (sourcefile->HasBlocks()) {
      for (uint32_t k = 0; k < sourcefile->BlockCount(); ++k) sourcefile->SourceBlock(k)->ClearLocation();
    }
    sourcefile->SetCompleteFile(nullptr);
  }
  if (!result) return false;
  std::mutex outputmutex;
  ParallelForEach(createdtargets, filethreads, [&](Riv2EvedererSourceFile* const& sourcefile) {
    VerifyTargetFileTask(sourcefile, base, outputmutex, result);
  });

  CompleteSharedTargets();
  UpdateVerificationResults();
  for (Riv2EvedererSourceFile* sourcefile : createdtargets) {
    DiskFile* target = sourcefile->GetTargetFile();
    if (target && sourcefile->GetCompleteFile() == target) replacedpermissions.GiveFinal(*target);
  }
  return result;
}

void Riv2Evederer::CompleteSharedTargets() {
  // A record that shares a rebuilt file holds the same data: the file is
  // complete for it too, once it verified complete for the record rebuilt.
  for (const auto& shared : sharesrebuilt) {
    DiskFile* target = shared.second->GetTargetFile();
    if (!target || shared.second->GetCompleteFile() != target) continue;
    shared.first->SetTargetExists(true);
    shared.first->SetTargetFile(target);
    shared.first->SetCompleteFile(target);
  }
}

void Riv2Evederer::VerifyTargetFileTask(Riv2EvedererSourceFile* sourcefile, const std::string& base,
                                        std::mutex& outputmutex, std::atomic<bool>& result) {
  DiskFile* target = sourcefile->GetTargetFile();
  if (!target || !target->Open()) {
    result = false;
    return;
  }
  // Only a file whose every block was written as it should be; one checked
  // while the last pass wrote it is not read again.
  QuickCheck quick = QuickCheck::NotDecided;
  if (WrittenBlocksMatch(sourcefile)) {
    auto checked = rebuiltchecks.find(sourcefile);
    quick = checked != rebuiltchecks.end() ? checked->second : CheckRebuiltFile(target, sourcefile, nullptr);
  }
  if (quick == QuickCheck::Complete) {
    AcceptRebuiltFile(target, sourcefile, base, outputmutex);
  } else if (quick == QuickCheck::ReadFailed) {
    result = false;
  } else if (quick == QuickCheck::NotDecided && !VerifyDataFile(target, sourcefile, base, outputmutex)) {
    result = false;
  }
  target->Close();
}

bool Riv2Evederer::RemoveBackupFiles() {
  // Only ever after a repair that completed the set.
  if (!RecoverableFilesComplete()) return true;

  // A backup that a rename made some record's file again is kept, and so is
  // the backup of a file that is not complete now.
  std::set<const DiskFile*> inuse;
  for (const Riv2EvedererSourceFile* sourcefile : filelist) {
    if (!sourcefile) continue;
    inuse.insert(sourcefile->GetTargetFile());
    inuse.insert(sourcefile->GetCompleteFile());
  }
  std::vector<DiskFile*> removable;
  for (DiskFile* diskfile : backupfiles) {
    if (inuse.count(diskfile) != 0) continue;
    auto origin = backuporigins.find(diskfile);
    if (origin == backuporigins.end()) continue;
    const Riv2EvedererSourceFile* sourcefile = origin->second;
    if (!sourcefile->GetCompleteFile() || sourcefile->GetCompleteFile() != sourcefile->GetTargetFile() ||
        !StillTheFileScanned(sourcefile->GetCompleteFile())) {
      continue;
    }
    removable.push_back(diskfile);
  }

  if (Shows(noise, NoiseLevel::Quiet) && !removable.empty())
    outstream << std::endl << "Purge backup files." << std::endl;
  for (DiskFile* diskfile : removable) {
    std::string path;
    std::string name;
    DiskFile::SplitFilename(diskfile->FileName(), path, name);
    if (Shows(noise, NoiseLevel::Quiet)) outstream << "Remove \"" << name << "\"." << std::endl;
    diskfile->Close();
    diskfile->Delete();
  }
  return true;
}

bool Riv2Evederer::RemoveParFiles() {
  if (!RecoverableFilesComplete()) return true;

  // Only the files that held valid packets of this set (a copy of a volume
  // too): a name that merely looks like a volume of it (notes, another set,
  // garbage) stays.
  std::vector<std::string> removable;
  for (const std::string& filename : parfilenames) {
    if (recoveryfilenames.count(CanonicalName(filename)) != 0) removable.push_back(filename);
  }

  if (Shows(noise, NoiseLevel::Quiet) && !removable.empty()) outstream << std::endl << "Purge par files." << std::endl;
  for (const std::string& filename : removable) {
    DiskFile diskfile(outstream, errstream);
    if (!diskfile.Open(filename)) continue;
    std::string path;
    std::string name;
    DiskFile::SplitFilename(filename, path, name);
    if (Shows(noise, NoiseLevel::Quiet)) outstream << "Remove \"" << name << "\"." << std::endl;
    diskfile.Close();
    diskfile.Delete();
  }
  return true;
}
