// Par1Repairer: verifying the data files: each protected file under its own
// name, then the extra files, matched by size and the 16 KiB and whole-file
// MD5s.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/progress.h"
#include "engines/earlier_backups.h"
#include "engines/par1/par1fileformat.h"
#include "engines/par1/par1repairer.h"
#include "hasher/md5.h"

namespace {

constexpr uint64_t kHash16kLength = 16384;

}  // namespace

// A missing file or a name that is not a regular file leaves the result true, since the repair
// deals with those by the counts. A duplicate name, a file that cannot be opened and a failed read
// turn it false, but the loop goes on so that the remaining files are still checked.
bool Par1Repairer::VerifySourceFiles() {
  bool result = true;
  for (const auto& sourcefile : protectedfiles) {
    if (!sourcefile->HasUsableName()) {
      errstream << "A file of the list has no usable name: it is not looked for and cannot be restored." << std::endl;
      continue;
    }
    const std::string& targetname = sourcefile->TargetFileName();
    if (diskfiles.Find(targetname) != nullptr) {
      errstream << "Source file " << targetname << " is a duplicate." << std::endl;
      result = false;
      continue;
    }
    const PathKind kind = KindOf(targetname);
    if (kind == PathKind::Other) {
      errstream << "Target: \"" << NameOnly(targetname) << "\" - is not a regular file." << std::endl;
      continue;
    }
    std::unique_ptr<DiskFile> owned(new DiskFile(outstream, errstream));
    const bool opened = kind == PathKind::RegularFile && owned->Open(targetname);
    // Saved at once, because later calls may overwrite errno. ENOENT here means the file vanished
    // after KindOf saw it, and it is then reported as missing.
    const int openerror = errno;
    if (kind == PathKind::RegularFile && !opened && openerror != ENOENT) {
      // There but unreadable: not missing, and the repair could neither use
      // it nor put a file in its place.
      if (openerror != 0) {
        errstream << "Could not open " << NameOnly(targetname) << ": " << std::strerror(openerror) << std::endl;
      }
      result = false;
      continue;
    }
    if (opened) {
      // Taken before the insert, since the file belongs to diskfiles afterwards and is used
      // through this pointer.
      DiskFile* diskfile = owned.get();
      if (!diskfiles.Insert(owned)) continue;
      RememberFile(targetname);
      FileId identity;
      if (diskfile->HeldIdentity(identity)) targetids[diskfile] = identity;
      // Both are set before the check so that the recount below can tell the cases apart: a match
      // makes the complete file equal to the target and counts as ok, while a mismatch leaves a
      // target that exists and counts as damaged.
      sourcefile->SetTargetExists(true);
      sourcefile->SetTargetFile(diskfile);
      if (!VerifyDataFile(diskfile, sourcefile.get())) result = false;
      diskfile->Close();
      UpdateVerificationResults();
    } else if (Shows(noise, NoiseLevel::Quiet)) {
      outstream << "Target: \"" << NameOnly(targetname) << "\" - missing." << std::endl;
    }
  }
  return result;
}

// Offers each further file to the records that still lack a complete copy. A file that cannot be
// opened or read is passed over without failing the run, so the result is true in each case.
bool Par1Repairer::VerifyExtraFiles(const std::vector<std::string>& extrafiles) {
  for (const std::string& filename : extrafiles) {
    // Files found under a wrong name are not in filesok, so the search continues while any of them
    // remains.
    if (filesok >= protectedfiles.size()) break;
    if (IsPar1Extension(filename)) continue;
    const std::string canonicalname = DiskFile::GetCanonicalPathname(filename);
    if (diskfiles.Find(canonicalname) != nullptr) continue;
    if (KindOf(canonicalname) != PathKind::RegularFile) continue;
    // A file named again under another spelling (or a link to one) is not
    // a further copy: taking a target or recovery file as one could move a
    // complete file away from its own name, and one file can be renamed
    // into place only once.
    if (KnownFile(canonicalname)) continue;
    std::unique_ptr<DiskFile> owned(new DiskFile(outstream, errstream));
    if (!owned->Open(canonicalname)) continue;
    DiskFile* diskfile = owned.get();
    if (!diskfiles.Insert(owned)) continue;
    RememberFile(canonicalname);
    VerifyDataFile(diskfile, nullptr);
    diskfile->Close();
    UpdateVerificationResults();
  }
  return true;
}

// Finds the record whose data the file holds and makes the file its complete copy. The tests go
// from cheap to costly, by size, by the first 16 KiB and by the whole content, so most foreign
// files are dropped before they are read in full. False means a read failed; a file that matches
// nothing returns true. The caller must have the file open, and passes null as sourcefile for an
// extra file.
bool Par1Repairer::VerifyDataFile(DiskFile* diskfile, Par1RepairerSourceFile* sourcefile) {
  const uint64_t filesize = diskfile->FileSize();
  const std::string name = NameOnly(diskfile->FileName());

  auto sizeMatches = [&](const Par1RepairerSourceFile* candidate) { return candidate->FileSize() == filesize; };
  auto hash16kMatches = [&](const Par1RepairerSourceFile* candidate, const MD5Hash& hash16k) {
    return sizeMatches(candidate) && (skip16kcheck || candidate->Hash16k() == hash16k);
  };
  auto fullMatches = [&](const Par1RepairerSourceFile* candidate, const MD5Hash& hash16k, const MD5Hash& hashfull) {
    return hash16kMatches(candidate, hash16k) && candidate->HashFull() == hashfull;
  };
  auto anyRecord = [&](auto predicate) {
    return std::any_of(protectedfiles.begin(), protectedfiles.end(),
                       [&](const auto& candidate) { return predicate(candidate.get()); });
  };
  // The expected record when it matches, else the first matching record
  // that has no complete copy yet.
  auto findMatch = [&](const MD5Hash& hash16k, const MD5Hash& hashfull) -> Par1RepairerSourceFile* {
    // Preferred even if the record already has a complete copy: when its data turned up earlier
    // under another name, the file in its proper place takes over. It also keeps two entries of
    // equal content from claiming each other's files.
    if (sourcefile != nullptr && fullMatches(sourcefile, hash16k, hashfull)) return sourcefile;
    for (const auto& candidate : protectedfiles) {
      if (fullMatches(candidate.get(), hash16k, hashfull) && candidate->GetCompleteFile() == nullptr)
        return candidate.get();
    }
    return nullptr;
  };
  auto noData = [&]() {
    if (Shows(noise, NoiseLevel::Quiet)) outstream << "File: \"" << name << "\" - no data found." << std::endl;
    return true;
  };

  if (filesize == 0) {
    if (Shows(noise, NoiseLevel::Quiet)) outstream << "Target: \"" << name << "\" - empty." << std::endl;
    // An empty file is the complete copy of an entry for an empty file.
    MD5Single context;
    MD5Hash emptyhash;
    context.end(emptyhash);
    // With no bytes hashed, the 16 KiB hash and the full hash are the same value, so one digest
    // serves for both.
    Par1RepairerSourceFile* match = findMatch(emptyhash, emptyhash);
    if (match != nullptr) {
      match->SetCompleteFile(diskfile);
      DiskFile::Identity(diskfile->FileName(), verifiedfiles[diskfile]);
    }
    return true;
  }

  if (!anyRecord(sizeMatches)) return noData();

  // The head is read into this buffer as well, so kPar1ReadPieceSize must not be below 16384.
  std::vector<unsigned char> buffer(static_cast<size_t>(std::min(filesize, kPar1ReadPieceSize)));
  const size_t headlength = static_cast<size_t>(std::min(filesize, kHash16kLength));
  if (!diskfile->Read(0, buffer.data(), headlength)) return false;
  MD5Single context;
  context.update(buffer.data(), headlength);
  MD5Hash hash16k;
  {
    // Ending a context finishes it, so a copy is ended and the original goes on with the rest of
    // the file. The head is thus read once: a file of 40000 bytes has 23616 left for the loop
    // below.
    MD5Single head = context;
    head.end(hash16k);
  }
  if (!anyRecord([&](const Par1RepairerSourceFile* candidate) { return hash16kMatches(candidate, hash16k); }))
    return noData();

  uint64_t lastprogress = 0;
  // Does not run for a file of up to 16 KiB, whose two hashes are then equal.
  for (uint64_t offset = headlength; offset < filesize;) {
    if (Shows(noise, NoiseLevel::Normal)) {
      const uint64_t progress = PerMille(offset, filesize);
      if (progress != lastprogress) WriteProgress(outstream, "Scanning: \"" + name + "\": ", progress);
      lastprogress = progress;
    }
    const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), filesize - offset));
    if (!diskfile->Read(offset, buffer.data(), length)) return false;
    context.update(buffer.data(), length);
    offset += length;
  }
  MD5Hash hashfull;
  context.end(hashfull);

  Par1RepairerSourceFile* match = findMatch(hash16k, hashfull);
  // Also reached by a surplus copy: its hashes fit, but each record they fit already has a
  // complete file.
  if (match == nullptr) return noData();
  match->SetCompleteFile(diskfile);
  // CheckCompleteFilesInPlace later compares this identity with what the name leads to, if the
  // name is no longer a regular file.
  DiskFile::Identity(diskfile->FileName(), verifiedfiles[diskfile]);
  if (Shows(noise, NoiseLevel::Quiet)) {
    if (match == sourcefile) {
      outstream << "Target: \"" << name << "\" - found." << std::endl;
    } else if (sourcefile != nullptr) {
      outstream << "Target: \"" << name << "\" - is a match for \"" << NameOnly(match->TargetFileName()) << "\"."
                << std::endl;
    }
  }
  return true;
}

// Has to run after the targets were verified, as it goes by their complete files. A record whose
// data was found under another name is still included, because its own target is not complete.
void Par1Repairer::AddBackupsOfIncompleteFiles(std::vector<std::string>& extrafiles) const {
  for (const auto& sourcefile : protectedfiles) {
    if (!sourcefile->HasUsableName()) continue;
    if (sourcefile->GetCompleteFile() && sourcefile->GetCompleteFile() == sourcefile->GetTargetFile()) continue;
    // A name scanned twice is passed over the second time.
    const std::vector<std::string> backups =
        UnscannedBackups(sourcefile->TargetFileName(), [&](const std::string& name) { return KnownFile(name); });
    extrafiles.insert(extrafiles.end(), backups.begin(), backups.end());
  }
}
