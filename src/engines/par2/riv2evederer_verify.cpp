// Riv2Evederer: verification of the target files and the extra files on the
// file threads, and the whole-file match of files without block checksums.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engines/parallel_for_each.h"
#include "engines/par2/riv2evederer.h"
#include "format/filehashes.h"
#include "hasher/hasher.h"
#include "hasher/md5.h"

namespace {

bool NameLooksLikeRecoveryFile(const std::string& name) {
  return name.find(".par2") != std::string::npos || name.find(".PAR2") != std::string::npos;
}

MD5Hash HashOfNothing() {
  MD5Single context;
  MD5Hash hash;
  context.end(hash);
  return hash;
}

}  // namespace

bool Riv2Evederer::VerifySourceFiles(const std::string& base, std::vector<std::string>& extrafiles) {
  if (Shows(noise, NoiseLevel::Normal)) outstream << std::endl << "Verifying source files:" << std::endl;
  if (Shows(noise, NoiseLevel::Verbose)) {
    outstream << "Data hash method: " << hasherInput_methodName(HasherInput_Method) << std::endl;
    outstream << "MD5/CRC32 method: " << md5crc_methodName(MD5CRC_Method) << std::endl;
  }
  if (Shows(noise, NoiseLevel::Normal)) outstream << std::endl;

  sourcebytestoscan = 0;
  scannedbytes = 0;
  std::atomic<bool> result{true};

  const uint32_t recoverable = mainpacket->RecoverableFileCount();
  std::vector<Riv2EvedererSourceFile*> sourcefiles;
  for (size_t i = 0; i < filelist.size(); ++i) {
    Riv2EvedererSourceFile* sourcefile = filelist[i];
    if (sourcefile) {
      sourcefiles.push_back(sourcefile);
      sourcebytestoscan += sourcefile->DiskFileSize();
    } else if (i < recoverable) {
      errstream << "No details available for recoverable file number " << i + 1 << "." << std::endl
                << "Recovery will not be possible." << std::endl;
      result = false;
    } else {
      errstream << "No details available for non-recoverable file number " << i + 1 - recoverable << std::endl;
    }
  }
  std::sort(sourcefiles.begin(), sourcefiles.end(), TargetFileNameLess);

  std::mutex outputmutex;
  std::mutex extralistmutex;
  std::mutex filemapmutex;
  ParallelForEach(sourcefiles, filethreads, [&](Riv2EvedererSourceFile* const& sourcefile) {
    VerifySourceFileTask(sourcefile, base, extrafiles, outputmutex, extralistmutex, filemapmutex, result);
  });

  SettleIdenticalBlocks();
  UpdateVerificationResults();
  return result;
}

void Riv2Evederer::SettleIdenticalBlocks() {
  if (!blocklistsready) return;
  // Once every scan of the phase is done, so that what counts as present
  // does not depend on the order the file threads ran in.
  blocktable.ReassignIdenticalBlocks();
  blocktable.LendPlacesToIdenticalBlocks();
}

void Riv2Evederer::VerifySourceFileTask(Riv2EvedererSourceFile* sourcefile, const std::string& base,
                                        std::vector<std::string>& extrafiles, std::mutex& outputmutex,
                                        std::mutex& extralistmutex, std::mutex& filemapmutex,
                                        std::atomic<bool>& result) {
  const std::string target = sourcefile->TargetFileName();
  const std::string shown = RelativeDisplayName(target, base);
  const std::string canonical = CanonicalName(target);

  if (Shows(noise, NoiseLevel::Debug)) {
    std::lock_guard<std::mutex> lock(outputmutex);
    outstream << "[DEBUG] VerifySourceFiles ----" << std::endl
              << "[DEBUG] file: " << target << std::endl
              << "[DEBUG] name: " << shown << std::endl
              << "[DEBUG] targ: " << canonical << std::endl;
  }

  {
    // Verified here as a target, so not again as an extra file.
    std::lock_guard<std::mutex> lock(extralistmutex);
    extrafiles.erase(std::remove_if(extrafiles.begin(), extrafiles.end(),
                                    [&](const std::string& name) { return CanonicalName(name) == canonical; }),
                     extrafiles.end());
  }

  // A target that is one of the recovery files would be read as data,
  // renamed or overwritten by the repair and deleted by the purge.
  if (IsRecoveryFile(canonical)) {
    result = false;
    std::lock_guard<std::mutex> lock(outputmutex);
    errstream << "Source file " << shown << " is one of the recovery files." << std::endl;
    return;
  }

  DiskFile* diskfile = nullptr;
  bool duplicate = false;
  int openerror = 0;
  {
    // Looking the name up and claiming it is one step, so that two records
    // of one name never both open it.
    std::lock_guard<std::mutex> lock(filemapmutex);
    if (!claimedtargets.insert(canonical).second || diskfiles.Find(canonical)) {
      duplicate = true;
    } else {
      std::unique_ptr<DiskFile> opened(new DiskFile(outstream, errstream));
      if (opened->Open(canonical)) {
        diskfile = opened.get();
        if (!diskfiles.Insert(opened)) diskfile = diskfiles.Find(canonical);
        RememberScannedFile(diskfile);
      } else {
        openerror = errno;
      }
    }
  }

  if (duplicate) {
    result = false;
    std::lock_guard<std::mutex> lock(outputmutex);
    errstream << "Source file " << shown << " is a duplicate." << std::endl;
    return;
  }

  // A regular file that is there but cannot be read is not missing: the
  // repair could neither use it nor put a file in its place.
  if (!diskfile && openerror != 0 && openerror != ENOENT && DiskFile::FileExists(canonical)) {
    result = false;
    std::lock_guard<std::mutex> lock(outputmutex);
    errstream << "Could not open " << shown << ": " << std::strerror(openerror) << std::endl;
    return;
  }

  if (!diskfile) {
    if (Shows(noise, NoiseLevel::Quiet)) {
      std::lock_guard<std::mutex> lock(outputmutex);
      outstream << "Target: \"" << shown << "\" - missing." << std::endl;
    }
    return;
  }

  {
    // Scans of other files compare a record's target with what they found.
    std::lock_guard<std::mutex> lock(completefilemutex);
    sourcefile->SetTargetExists(true);
    blocktable.SetTargetFile(sourcefile, diskfile);
  }
  if (!VerifyDataFile(diskfile, sourcefile, base, outputmutex)) result = false;
  diskfile->Close();
}

bool Riv2Evederer::VerifyExtraFiles(const std::vector<std::string>& extrafiles, const std::string& base) {
  if (Shows(noise, NoiseLevel::Normal)) outstream << std::endl << "Scanning extra files:" << std::endl << std::endl;

  if (!RecoverableFilesComplete()) {
    scanningextra = true;
    scannedbytes = 0;
    extrabytestoscan = 0;
    for (const std::string& name : extrafiles) extrabytestoscan += DiskFile::GetFileSize(name);

    std::mutex filemapmutex;
    std::mutex outputmutex;
    ParallelForEach(extrafiles, filethreads,
                    [&](const std::string& name) { VerifyExtraFileTask(name, base, outputmutex, filemapmutex); });
    SettleIdenticalBlocks();
  }

  UpdateVerificationResults();
  scanningextra = false;
  return true;
}

void Riv2Evederer::VerifyExtraFileTask(const std::string& filename, const std::string& base, std::mutex& outputmutex,
                                       std::mutex& filemapmutex) {
  if (NameLooksLikeRecoveryFile(filename)) return;
  const std::string canonical = CanonicalName(filename);
  // A recovery file is never data, whatever its name.
  if (IsRecoveryFile(canonical)) return;

  DiskFile* diskfile = nullptr;
  {
    std::lock_guard<std::mutex> lock(filemapmutex);
    if (diskfiles.Find(canonical)) return;
    std::unique_ptr<DiskFile> opened(new DiskFile(outstream, errstream));
    if (!opened->Open(canonical)) return;
    diskfile = opened.get();
    if (!diskfiles.Insert(opened)) diskfile = diskfiles.Find(canonical);
    RememberScannedFile(diskfile);
  }
  VerifyDataFile(diskfile, nullptr, base, outputmutex);
  diskfile->Close();
}

void Riv2Evederer::RememberScannedFile(const DiskFile* diskfile) {
  std::pair<uint64_t, uint64_t> identity;
  // The file opened, not what the name may lead to a moment later.
  if (diskfile->HeldIdentity(identity) || DiskFile::Identity(diskfile->FileName(), identity)) {
    scannedfileids[diskfile] = identity;
  }
}

bool Riv2Evederer::StillTheFileScanned(const DiskFile* diskfile) const {
  const DiskFile::EntryKind entry = DiskFile::EntryAt(diskfile->FileName());
  if (entry == DiskFile::EntryKind::Missing || entry == DiskFile::EntryKind::Unexaminable) return false;
  if (entry != DiskFile::EntryKind::Link) return true;
  auto scanned = scannedfileids.find(diskfile);
  std::pair<uint64_t, uint64_t> identity;
  return scanned != scannedfileids.end() && DiskFile::Identity(diskfile->FileName(), identity) &&
         scanned->second == identity;
}

bool Riv2Evederer::RecordCompleteFile(Riv2EvedererSourceFile* sourcefile, DiskFile* diskfile) {
  std::lock_guard<std::mutex> lock(completefilemutex);
  const DiskFile* current = sourcefile->GetCompleteFile();
  const bool owntarget = diskfile == sourcefile->GetTargetFile();
  if (current && (current == sourcefile->GetTargetFile() || !owntarget)) return false;
  blocktable.SetCompleteFile(sourcefile, diskfile);
  return true;
}

bool Riv2Evederer::HashWholeFile(DiskFile* diskfile, MD5Hash& hashfull, MD5Hash& hash16k) {
  const uint64_t filesize = diskfile->FileSize();
  FileHashes hashes(filesize);
  const uint64_t piece = std::max<uint64_t>(1, std::min<uint64_t>({filesize, blocksize, 1048576}));
  std::vector<uint8_t> buffer(piece);
  for (uint64_t offset = 0; offset < filesize;) {
    const uint64_t length = std::min(piece, filesize - offset);
    if (!diskfile->Read(offset, buffer.data(), length)) return false;
    hashes.Add(buffer.data(), length);
    offset += length;
  }
  hashes.End(hashfull, hash16k);
  return true;
}

bool Riv2Evederer::VerifyDataFile(DiskFile* diskfile, Riv2EvedererSourceFile* sourcefile, const std::string& base,
                                  std::mutex& outputmutex) {
  MD5Hash hashfull = HashOfNothing();
  MD5Hash hash16k = hashfull;

  if (hasverificationdata) {
    const std::optional<DataFileScan> scan = ScanDataFile(diskfile, base, sourcefile, outputmutex);
    if (!scan) return false;
    if (scan->match == MatchFull) RecordCompleteFile(scan->record, diskfile);
    if (!scan->empty) {
      // A scan drops the whole-file MD5 only when no file without block
      // checksums has this size: then none can match below.
      if (!scan->hashfullknown) return true;
      hashfull = scan->hashfull;
      hash16k = scan->hash16k;
    }
    // Whatever blocks the scan credited the file with (a copy of another
    // file, or blocks like those of other files, zeros say), it may still be
    // the whole of a file without block checksums.
  }

  if (nochecksumfiles.empty()) return true;
  if (!hasverificationdata && !HashWholeFile(diskfile, hashfull, hash16k)) return false;

  const uint64_t filesize = diskfile->FileSize();
  auto matches = [&](const Riv2EvedererSourceFile* candidate) {
    const DescriptionPacket* description = candidate->GetDescriptionPacket();
    return description->FileSize() == filesize && description->Hash16k() == hash16k &&
           description->HashFull() == hashfull;
  };

  std::lock_guard<std::mutex> lock(completefilemutex);
  // The file's own record first: a file is never taken for an identical
  // file of another name when it is a copy of its own.
  Riv2EvedererSourceFile* match = nullptr;
  if (sourcefile && std::find(nochecksumfiles.begin(), nochecksumfiles.end(), sourcefile) != nochecksumfiles.end() &&
      matches(sourcefile)) {
    const DiskFile* current = sourcefile->GetCompleteFile();
    if (!current || current != sourcefile->GetTargetFile()) match = sourcefile;
  }
  if (!match) {
    for (Riv2EvedererSourceFile* candidate : nochecksumfiles) {
      if (!candidate->GetCompleteFile() && matches(candidate)) {
        match = candidate;
        break;
      }
    }
  }
  if (!match) return true;

  if (Shows(noise, NoiseLevel::Quiet)) {
    std::lock_guard<std::mutex> outputlock(outputmutex);
    outstream << diskfile->FileName() << " is a perfect match for " << match->GetDescriptionPacket()->NameString()
              << std::endl;
  }
  blocktable.SetCompleteFile(match, diskfile);
  if (blocklistsready && match->HasBlocks()) {
    const uint64_t filelength = match->GetDescriptionPacket()->FileSize();
    for (uint32_t k = 0; k < match->BlockCount(); ++k) {
      DataBlock* block = match->SourceBlock(k);
      const uint64_t offset = uint64_t(k) * blocksize;
      block->SetLocation(diskfile, offset);
      block->SetLength(std::min(blocksize, filelength - offset));
    }
  }
  return true;
}
