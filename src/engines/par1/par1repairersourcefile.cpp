/*
 * Keeps the state of one file entry and turns its stored name into a local path. Two blocks carry
 * the data flow of a repair: datablock is where the contents are read from, outputblock where they
 * are written. The setters move a block together with its length, so HasData, which looks at
 * datablock alone, follows each change of the complete or identical file.
 */
#include "engines/par1/par1repairersourcefile.h"

#include <cstring>

#include "files/diskfile.h"
#include "format/descriptionpacket.h"

Par1RepairerSourceFile::Par1RepairerSourceFile(std::ostream& sout, std::ostream& serr, NoiseLevel noise,
                                               const PAR1FILEENTRY& entry, const std::string& directory)
    : filelength(entry.filesize) {
  std::memcpy(wholefilehash.hash, entry.hashfull, sizeof wholefilehash.hash);
  std::memcpy(first16khash.hash, entry.hash16k, sizeof first16khash.hash);
  const std::string name = LocalName(sout, serr, noise, entry.name, entry.namebytes);
  if (!name.empty()) targetname = directory + name;
}

std::string Par1RepairerSourceFile::LocalName(std::ostream& sout, std::ostream& serr, NoiseLevel noise,
                                              const unsigned char* name, size_t namebytes) {
  std::string stored;
  // Two bytes form one unit, low byte first: 41 00 gives the single byte 41. An odd last byte is
  // ignored.
  for (size_t i = 0; i + 1 < namebytes; i += 2) {
    const unsigned int unit = name[i] | unsigned(name[i + 1]) << 8;
    if (unit < 256) {
      stored += static_cast<char>(unit);
    } else {
      stored += static_cast<char>(unit & 0xFF);
      stored += static_cast<char>(unit >> 8);
    }
  }
  std::string local = DescriptionPacket::TranslateFilenameFromPar2ToLocal(sout, serr, noise, stored);
  // Directories of the stored name are dropped: every file of the set lives
  // in the directory of the recovery file.
  const size_t separator =
      local.find_last_of('\\') != std::string::npos ? local.find_last_of('\\') : local.find_last_of('/');
  if (separator != std::string::npos) local.erase(0, separator + 1);
  // What is left must name a file inside that directory, not the directory
  // itself or its parent.
  if (local == ".") return "%2E";
  if (local == "..") return "%2E%2E";
  return local;
}

// Null also empties datablock, so it drops a source set by SetIdenticalFile and HasData turns
// false.
void Par1RepairerSourceFile::SetCompleteFile(DiskFile* file) {
  completefile = file;
  datablock.SetLocation(file, 0);
  datablock.SetLength(file != nullptr ? file->FileSize() : 0);
}

// Leaves completefile alone, so the counts do not change. The file must not be null.
void Par1RepairerSourceFile::SetIdenticalFile(DiskFile* file) {
  datablock.SetLocation(file, 0);
  datablock.SetLength(file->FileSize());
}

// The length comes from the file, so it must already have its final size here.
void Par1RepairerSourceFile::SetTargetBlock(DiskFile* file) {
  outputblock.SetLocation(file, 0);
  outputblock.SetLength(file->FileSize());
}
