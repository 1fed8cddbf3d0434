// Par1Repairer: loading the recovery files: the named one, the others of its
// set in its directory and those among the extra files; the first file list
// that checks becomes the set's, and each volume's data is one recovery block.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engines/par1/par1fileformat.h"
#include "engines/par1/par1repairer.h"

// Only the first three characters of the extension are looked at.
bool Par1Repairer::IsPar1Extension(const std::string& filename) {
  std::string directory, name;
  DiskFile::SplitFilename(filename, directory, name);
  const size_t point = name.find_last_of('.');
  if (point == std::string::npos) return false;
  const std::string extension = name.substr(point + 1);
  if (extension.size() < 3) return false;
  if (extension[0] != 'p' && extension[0] != 'P') return false;
  const unsigned char second = static_cast<unsigned char>(extension[1]);
  const unsigned char third = static_cast<unsigned char>(extension[2]);
  return (std::tolower(second) == 'a' && std::tolower(third) == 'r') || (std::isdigit(second) && std::isdigit(third));
}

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
  DiskFile* diskfile = owned.get();
  if (!diskfiles.Insert(owned)) return true;
  RememberFile(filename);

  if (Shows(noise, NoiseLevel::Quiet)) outstream << "Loading \"" << NameOnly(filename) << "\"." << std::endl;

  // Every check of the header, the control hash and the list must pass
  // before the file counts as part of the set.
  Par1File contents;
  const bool valid = ReadPar1File(*diskfile, haslist ? storedlistsize : 0, contents);
  if (contents.recognised) skip16kcheck = contents.header.programversion == kPar1GeneratorWithout16kHash;
  bool newvolume = false;
  uint32_t exponent = 0;
  const bool accepted = valid && AcceptRecoveryFile(diskfile, contents, newvolume, exponent);
  diskfile->Close();
  if (Shows(noise, NoiseLevel::Normal)) {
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

bool Par1Repairer::AcceptRecoveryFile(DiskFile* diskfile, Par1File& contents, bool& newvolume, uint32_t& exponent) {
  const Par1VolumeHeader& header = contents.header;
  // The first list that checks is the set's; every later file must carry
  // the very same list.
  if (haslist) {
    if (contents.list != storedlist) return false;
  } else {
    if (!ParseFileList(contents.list.data(), contents.list.size(), header.numberoffiles)) return false;
    storedlist = std::move(contents.list);
    storedlistsize = static_cast<uint32_t>(header.filelistsize);
    haslist = true;
  }

  if (header.volumenumber != 0 && header.dataoffset != 0) {
    if (header.datasize != largestfilesize) return false;
    exponent = static_cast<uint32_t>(header.volumenumber - 1);
    if (volumeblocks.find(exponent) == volumeblocks.end()) {
      std::unique_ptr<DataBlock> block(new DataBlock);
      block->SetLocation(diskfile, header.dataoffset);
      block->SetLength(header.datasize);
      volumeblocks[exponent] = std::move(block);
      newvolume = true;
    }
  }
  return true;
}

bool Par1Repairer::ParseFileList(const unsigned char* list, uint64_t listsize, uint64_t filecount) {
  std::vector<std::unique_ptr<Par1RepairerSourceFile>> protectedlist, unprotectedlist;
  uint64_t count = 0;
  uint64_t remaining = listsize;
  const unsigned char* entrydata = list;
  while (count < filecount) {
    if (remaining < 8) return false;
    const uint64_t entrysize = ReadLittleEndian64(entrydata);
    if (entrysize > remaining || entrysize < PAR1FILEENTRY::kMinimumSize) return false;
    const PAR1FILEENTRY entry = PAR1FILEENTRY::Parse(entrydata, entrysize);
    largestfilesize = std::max(largestfilesize, entry.filesize);
    std::unique_ptr<Par1RepairerSourceFile> sourcefile(
        new Par1RepairerSourceFile(outstream, errstream, noise, entry, pardirectory));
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

bool Par1Repairer::LoadExtraRecoveryFiles(const std::vector<std::string>& extrafiles) {
  for (const std::string& filename : extrafiles) {
    if (IsPar1Extension(filename)) LoadRecoveryFile(DiskFile::GetCanonicalPathname(filename));
  }
  return true;
}
