// Riv2Evederer: preparing the target files of a repair. Damaged targets are
// moved aside under backup names, complete copies found under other names are
// renamed into place, and missing targets are created at their full size.
// Only names and sizes change here; no file contents are read or written.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engines/one_file_targets.h"
#include "engines/par2/riv2evederer.h"

namespace {

// The record is complete under its own target name: the repair leaves it be.
bool IsInPlace(const Riv2EvedererSourceFile* sourcefile) {
  return sourcefile->GetTargetExists() && sourcefile->GetCompleteFile() != nullptr &&
         sourcefile->GetCompleteFile() == sourcefile->GetTargetFile();
}

// A complete copy found under another name that may be renamed into place:
// only one below the base path is ever moved, and never a link (a relative
// link would lead elsewhere from its new place).
bool HasMovableCopy(const Riv2EvedererSourceFile* sourcefile, const std::string& base) {
  const DiskFile* complete = sourcefile->GetCompleteFile();
  if (complete == nullptr || complete == sourcefile->GetTargetFile()) return false;
  const DiskFile::EntryKind entry = DiskFile::EntryAt(complete->FileName());
  if (entry != DiskFile::EntryKind::RegularFile && entry != DiskFile::EntryKind::Other) return false;
  return DiskFile::LiesWithin(Riv2Evederer::CanonicalName(complete->FileName()), base);
}

// The set holds the same data for both files.
bool SameData(const Riv2EvedererSourceFile* a, const Riv2EvedererSourceFile* b) {
  const DescriptionPacket* first = a->GetDescriptionPacket();
  const DescriptionPacket* second = b->GetDescriptionPacket();
  return first->FileSize() == second->FileSize() && first->HashFull() == second->HashFull() &&
         first->Hash16k() == second->Hash16k();
}

// Whether the repair acts on the record at all. A file outside the
// recoverable part cannot be rebuilt: it is touched only when a complete copy
// found elsewhere can take its place.
bool RepairActsOn(const Riv2EvedererSourceFile* sourcefile, bool recoverable, const std::string& base) {
  if (IsInPlace(sourcefile)) return false;
  return recoverable || HasMovableCopy(sourcefile, base);
}

}  // namespace

bool Riv2Evederer::CheckTargetPaths() {
  const uint32_t recoverable = mainpacket->RecoverableFileCount();
  std::set<const Riv2EvedererSourceFile*> checked;
  std::vector<TargetData> targets;
  for (size_t i = 0; i < filelist.size(); ++i) {
    const Riv2EvedererSourceFile* sourcefile = filelist[i];
    if (!sourcefile || !checked.insert(sourcefile).second) continue;
    const std::string target = CanonicalName(sourcefile->TargetFileName());
    const bool actson = RepairActsOn(sourcefile, i < recoverable, basepath);
    const DescriptionPacket* description = sourcefile->GetDescriptionPacket();
    targets.push_back({target, actson, description->FileSize(), description->HashFull(), description->Hash16k()});
    if (!actson) continue;

    if (!DiskFile::LiesWithin(target, basepath)) {
      errstream << "Target file " << target << " lies outside the base path " << basepath << "." << std::endl;
      return false;
    }

    const DiskFile::EntryKind entry = DiskFile::EntryAt(target);
    if (entry == DiskFile::EntryKind::Missing) continue;  // nothing stands there
    if (entry == DiskFile::EntryKind::Unexaminable) {
      errstream << "Target file " << target << " cannot be examined." << std::endl;
      return false;
    }
    // A directory, a device, a pipe or a link to one is never data: it is
    // neither renamed aside nor replaced.
    if (DiskFile::LeadsTo(target) != DiskFile::EntryKind::RegularFile) {
      errstream << "Target file " << target << " exists but is not a regular file." << std::endl;
      return false;
    }
    // A regular file that verification could not open would stand in the
    // way of the file the repair creates or renames there.
    if (!sourcefile->GetTargetExists()) {
      errstream << "Target file " << target << " exists but could not be read." << std::endl;
      return false;
    }
  }
  return CheckOneDataPerEntry(targets, errstream);
}

bool Riv2Evederer::RenameTargetFiles() {
  if (!CheckTargetPaths()) return false;
  std::set<std::string> settargets;
  for (const Riv2EvedererSourceFile* sourcefile : filelist) {
    if (sourcefile) settargets.insert(CanonicalName(sourcefile->TargetFileName()));
  }
  return MoveDamagedTargetsAside(settargets) && RenameCompleteCopiesIntoPlace();
}

bool Riv2Evederer::MoveDamagedTargetsAside(const std::set<std::string>& settargets) {
  // Every target the repair acts on that is not a complete copy of its own
  // file moves aside to the first free "<name>.<n>".
  const uint32_t recoverable = mainpacket->RecoverableFileCount();
  std::vector<Riv2EvedererSourceFile*> damaged, inplace;
  std::set<const Riv2EvedererSourceFile*> visited;
  for (size_t i = 0; i < filelist.size(); ++i) {
    Riv2EvedererSourceFile* sourcefile = filelist[i];
    if (!sourcefile || !visited.insert(sourcefile).second) continue;
    if (IsInPlace(sourcefile)) inplace.push_back(sourcefile);
    if (!sourcefile->GetTargetExists() || !RepairActsOn(sourcefile, i < recoverable, basepath)) continue;
    if (sourcefile->GetTargetFile()) damaged.push_back(sourcefile);
  }
  PutFilesBeforeLinks(damaged);

  using Moved = MovedAsideFiles<Riv2EvedererSourceFile>::Moved;
  MovedAsideFiles<Riv2EvedererSourceFile> moved;
  // went: the file moved aside that the target's name went with, if any.
  auto moveaside = [&](Riv2EvedererSourceFile* sourcefile, const Moved* went) {
    DiskFile* target = sourcefile->GetTargetFile();
    auto scanned = scannedfileids.find(target);
    // Another name of a file just moved aside (its entry, or a link to it):
    // what was found under it is read where the file went.
    if (went) MoveFoundData(target, went->file);
    if (went && SameData(sourcefile, went->record)) {
      // One file, kept once; what is made for the other name is made for
      // this one (a link keeps leading to it).
      replacedpermissions.RememberAs(target->FileName(), *went->file);
    } else if (!went || DiskFile::NameTaken(target->FileName())) {
      target->Close();
      const std::string formername = target->FileName();
      replacedpermissions.Remember(*target);
      target->KeepWithin(basepath);
      if (!diskfiles.MoveAside(target, settargets)) return false;
      repairrenames.push_back({target, formername});
      backupfiles.push_back(target);
      backuporigins[target] = sourcefile;
      if (scanned != scannedfileids.end()) moved.Add(scanned->second, target, sourcefile);
    }
    sourcefile->SetTargetExists(false);
    sourcefile->SetTargetFile(nullptr);
    return true;
  };
  for (Riv2EvedererSourceFile* sourcefile : damaged) {
    if (!moveaside(sourcefile, moved.WentWith(sourcefile->GetTargetFile(), scannedfileids))) return false;
  }
  // A complete target whose link led to a file just moved aside, or through
  // a link moved aside, goes with it too: the link would lead to whatever
  // the repair makes under the other name.
  for (Riv2EvedererSourceFile* sourcefile : LinksLeadingNowhere(inplace)) {
    const Moved* went = moved.WentWith(sourcefile->GetTargetFile(), scannedfileids);
    if (went && !moveaside(sourcefile, went)) return false;
  }
  return true;
}

void Riv2Evederer::MoveFoundData(const DiskFile* from, DiskFile* to) {
  for (DataBlock& block : sourceblocks) {
    if (block.GetDiskFile() == from) block.SetLocation(to, block.GetOffset());
  }
  for (auto& entry : filesbyid) {
    if (entry.second->GetCompleteFile() == from) entry.second->SetCompleteFile(to);
  }
}

bool Riv2Evederer::RenameCompleteCopiesIntoPlace() {
  // A DiskFile that is still some record's target is never taken away from it.
  std::set<const DiskFile*> intargets;
  TargetsByFile<Riv2EvedererSourceFile> targetfiles;
  for (Riv2EvedererSourceFile* sourcefile : filelist) {
    if (!sourcefile || !sourcefile->GetTargetFile()) continue;
    intargets.insert(sourcefile->GetTargetFile());
    AddTargetFile(targetfiles, sourcefile);
  }

  // Complete copies found under other names (backups just made included)
  // are renamed to their own target names.
  std::set<const Riv2EvedererSourceFile*> visited;
  for (size_t i = 0; i < filelist.size(); ++i) {
    Riv2EvedererSourceFile* sourcefile = filelist[i];
    if (!sourcefile || !visited.insert(sourcefile).second || sourcefile->GetTargetFile()) continue;
    if (ShareTargetFile(sourcefile, targetfiles)) continue;
    DiskFile* complete = sourcefile->GetCompleteFile();
    // A copy outside the base path stays where it is; its blocks serve the
    // rebuild instead.
    if (!HasMovableCopy(sourcefile, basepath) || intargets.count(complete) != 0) continue;

    const std::string target = CanonicalName(sourcefile->TargetFileName());
    complete->KeepWithin(basepath);
    const size_t madebefore = complete->CreatedDirectories().size();
    const bool directorymade = complete->CreateParentDirectory(target);
    const std::vector<std::string>& made = complete->CreatedDirectories();
    repairdirectories.insert(repairdirectories.end(), made.begin() + madebefore, made.end());
    if (!directorymade) return false;
    complete->Close();
    const std::string formername = complete->FileName();
    if (!diskfiles.Rename(complete, target)) return false;
    repairrenames.push_back({complete, formername});
    sourcefile->SetTargetExists(true);
    sourcefile->SetTargetFile(complete);
    intargets.insert(complete);
    AddTargetFile(targetfiles, sourcefile);
    ++filesok;
  }
  return true;
}

void Riv2Evederer::AddTargetFile(TargetsByFile<Riv2EvedererSourceFile>& targetfiles,
                                 Riv2EvedererSourceFile* sourcefile) const {
  const DiskFile* target = sourcefile->GetTargetFile();
  std::pair<uint64_t, uint64_t> identity;
  if (target->HeldIdentity(identity)) {
    targetfiles.Add(identity, sourcefile);
    return;
  }
  auto scanned = scannedfileids.find(target);
  if (scanned != scannedfileids.end()) targetfiles.Add(scanned->second, sourcefile);
}

bool Riv2Evederer::ShareTargetFile(Riv2EvedererSourceFile* sourcefile,
                                   const TargetsByFile<Riv2EvedererSourceFile>& targetfiles) {
  Riv2EvedererSourceFile* owner = targetfiles.Find(CanonicalName(sourcefile->TargetFileName()));
  // Different data under one name cannot both be right: the name is then
  // left to be created, which fails on the file that stands there.
  if (!owner || owner == sourcefile || !SameData(sourcefile, owner)) return false;
  DiskFile* target = owner->GetTargetFile();
  if (owner->GetCompleteFile() != target) {
    // A file being rebuilt: taken once it verified, so that its scan takes
    // its blocks for the other record's own and not for this one's.
    sharesrebuilt.push_back({sourcefile, owner});
    return true;
  }
  sourcefile->SetTargetExists(true);
  sourcefile->SetTargetFile(target);
  sourcefile->SetCompleteFile(target);
  ++filesok;
  return true;
}

bool Riv2Evederer::CreateTargetFiles() {
  const uint32_t recoverable = mainpacket->RecoverableFileCount();
  TargetsByFile<Riv2EvedererSourceFile> targetfiles;
  for (Riv2EvedererSourceFile* sourcefile : filelist) {
    if (sourcefile && sourcefile->GetTargetFile()) AddTargetFile(targetfiles, sourcefile);
  }
  std::vector<Riv2EvedererSourceFile*> missing;
  std::set<const Riv2EvedererSourceFile*> visited;
  for (size_t i = 0; i < filelist.size(); ++i) {
    Riv2EvedererSourceFile* sourcefile = filelist[i];
    if (!sourcefile || !visited.insert(sourcefile).second) continue;
    // A file that cannot be rebuilt gets no zero-filled placeholder.
    if (!sourcefile->GetTargetExists() && i < recoverable) missing.push_back(sourcefile);
  }
  // Links last: one that leads to a file of the set then leads to it made.
  std::stable_partition(missing.begin(), missing.end(), [&](const Riv2EvedererSourceFile* sourcefile) {
    return DiskFile::EntryAt(CanonicalName(sourcefile->TargetFileName())) != DiskFile::EntryKind::Link;
  });

  for (Riv2EvedererSourceFile* sourcefile : missing) {
    // A name of a file created a moment ago under another name.
    if (ShareTargetFile(sourcefile, targetfiles)) continue;

    const std::string target = CanonicalName(sourcefile->TargetFileName());
    const uint64_t filesize = sourcefile->GetDescriptionPacket()->FileSize();
    std::unique_ptr<DiskFile> created(new DiskFile(outstream, errstream));
    created->KeepWithin(basepath);
    const bool madefile = created->Create(target, filesize);
    const std::vector<std::string>& made = created->CreatedDirectories();
    repairdirectories.insert(repairdirectories.end(), made.begin(), made.end());
    if (!madefile) return false;

    DiskFile* diskfile = created.get();
    if (!diskfiles.Insert(created)) {
      // Cannot happen after the path check; never leave an unowned file.
      errstream << "Internal error: " << target << " is known twice." << std::endl;
      created->Close();
      created->Delete();
      return false;
    }
    sourcefile->SetTargetExists(true);
    sourcefile->SetTargetFile(diskfile);
    AddTargetFile(targetfiles, sourcefile);
    replacedpermissions.GiveWhileRepairing(*diskfile);

    if (filesize != 0 && sourcefile->HasBlocks()) {
      uint32_t k = 0;
      for (uint64_t offset = 0; offset < filesize; offset += blocksize, ++k) {
        DataBlock* block = sourcefile->TargetBlock(k);
        block->SetLocation(diskfile, offset);
        block->SetLength(std::min(blocksize, filesize - offset));
      }
    }
    createdtargets.push_back(sourcefile);
  }
  return true;
}

bool Riv2Evederer::DeleteIncompleteTargetFiles() {
  std::set<const DiskFile*> deleted;
  for (Riv2EvedererSourceFile* sourcefile : createdtargets) {
    if (!sourcefile->GetTargetExists()) continue;
    DiskFile* target = sourcefile->GetTargetFile();
    if (target) {
      target->Close();
      target->Delete();
      deleted.insert(target);
      diskfiles.Erase(target);
    }
    sourcefile->SetTargetExists(false);
    sourcefile->SetTargetFile(nullptr);
  }
  if (deleted.empty()) return true;

  // Nothing may point at a destroyed DiskFile afterwards: blocks placed in
  // the created files by a re-verification, or a record's complete copy.
  for (DataBlock& block : sourceblocks) {
    if (deleted.count(block.GetDiskFile()) != 0) block.ClearLocation();
  }
  for (DataBlock& block : targetblocks) {
    if (deleted.count(block.GetDiskFile()) != 0) block.ClearLocation();
  }
  for (auto& entry : filesbyid) {
    Riv2EvedererSourceFile* sourcefile = entry.second.get();
    if (deleted.count(sourcefile->GetCompleteFile()) != 0) sourcefile->SetCompleteFile(nullptr);
    // A record that shared a created file under another name.
    if (deleted.count(sourcefile->GetTargetFile()) != 0) {
      sourcefile->SetTargetExists(false);
      sourcefile->SetTargetFile(nullptr);
    }
  }
  return true;
}
