/*
 * Verifies a set of files against PAR 1.0 recovery files and, when asked, restores it by renaming,
 * copying and Reed-Solomon rebuilding. ProcessSteps fixes the order: load volumes and file list,
 * hash the targets and extra files, move and rename files, create the absent ones, compute their
 * data in passes, then hash them again. The steps share protectedfiles, whose order numbers the
 * Reed-Solomon inputs, and diskfiles, which keeps the file objects that other members point to.
 * Decisions rest on counters that UpdateVerificationResults derives from protectedfiles. Process
 * wraps these steps so that a repair that stops midway is rolled back.
 */
#include "engines/par1repairer.h"
#include "engines/earlier_backups.h"
#include "engines/progress.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "engines/par1fileformat.h"
#include "hasher/hasher.h"
#include "hasher/md5.h"

namespace {

// Bounds the buffer used for hashing, so a file of any size is read with at most 1 MiB of memory.
constexpr uint64_t kReadPieceSize = 1024 * 1024;
constexpr uint64_t kHash16kLength = 16384;

// The extension of a PAR 1.0 file: "par" in any case, or 'p' in any case
// followed by two digits. Only the first three characters are looked at.
bool IsPar1Extension(const std::string& filename) {
  std::string directory, name;
  DiskFile::SplitFilename(filename, directory, name);
  // Only the last point counts. "set.PAR", "set.p01" and "set.part2" pass, the last because
  // characters after the third are ignored; "set.p1" is too short.
  const size_t point = name.find_last_of('.');
  if (point == std::string::npos) return false;
  const std::string extension = name.substr(point + 1);
  if (extension.size() < 3) return false;
  if (extension[0] != 'p' && extension[0] != 'P') return false;
  // The character functions are undefined for negative values, which a plain char above 127 may
  // have, hence the casts.
  const unsigned char second = static_cast<unsigned char>(extension[1]);
  const unsigned char third = static_cast<unsigned char>(extension[2]);
  return (std::tolower(second) == 'a' && std::tolower(third) == 'r') || (std::isdigit(second) && std::isdigit(third));
}

std::string NameOnly(const std::string& filename) {
  std::string directory, name;
  DiskFile::SplitFilename(filename, directory, name);
  return name;
}

enum class PathKind { Missing, RegularFile, Other };

// Only regular files are ever opened: a directory would not read, and a pipe
// or device could block or never end.
PathKind KindOf(const std::string& filename) {
  switch (DiskFile::LeadsTo(filename)) {
    case DiskFile::EntryKind::RegularFile:
      return PathKind::RegularFile;
    // A name that cannot be examined is handled like a missing one: nobody tries to open it, and
    // CheckTargetNamesFree still refuses the repair if the name turns out to be taken.
    case DiskFile::EntryKind::Missing:
    case DiskFile::EntryKind::Unexaminable:
      return PathKind::Missing;
    default:
      return PathKind::Other;
  }
}

// Lets two paths be compared as files instead of as names. The identity may be used only when the
// result is true.
bool FileIdentity(const std::string& filename, std::pair<uint64_t, uint64_t>& identity) {
  return DiskFile::Identity(filename, identity);
}

}  // namespace

// Bytes of each file handled per pass, so that one buffer per output stays within memorylimit.
// With a largest file of 1000000, 3 outputs and a limit of 1000000, the share is 333333 rounded
// down to 333332, which gives three full passes and one of 4 bytes. The product is taken in 128
// bits because two 64-bit factors can overflow.
uint64_t Par1PassSize(uint64_t largestfilesize, uint64_t outputs, uint64_t memorylimit) {
  if (outputs == 0 || static_cast<unsigned __int128>(largestfilesize) * outputs <= memorylimit) return largestfilesize;
  // Rounding down to a multiple of 4 can give 0 for a tiny limit, and a pass of 0 bytes would
  // never advance the loop in ProcessSteps; the floor of 4 prevents that, even at the cost of
  // exceeding the limit.
  const uint64_t share = std::max<uint64_t>((memorylimit / outputs) & ~uint64_t(3), 4);
  return std::min(share, largestfilesize);
}

Par1Repairer::Par1Repairer(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel)
    : outstream(sout), errstream(serr), noise(noiselevel) {
  std::unique_ptr<unsigned char[]> producttable(new unsigned char[Galois8::Count * Galois8::Count]);
  BuildGalois8ProductTable(producttable.get());
  reedsolomon.SetProductTable(std::move(producttable));
  setup_hasher();
}

Par1Repairer::~Par1Repairer() = default;

// Runs the steps and undoes a repair that did not finish. Success clears repairstarted and a run
// that only verifies never sets it, so neither is rolled back; an early return or an exception
// after the repair began is.
ResultCode Par1Repairer::Process(uint64_t memorylimit, uint32_t /*threads*/, std::string parfilename,
                                 const std::vector<std::string>& extrafiles, bool repair, bool purge) {
  try {
    const ResultCode result = ProcessSteps(memorylimit, parfilename, extrafiles, repair, purge);
    if (repairstarted) RollBackRepair();
    return result;
  } catch (...) {
    // Reported by the entry function; the files are put back first.
    if (repairstarted) RollBackRepair();
    throw;
  }
}

ResultCode Par1Repairer::ProcessSteps(uint64_t memorylimit, const std::string& parfilename,
                                      const std::vector<std::string>& extrafiles, bool repair, bool purge) {
  // Every file is known by its absolute name, so that a file reached under
  // two forms of its name is still one file.
  const std::string canonicalname = DiskFile::GetCanonicalPathname(parfilename);
  std::string name;
  DiskFile::SplitFilename(canonicalname, pardirectory, name);
  // The named file goes first. When the pattern search finds it again, LoadRecoveryFile recognises
  // the name and skips it.
  LoadRecoveryFile(pardirectory + name);
  LoadOtherRecoveryFiles(canonicalname);
  LoadExtraRecoveryFiles(extrafiles);

  if (!haslist) {
    errstream << "No file list could be loaded from the recovery files." << std::endl;
    return ResultCode::MissingCriticalData;
  }

  if (noise >= NoiseLevel::Normal) outstream << std::endl << "Verifying source files:" << std::endl << std::endl;
  // A false result means a target could not be read or was listed twice. Missing and damaged files
  // are not failures here; they only change the counters.
  if (!VerifySourceFiles()) return ResultCode::IoFailure;

  std::vector<std::string> scanfiles = extrafiles;
  AddBackupsOfIncompleteFiles(scanfiles);
  // Extra files are read only while some file is not complete under its own name. A complete copy
  // under a wrong name does not raise filesok, so it does not stop the search.
  if (filesok < protectedfiles.size()) {
    if (noise >= NoiseLevel::Normal) outstream << std::endl << "Scanning extra files:" << std::endl << std::endl;
    VerifyExtraFiles(scanfiles);
  }

  // The counters are otherwise refreshed only after a file was opened. With every target missing
  // and no extra file opened, this call is the one that sets filesmissing.
  UpdateVerificationResults();
  // Has to follow the scan, since it looks for entries that already have a complete copy, and
  // precede the check below, which subtracts its result from the volumes needed.
  filesserved = ServeIdenticalFiles();
  if (noise >= NoiseLevel::Quiet) outstream << std::endl;
  if (!CheckVerificationResults()) return ResultCode::CannotRepair;

  if (AllFilesComplete()) {
    if (purge) {
      RemoveBackupFiles();
      RemoveParFiles();
    }
    return ResultCode::Ok;
  }
  if (!repair) return ResultCode::CanRepair;

  if (noise >= NoiseLevel::Quiet) outstream << std::endl;
  // Checked before repairstarted is set, while nothing has been moved, so a refusal here leaves
  // nothing to undo.
  if (!CheckTargetNamesFree()) return ResultCode::IoFailure;
  // From here a failed repair is undone when Process returns.
  repairstarted = true;
  if (!RenameTargetFiles()) return ResultCode::IoFailure;

  // RenameTargetFiles raises filesok itself. If every file only had a wrong name, the set is now
  // complete and no data has to be created or computed.
  if (!AllFilesComplete()) {
    if (!CreateTargetFiles()) return ResultCode::IoFailure;
    if (!ComputeRSmatrix()) return ResultCode::IoFailure;
    if (!AllocateBuffers(memorylimit)) {
      errstream << "Could not allocate buffer memory." << std::endl;
      return ResultCode::OutOfMemory;
    }
    if (noise >= NoiseLevel::Quiet) outstream << std::endl;

    processedbytes = 0;
    // Each pass feeds every input into every rebuilt output, and the inputs number as many as the
    // protected files. With 5 files of which 2 are rebuilt, the total is 10 times largestfilesize.
    // When there are only copies, the total is 0.
    bytestoprocess = static_cast<unsigned __int128>(largestfilesize) * rebuildtargets.size() * protectedfiles.size();
    // Passes run from offset 0 up to the largest size, and the last one may be shorter. Offsets
    // are the same in all files and volumes, since the equations tie together bytes at equal
    // positions.
    for (uint64_t offset = 0; offset < largestfilesize;) {
      const uint64_t length = std::min(chunksize, largestfilesize - offset);
      if (!ProcessData(offset, length)) return ResultCode::IoFailure;
      offset += length;
    }

    if (noise >= NoiseLevel::Quiet) outstream << std::endl << "Verifying repaired files:" << std::endl << std::endl;
    if (!VerifyTargetFiles()) return ResultCode::IoFailure;
  }

  CheckCompleteFilesInPlace();
  if (!AllFilesComplete()) {
    errstream << "Repair Failed." << std::endl;
    // Rebuilt data that does not verify must not stand under a target's
    // name, nor the originals stay only under backup names.
    RollBackRepair(true);
    return ResultCode::RepairUnsuccessful;
  }
  // The repaired files stay, whatever happens during the purge.
  repairstarted = false;
  if (noise >= NoiseLevel::Quiet) outstream << std::endl << "Repair complete." << std::endl;
  if (purge) {
    RemoveBackupFiles();
    RemoveParFiles();
  }
  return ResultCode::Ok;
}

// Adds one file to the set if it passes every check. Each path returns true: a file that is
// absent, unreadable or invalid is left out and does not stop the run.
bool Par1Repairer::LoadRecoveryFile(const std::string& filename) {
  if (diskfiles.Find(filename) != nullptr) return true;
  if (KindOf(filename) != PathKind::RegularFile) return true;

  std::unique_ptr<DiskFile> owned(new DiskFile(outstream, errstream));
  if (!owned->Open(filename)) {
    // Skipped, but never in silence: its blocks may be the ones needed.
    const int error = errno;
    if (error != 0 && error != ENOENT) {
      errstream << "Could not open " << filename << ": " << std::strerror(error) << std::endl;
    }
    return true;
  }
  // Taken before Insert, which takes over the object when it succeeds. Volume blocks keep this
  // pointer until the repair reads them, so the object has to stay in diskfiles.
  DiskFile* diskfile = owned.get();
  if (!diskfiles.Insert(owned)) return true;
  // Recorded even if the checks below fail, so that VerifyExtraFiles does not take this file for a
  // copy of a data file under another spelling.
  RememberFile(filename);

  if (noise >= NoiseLevel::Quiet) outstream << "Loading \"" << NameOnly(filename) << "\"." << std::endl;

  bool newvolume = false;
  uint32_t exponent = 0;
  // Every check of the header, the control hash and the list must pass
  // before the file counts as part of the set.
  auto accept = [&]() -> bool {
    const uint64_t filesize = diskfile->FileSize();
    if (filesize < Par1VolumeHeader::kSize) return false;
    unsigned char raw[Par1VolumeHeader::kSize];
    if (!diskfile->Read(0, raw, sizeof raw)) return false;
    const Par1VolumeHeader header = Par1VolumeHeader::Parse(raw);
    if (std::memcmp(header.magic, par1_magic, sizeof par1_magic) != 0) return false;
    if (header.fileversion != kPar1FileVersion) return false;
    skip16kcheck = header.programversion == kPar1GeneratorWithout16kHash;

    {
      std::vector<unsigned char> buffer(std::min(filesize, kReadPieceSize));
      MD5Single context;
      // The control hash covers everything from kControlHashEnd to the end of the file, so the
      // list and the recovery data are both checked before any of their values are used.
      for (uint64_t offset = Par1VolumeHeader::kControlHashEnd; offset < filesize;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), filesize - offset));
        if (!diskfile->Read(offset, buffer.data(), length)) return false;
        context.update(buffer.data(), length);
        offset += length;
      }
      MD5Hash digest;
      context.end(digest);
      if (std::memcmp(digest.hash, header.controlhash, sizeof digest.hash) != 0) return false;
    }

    if (header.volumenumber > kPar1MaxVolumeNumber) return false;
    if (header.numberoffiles == 0) return false;
    if (header.filelistoffset < Par1VolumeHeader::kSize) return false;
    if (header.filelistsize == 0) return false;
    // Written with a subtraction because offset plus size could wrap around 64 bits. In a file of
    // 1000 bytes, a list at offset 900 may have at most 100 bytes.
    if (header.filelistoffset > filesize || header.filelistsize > filesize - header.filelistoffset) return false;
    if (header.datasize != 0) {
      if (header.dataoffset < Par1VolumeHeader::kSize) return false;
      if (header.dataoffset > filesize || header.datasize > filesize - header.dataoffset) return false;
      // Neither sum can wrap, as both ranges were just shown to lie within the file. Two ranges
      // overlap exactly when one starts inside the other: with a list at 96 to 196, data at 150 is
      // refused and data at 196 is accepted.
      const uint64_t listend = header.filelistoffset + header.filelistsize;
      const uint64_t dataend = header.dataoffset + header.datasize;
      if (header.dataoffset >= header.filelistoffset && header.dataoffset < listend) return false;
      if (header.filelistoffset >= header.dataoffset && header.filelistoffset < dataend) return false;
    }
    // Tested before the list is allocated, so the size in the header cannot demand an arbitrary
    // amount of memory.
    if (header.filelistsize > kPar1MaxFileListSize) return false;
    if (haslist && header.filelistsize != storedlistsize) return false;

    std::vector<unsigned char> list(static_cast<size_t>(header.filelistsize));
    if (!diskfile->Read(header.filelistoffset, list.data(), list.size())) return false;
    // The first list that parses defines the set. Every later file must carry the same bytes,
    // which keeps volumes of another set out of the equations.
    if (haslist) {
      if (list != storedlist) return false;
    } else {
      if (!ParseFileList(list.data(), list.size(), header.numberoffiles)) return false;
      storedlist = std::move(list);
      storedlistsize = static_cast<uint32_t>(header.filelistsize);
      haslist = true;
    }

    // Volume 0 carries no recovery data. Volume n has exponent n - 1, so volume 1 has exponent 0:
    // every base to the power 0 is 1, and its data is the plain XOR of all inputs.
    if (header.volumenumber != 0 && header.dataoffset != 0) {
      // A recovery block is as long as the largest file of the list; any other length could not be
      // read in step with the passes.
      if (header.datasize != largestfilesize) return false;
      exponent = static_cast<uint32_t>(header.volumenumber - 1);
      // A second copy of a volume adds no equation, so the first one loaded is kept and the copy
      // does not count as new. It can still be accepted, and is then purged with the others.
      if (volumeblocks.find(exponent) == volumeblocks.end()) {
        std::unique_ptr<DataBlock> block(new DataBlock);
        block->SetLocation(diskfile, header.dataoffset);
        block->SetLength(header.datasize);
        volumeblocks[exponent] = std::move(block);
        newvolume = true;
      }
    }
    return true;
  };

  const bool accepted = accept();
  // Only the location of the block is kept. ComputeRSmatrix opens the volumes it needs again, so a
  // large set does not hold all its files open.
  diskfile->Close();
  if (noise >= NoiseLevel::Normal) {
    if (newvolume) {
      outstream << "Loaded recovery volume " << exponent << std::endl;
    } else {
      outstream << "No new recovery volumes found" << std::endl;
    }
  }
  // Only files that passed every check are purged later.
  if (accepted) parfilenames.push_back(filename);
  return true;
}

// Splits the list into protected and unprotected files, keeping their order. The members are
// replaced only after all filecount entries were read, so a bad list leaves both vectors as they
// were.
bool Par1Repairer::ParseFileList(const unsigned char* list, uint64_t listsize, uint64_t filecount) {
  std::vector<std::unique_ptr<Par1RepairerSourceFile>> protectedlist, unprotectedlist;
  uint64_t count = 0;
  uint64_t remaining = listsize;
  const unsigned char* entrydata = list;
  while (count < filecount) {
    if (remaining < 8) return false;
    const uint64_t entrysize = ReadLittleEndian64(entrydata);
    // The lower bound makes sure the fixed fields lie inside the entry and that the loop advances;
    // the upper bound keeps the entry inside the list.
    if (entrysize > remaining || entrysize < PAR1FILEENTRY::kMinimumSize) return false;
    const PAR1FILEENTRY entry = PAR1FILEENTRY::Parse(entrydata, entrysize);
    largestfilesize = std::max(largestfilesize, entry.filesize);
    std::unique_ptr<Par1RepairerSourceFile> sourcefile(
        new Par1RepairerSourceFile(outstream, errstream, noise, entry, pardirectory));
    // Only protected files take part in the equations. Their position here is their input number,
    // so the third one gets base 3; reordering or dropping an entry would change the base of those
    // after it.
    if (entry.status & PAR1FILEENTRY::kProtectedStatus) {
      protectedlist.push_back(std::move(sourcefile));
    } else {
      unprotectedlist.push_back(std::move(sourcefile));
    }
    count++;
    remaining -= entrysize;
    entrydata += entrysize;
    if (remaining == 0) break;
  }
  // The list ended before the promised number of entries. Bytes left over after the last entry are
  // not an error.
  if (count != filecount) return false;
  protectedfiles = std::move(protectedlist);
  unprotectedfiles = std::move(unprotectedlist);
  return true;
}

bool Par1Repairer::LoadOtherRecoveryFiles(const std::string& filename) {
  std::string directory, name;
  DiskFile::SplitFilename(filename, directory, name);
  const size_t point = name.find_last_of('.');
  if (point != std::string::npos) name.erase(point);
  const std::list<std::string> found = DiskFile::FindFiles(directory, name + ".???", false);
  for (const std::string& candidate : found) {
    if (IsPar1Extension(candidate)) LoadRecoveryFile(DiskFile::GetCanonicalPathname(candidate));
  }
  return true;
}

// Takes up the PAR files among the extra arguments. VerifyExtraFiles applies the same test the
// other way round, so each argument is treated either as a recovery file or as possible data.
bool Par1Repairer::LoadExtraRecoveryFiles(const std::vector<std::string>& extrafiles) {
  for (const std::string& filename : extrafiles) {
    if (IsPar1Extension(filename)) LoadRecoveryFile(DiskFile::GetCanonicalPathname(filename));
  }
  return true;
}

// Hashes each target under its own name. It goes on after a failure, so that all problems are
// reported, and gives the failure back at the end.
bool Par1Repairer::VerifySourceFiles() {
  bool result = true;
  for (const auto& sourcefile : protectedfiles) {
    if (!sourcefile->HasUsableName()) {
      errstream << "A file of the list has no usable name: it is not looked for and cannot be restored." << std::endl;
      continue;
    }
    const std::string& targetname = sourcefile->TargetFileName();
    // The name is already held by an earlier entry of the list or by a loaded recovery file, and
    // one file cannot stand for both.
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
    // Saved at once, before another call can change it. For a name that was not opened at all the
    // value is stale, which is why the test below looks at kind first. ENOENT means the file
    // vanished after KindOf, and it then counts as missing.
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
      DiskFile* diskfile = owned.get();
      if (!diskfiles.Insert(owned)) continue;
      RememberFile(targetname);
      // Set before hashing, so that a target without a match is counted as damaged and not as
      // missing, and RenameTargetFiles later moves it aside.
      sourcefile->SetTargetExists(true);
      sourcefile->SetTargetFile(diskfile);
      if (!VerifyDataFile(diskfile, sourcefile.get())) result = false;
      diskfile->Close();
      UpdateVerificationResults();
    } else if (noise >= NoiseLevel::Quiet) {
      outstream << "Target: \"" << NameOnly(targetname) << "\" - missing." << std::endl;
    }
  }
  return result;
}

bool Par1Repairer::VerifyExtraFiles(const std::vector<std::string>& extrafiles) {
  for (const std::string& filename : extrafiles) {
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
    // With no expected entry, any entry still lacking a copy may match. The result is ignored on
    // purpose of the loop: an extra file that cannot be read is merely of no use.
    VerifyDataFile(diskfile, nullptr);
    diskfile->Close();
    UpdateVerificationResults();
  }
  return true;
}

// Looks for the protected entry whose contents this file holds, going from cheap to costly tests:
// size, hash of the first 16 KiB, hash of the whole. A file that fails an early test is not read
// further. The result is false only when reading fails; finding no match still returns true.
bool Par1Repairer::VerifyDataFile(DiskFile* diskfile, Par1RepairerSourceFile* sourcefile) {
  const uint64_t filesize = diskfile->FileSize();
  const std::string name = NameOnly(diskfile->FileName());

  auto sizeMatches = [&](const Par1RepairerSourceFile* candidate) { return candidate->FileSize() == filesize; };
  auto hash16kMatches = [&](const Par1RepairerSourceFile* candidate, const MD5Hash& hash16k) {
    // With skip16kcheck set, the stored 16 KiB hash is not compared, so the size and the full hash
    // alone decide.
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
    if (sourcefile != nullptr && fullMatches(sourcefile, hash16k, hashfull)) return sourcefile;
    for (const auto& candidate : protectedfiles) {
      if (fullMatches(candidate.get(), hash16k, hashfull) && candidate->GetCompleteFile() == nullptr)
        return candidate.get();
    }
    return nullptr;
  };
  auto noData = [&]() {
    if (noise >= NoiseLevel::Quiet) outstream << "File: \"" << name << "\" - no data found." << std::endl;
    return true;
  };

  if (filesize == 0) {
    if (noise >= NoiseLevel::Quiet) outstream << "Target: \"" << name << "\" - empty." << std::endl;
    // An empty file is the complete copy of an entry for an empty file.
    MD5Single context;
    MD5Hash emptyhash;
    context.end(emptyhash);
    Par1RepairerSourceFile* match = findMatch(emptyhash, emptyhash);
    if (match != nullptr) {
      match->SetCompleteFile(diskfile);
      FileIdentity(diskfile->FileName(), verifiedfiles[diskfile]);
    }
    return true;
  }

  if (!anyRecord(sizeMatches)) return noData();

  std::vector<unsigned char> buffer(static_cast<size_t>(std::min(filesize, kReadPieceSize)));
  // A file of up to 16384 bytes is read whole here; the loop below does not run and both hashes
  // are equal. A file of 20000 bytes leaves 3616 bytes for the loop.
  const size_t headlength = static_cast<size_t>(std::min(filesize, kHash16kLength));
  if (!diskfile->Read(0, buffer.data(), headlength)) return false;
  MD5Single context;
  context.update(buffer.data(), headlength);
  MD5Hash hash16k;
  {
    // Ending a hash finishes its state, so a copy is ended and the original goes on with the rest
    // of the file. The first 16 KiB are thus read only once.
    MD5Single head = context;
    head.end(hash16k);
  }
  if (!anyRecord([&](const Par1RepairerSourceFile* candidate) { return hash16kMatches(candidate, hash16k); }))
    return noData();

  uint64_t lastprogress = 0;
  for (uint64_t offset = headlength; offset < filesize;) {
    if (noise >= NoiseLevel::Normal) {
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
  if (match == nullptr) return noData();
  match->SetCompleteFile(diskfile);
  // CheckCompleteFilesInPlace compares this identity after the repair, to learn whether a linked
  // name still leads to the file hashed here.
  FileIdentity(diskfile->FileName(), verifiedfiles[diskfile]);
  if (noise >= NoiseLevel::Quiet) {
    if (match == sourcefile) {
      outstream << "Target: \"" << name << "\" - found." << std::endl;
    } else if (sourcefile != nullptr) {
      outstream << "Target: \"" << name << "\" - is a match for \"" << NameOnly(match->TargetFileName()) << "\"."
                << std::endl;
    }
  }
  return true;
}

// Recounts from scratch, putting each protected file into exactly one group. A complete copy is
// looked at first: a damaged target with a good copy elsewhere counts as wrongly named, and so
// needs no recovery volume.
void Par1Repairer::UpdateVerificationResults() {
  filesok = fileswrongname = filesdamaged = filesmissing = 0;
  for (const auto& sourcefile : protectedfiles) {
    if (sourcefile->GetCompleteFile() != nullptr) {
      // A file without a usable name can only be present as a copy found
      // among the extra files; it then serves the repair as it is.
      if (sourcefile->GetCompleteFile() == sourcefile->GetTargetFile() || !sourcefile->HasUsableName()) {
        filesok++;
      } else {
        fileswrongname++;
      }
    } else if (sourcefile->GetTargetExists()) {
      filesdamaged++;
    } else {
      filesmissing++;
    }
  }
}

// Gives entries without a copy the file of another entry with the same size and hashes. If three
// entries are equal and one is present, two are served. They still count as missing or damaged,
// which is why CheckVerificationResults subtracts them.
uint32_t Par1Repairer::ServeIdenticalFiles() {
  uint32_t served = 0;
  for (const auto& sourcefile : protectedfiles) {
    if (sourcefile->GetCompleteFile() != nullptr || !sourcefile->HasUsableName()) continue;
    for (const auto& present : protectedfiles) {
      if (present->GetCompleteFile() == nullptr || present->FileSize() != sourcefile->FileSize() ||
          present->HashFull() != sourcefile->HashFull() ||
          (!skip16kcheck && present->Hash16k() != sourcefile->Hash16k())) {
        continue;
      }
      sourcefile->SetIdenticalFile(present->GetCompleteFile());
      ++served;
      break;
    }
  }
  return served;
}

void Par1Repairer::RememberFile(const std::string& filename) {
  std::pair<uint64_t, uint64_t> identity;
  if (FileIdentity(filename, identity)) knownfiles.insert(identity);
}

bool Par1Repairer::KnownFile(const std::string& filename) const {
  std::pair<uint64_t, uint64_t> identity;
  // If no identity can be obtained, the file counts as unknown and will be looked at.
  return FileIdentity(filename, identity) && knownfiles.count(identity) != 0;
}

// Offers earlier backups of each target that is not complete in place as extra files, since one of
// them may hold the good contents.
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

bool Par1Repairer::AllFilesComplete() const {
  return filesok == protectedfiles.size();
}

// Compares the volumes at hand with the files that must be rebuilt, one volume for each. With 2
// missing, 1 damaged and 1 of them served by an identical file, 2 are needed; with a single volume
// the message asks for 1 more. Wrongly named files need none.
bool Par1Repairer::CheckVerificationResults() {
  const uint64_t volumes = volumeblocks.size();
  // A file identical to one present is copied from it, not rebuilt.
  const uint64_t incomplete = uint64_t(filesmissing) + filesdamaged;
  // The smaller value is subtracted so that this unsigned difference cannot wrap below zero.
  const uint64_t needed = incomplete - std::min<uint64_t>(filesserved, incomplete);
  if (AllFilesComplete() && fileswrongname == 0 && filesdamaged == 0 && filesmissing == 0) {
    if (noise >= NoiseLevel::Quiet) outstream << "All files are correct, repair is not required." << std::endl;
    return true;
  }
  if (noise >= NoiseLevel::Quiet) outstream << "Repair is required." << std::endl;
  if (noise >= NoiseLevel::Normal) {
    if (fileswrongname != 0) outstream << fileswrongname << " file(s) have the wrong name." << std::endl;
    if (filesmissing != 0) outstream << filesmissing << " file(s) are missing." << std::endl;
    if (filesdamaged != 0) outstream << filesdamaged << " file(s) exist but are damaged." << std::endl;
    if (filesok != 0) outstream << filesok << " file(s) are ok." << std::endl;
  }
  if (volumes < needed) {
    if (noise >= NoiseLevel::Quiet) {
      outstream << "Repair is not possible." << std::endl;
      outstream << "You need " << needed - volumes << " more recovery files to be able to repair." << std::endl;
    }
    return false;
  }
  if (noise >= NoiseLevel::Quiet) outstream << "Repair is possible." << std::endl;
  if (noise >= NoiseLevel::Normal) {
    if (needed < volumes) outstream << "You have an excess of " << volumes - needed << " recovery files." << std::endl;
    if (needed != 0) {
      outstream << needed << " recovery files will be used to repair." << std::endl;
    } else if (volumes != 0) {
      outstream << "None of the recovery files will be used for the repair." << std::endl;
    }
  }
  return true;
}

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

// Works in two passes so that files can trade names. If a holds the data of b and b that of a, the
// first pass moves both to backup names and the second renames each to its proper one; in a single
// pass the first rename would meet a name still in use.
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
    // A target without a complete copy is damaged; one whose entry found its copy elsewhere is in
    // the way. Both are moved, and only a target that is itself the complete copy stays.
    if (!sourcefile->GetTargetExists() || target == sourcefile->GetCompleteFile()) continue;
    // The name has to be saved before the move, which changes it. The pair is recorded only once
    // the move has succeeded, so the list names just the renames that happened.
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
    // Entries without a copy keep a null target and get a new file in CreateTargetFiles. A copy
    // for an entry without a usable name stays where it was found.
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

// Makes a file of the final size for each entry that still has no target, and links it to the
// target block through which ProcessData writes.
bool Par1Repairer::CreateTargetFiles() {
  for (const auto& sourcefile : protectedfiles) {
    if (sourcefile->GetTargetExists() || !sourcefile->HasUsableName()) continue;
    std::unique_ptr<DiskFile> owned(new DiskFile(outstream, errstream));
    // Every target lies in the directory of the recovery files: made there,
    // in the directory held open, and deleted on a rollback only when it is
    // still the file made.
    owned->KeepWithin(pardirectory);
    const bool created = owned->Create(sourcefile->TargetFileName(), sourcefile->FileSize());
    // Recorded before the result is tested, because a creation that fails may already have made
    // directories.
    const std::vector<std::string>& made = owned->CreatedDirectories();
    repairdirectories.insert(repairdirectories.end(), made.begin(), made.end());
    if (!created) return false;
    DiskFile* diskfile = owned.get();
    if (!diskfiles.Insert(owned)) {
      // A refused Insert leaves the object with owned. The new file is in no list yet, so it has
      // to be removed here.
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

// Sets up the inputs and outputs of the computation. With 5 protected files of which 2 have no
// data, computeinputs holds the 3 present files followed by 2 volumes, and rebuildtargets the 2
// others. Coefficient is later asked by these positions, so the present files must come first, in
// list order, and the volumes after them in the order of their rows.
bool Par1Repairer::ComputeRSmatrix() {
  std::vector<bool> present;
  computeinputs.clear();
  rebuildtargets.clear();
  copytargets.clear();
  for (const auto& sourcefile : protectedfiles) {
    if (sourcefile->HasData()) {
      if (!sourcefile->SourceBlock()->Open()) return false;
      present.push_back(true);
      computeinputs.push_back(sourcefile->SourceBlock());
      // Created by the repair: it is written as a copy of the file it reads.
      const bool copied =
          sourcefile->GetCompleteFile() == nullptr && sourcefile->TargetBlock()->GetDiskFile() != nullptr;
      copytargets.push_back(copied ? sourcefile->TargetBlock() : nullptr);
    } else {
      // A file without a usable name is rebuilt too (the equations need
      // every missing input), but has nowhere to be written.
      present.push_back(false);
      rebuildtargets.push_back(sourcefile->TargetBlock());
    }
  }
  reedsolomon.SetInput(present, outstream, errstream);
  for (const auto& volume : volumeblocks) {
    // One volume replaces each absent input; further volumes would add equations that are not
    // needed. If no input is absent, none is opened.
    if (computeinputs.size() >= protectedfiles.size()) break;
    if (!volume.second->Open()) return false;
    computeinputs.push_back(volume.second.get());
    // copytargets runs parallel to computeinputs, so a volume needs an empty place too.
    copytargets.push_back(nullptr);
    reedsolomon.AddRecoveryRow(true, static_cast<uint16_t>(volume.first));
  }
  // Only copies are to be made, so there are no unknowns to solve for.
  if (rebuildtargets.empty()) return true;
  return reedsolomon.BuildMatrix(noise, outstream, errstream);
}

bool Par1Repairer::AllocateBuffers(uint64_t memorylimit) {
  const uint64_t outputs = rebuildtargets.size();
  // Copies alone pass through the input buffer: held to the limit like one output.
  chunksize = Par1PassSize(largestfilesize, std::max<uint64_t>(outputs, 1), memorylimit);
  if (chunksize > SIZE_MAX - 3) return false;
  // Each output starts at a multiple of 4 bytes from the start of the buffer: a chunk of 10 bytes
  // gets a stride of 12. The test above keeps the addition from wrapping.
  outputstride = (chunksize + 3) & ~uint64_t(3);
  // On a platform with a 32-bit size_t the total may not fit; the product is formed in 128 bits so
  // that the comparison sees its true value.
  if (static_cast<unsigned __int128>(outputstride) * outputs > SIZE_MAX) return false;
  try {
    inputchunk.assign(static_cast<size_t>(chunksize), 0);
    outputchunks.assign(static_cast<size_t>(outputstride * outputs), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void Par1Repairer::WriteRepairProgress(unsigned __int128 before) {
  WriteProgressLine(outstream, "Repairing: ", before, processedbytes, bytestoprocess);
}

// Computes one slice of every rebuilt file. Each input is read once, multiplied by its coefficient
// for each output and XORed into that output's buffer; an output is right only after the last
// input, so writing waits until then. Copies of present files are written straight from the input
// buffer in the same loop.
bool Par1Repairer::ProcessData(uint64_t blockoffset, uint64_t blocklength) {
  // InternalProcess XORs into the buffer, so results of the previous pass would spoil this one if
  // they were not cleared.
  std::fill(outputchunks.begin(), outputchunks.end(), 0);
  const size_t length = static_cast<size_t>(blocklength);
  uint64_t totalwritten = 0;
  for (size_t input = 0; input < computeinputs.size(); input++) {
    DataBlock* const copy = copytargets[input];
    // With nothing to rebuild, an input is worth reading only if it is copied.
    if (rebuildtargets.empty() && copy == nullptr) continue;
    if (!computeinputs[input]->ReadData(blockoffset, blocklength, inputchunk.data())) return false;
    if (copy != nullptr) {
      uint64_t written = 0;
      if (!copy->WriteData(blockoffset, blocklength, inputchunk.data(), written)) return false;
      totalwritten += written;
    }
    for (size_t output = 0; output < rebuildtargets.size(); output++) {
      const Galois8 coefficient = reedsolomon.Coefficient(static_cast<uint32_t>(output), static_cast<uint32_t>(input));
      // A product with 0 is 0 and would leave the output unchanged, so the work is skipped;
      // progress still counts it to reach the expected total.
      if (coefficient != Galois8(0)) {
        reedsolomon.InternalProcess(coefficient, length, inputchunk.data(),
                                    outputchunks.data() + output * outputstride);
      }
      if (noise >= NoiseLevel::Normal) {
        const unsigned __int128 before = processedbytes;
        processedbytes += blocklength;
        WriteRepairProgress(before);
      }
    }
  }

  if (noise >= NoiseLevel::Normal) outstream << "Writing recovered data\r" << std::flush;
  for (size_t output = 0; output < rebuildtargets.size(); output++) {
    DataBlock* block = rebuildtargets[output];
    // A file without a usable name had to be solved for along with the others, but there is no
    // file to receive it.
    if (block->GetDiskFile() == nullptr) continue;
    uint64_t written = 0;
    if (!block->WriteData(blockoffset, blocklength, outputchunks.data() + output * outputstride, written)) return false;
    totalwritten += written;
  }
  if (noise >= NoiseLevel::Normal) outstream << "Wrote " << totalwritten << " bytes to disk" << std::endl;
  return true;
}

// Hashes every file the repair created, as it now stands on disk. One failure does not keep the
// others from being checked.
bool Par1Repairer::VerifyTargetFiles() {
  bool result = true;
  for (Par1RepairerSourceFile* sourcefile : createdtargets) {
    DiskFile* target = sourcefile->GetTargetFile();
    // A close that fails has not written everything: the file is not good.
    if (target->IsOpen() && !target->Close()) {
      result = false;
      continue;
    }
    // Cleared so that only the hashes just computed can make this entry complete again.
    sourcefile->SetCompleteFile(nullptr);
    if (!target->Open()) {
      result = false;
      continue;
    }
    if (!VerifyDataFile(target, sourcefile)) result = false;
    target->Close();
    UpdateVerificationResults();
    // The final permissions are given only to a file that proved to be the right one.
    if (sourcefile->GetCompleteFile() == target) replacedpermissions.GiveFinal(*target);
  }
  return result;
}

// Removes only files listed in createdtargets, which the repair made itself, so no original is
// touched. The pointers are cleared along with the file, and a second call finds nothing left to
// do.
bool Par1Repairer::DeleteIncompleteTargetFiles() {
  for (Par1RepairerSourceFile* sourcefile : createdtargets) {
    if (!sourcefile->GetTargetExists()) continue;
    DiskFile* target = sourcefile->GetTargetFile();
    target->Close();
    target->Delete();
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
    // A name that is not itself a regular file passes only if it still leads to the recorded
    // identity. Having no record, or being unable to get the present identity, counts as a change.
    if (verified != verifiedfiles.end() && FileIdentity(complete->FileName(), now) && now == verified->second) continue;
    errstream << "Target: \"" << NameOnly(complete->FileName()) << "\" - no longer leads to the file that was verified."
              << std::endl;
    sourcefile->SetCompleteFile(nullptr);
  }
  // Each dropped copy lowers the count of good files, which makes the AllFilesComplete test in
  // ProcessSteps report the repair as failed.
  UpdateVerificationResults();
}

// Deletes the files that RenameTargetFiles moved aside. ProcessSteps calls it only when all files
// are complete, as a backup may be the last copy of the old contents.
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
  if (noise >= NoiseLevel::Quiet && !backups.empty()) outstream << std::endl << "Purge backup files." << std::endl;
  for (DiskFile* backup : backups) {
    if (noise >= NoiseLevel::Quiet) outstream << "Remove \"" << NameOnly(backup->FileName()) << "\"." << std::endl;
    backup->Close();
    backup->Delete();
  }
  return true;
}

bool Par1Repairer::RemoveParFiles() {
  if (noise >= NoiseLevel::Quiet && !parfilenames.empty()) outstream << std::endl << "Purge par files." << std::endl;
  for (const std::string& filename : parfilenames) {
    // The name is examined again, since it may have changed after loading: whatever is no longer a
    // regular file, or cannot be opened, is left alone.
    if (KindOf(filename) != PathKind::RegularFile) continue;
    DiskFile diskfile(outstream, errstream);
    if (!diskfile.Open(filename)) continue;
    if (noise >= NoiseLevel::Quiet) outstream << "Remove \"" << NameOnly(filename) << "\"." << std::endl;
    diskfile.Close();
    diskfile.Delete();
  }
  return true;
}
