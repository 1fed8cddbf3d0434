// One entry of a PAR 1.0 file list: where the file belongs, what it must
// hold, and where a complete copy was found or a new one is being built.
#ifndef PAR2_ENGINES_PAR1REPAIRERSOURCEFILE_H
#define PAR2_ENGINES_PAR1REPAIRERSOURCEFILE_H

#include <cstdint>
#include <ostream>
#include <string>

#include "common/noise_level.h"
#include "engines/par1/par1fileformat.h"
#include "format/datablock.h"
#include "hasher/md5_hash.h"

class DiskFile;

class Par1RepairerSourceFile {
 public:
  // directory ends with a separator; the entry's name is made safe and
  // placed in it.
  Par1RepairerSourceFile(std::ostream& sout, std::ostream& serr, NoiseLevel noise, const PAR1FILEENTRY& entry,
                         const std::string& directory);

  // The local file name; empty when the stored name gives no usable name.
  const std::string& TargetFileName() const { return targetname; }
  bool HasUsableName() const { return !targetname.empty(); }
  uint64_t FileSize() const { return filelength; }
  const MD5Hash& HashFull() const { return wholefilehash; }
  const MD5Hash& Hash16k() const { return first16khash; }

  void SetTargetFile(DiskFile* file) { targetfile = file; }
  DiskFile* GetTargetFile() const { return targetfile; }
  void SetTargetExists(bool exists) { targetexists = exists; }
  bool GetTargetExists() const { return targetexists; }
  void SetCompleteFile(DiskFile* file);
  DiskFile* GetCompleteFile() const { return completefile; }
  // A complete copy of another entry of the same contents: the repair reads
  // this file's data from it. The file itself stays missing or damaged.
  void SetIdenticalFile(DiskFile* file);
  // Present for the repair: complete here, or identical to a file present.
  bool HasData() const { return datablock.GetDiskFile() != nullptr; }
  void SetTargetBlock(DiskFile* file);

  DataBlock* SourceBlock() { return &datablock; }
  DataBlock* TargetBlock() { return &outputblock; }

  // The local name of a stored name: units below 256 are one byte, others
  // their low and high byte; the result is translated like a PAR 2.0 name
  // and only its last path component is kept. Empty when nothing usable is
  // left.
  static std::string LocalName(std::ostream& sout, std::ostream& serr, NoiseLevel noise, const unsigned char* name,
                               size_t namebytes);

 private:
  std::string targetname;
  uint64_t filelength;
  MD5Hash wholefilehash;
  MD5Hash first16khash;
  DataBlock datablock;
  DataBlock outputblock;
  bool targetexists = false;
  DiskFile* targetfile = nullptr;
  DiskFile* completefile = nullptr;
};

#endif
