// The repairer's record of one source file of a loaded recovery set: its
// packets, local target name, block ranges and the files found for it.
#ifndef PAR2_FORMAT_RIV2EVEDERERSOURCEFILE_H
#define PAR2_FORMAT_RIV2EVEDERERSOURCEFILE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/noise_level.h"
#include "format/datablock.h"
#include "format/descriptionpacket.h"
#include "format/verificationpacket.h"

class DiskFile;

class Riv2EvedererSourceFile {
 public:
  // Takes ownership of both packets; either may be null.
  Riv2EvedererSourceFile(DescriptionPacket* descriptionpacket, VerificationPacket* verificationpacket);
  ~Riv2EvedererSourceFile();
  Riv2EvedererSourceFile(const Riv2EvedererSourceFile&) = delete;
  Riv2EvedererSourceFile& operator=(const Riv2EvedererSourceFile&) = delete;

  // Attach the packet that was missing; the record owns it from then on.
  void SetDescriptionPacket(DescriptionPacket* packet);
  void SetVerificationPacket(VerificationPacket* packet);

  // Block count = file length / block size, rounded up (0 without a
  // description). False, with the count left 0, when the block size is 0 or
  // the count does not fit 32 bits: the description is then unusable.
  bool SetBlockCount(uint64_t blocksize);

  // Target file name = basepath followed by the stored name made safe. False
  // after a message on serr when no usable local name results (an empty
  // stored name, or no description): the record must not be used as a
  // target, and the target name stays empty.
  bool ComputeTargetFileName(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
                             const std::string& basepath);
  std::string TargetFileName() const { return targetfilename; }

  // Records the index and the two block ranges, and gives each of the
  // file's source blocks its length and the file length as required size.
  // False, and nothing changed, when count is not the file's block count.
  bool SetBlocks(uint32_t fileindex, uint32_t count, std::vector<DataBlock>::iterator sourceblocks,
                 std::vector<DataBlock>::iterator targetblocks, uint64_t blocksize);

  // The size of the regular file under the target name (0 when there is none).
  uint64_t SetDiskFileSize();
  uint64_t DiskFileSize() const { return diskfilesize; }

  void SetTargetFile(DiskFile* file) { targetfile = file; }
  DiskFile* GetTargetFile() const { return targetfile; }
  void SetTargetExists(bool exists) { targetexists = exists; }
  bool GetTargetExists() const { return targetexists; }
  void SetCompleteFile(DiskFile* file) { completefile = file; }
  DiskFile* GetCompleteFile() const { return completefile; }

  DescriptionPacket* GetDescriptionPacket() const { return descriptionpacket.get(); }
  VerificationPacket* GetVerificationPacket() const { return verificationpacket.get(); }
  uint32_t BlockCount() const { return blockcount; }
  uint32_t FileIndex() const { return fileindex; }
  std::vector<DataBlock>::iterator SourceBlocks() const { return sourceblocks; }
  std::vector<DataBlock>::iterator TargetBlocks() const { return targetblocks; }

 private:
  std::unique_ptr<DescriptionPacket> descriptionpacket;
  std::unique_ptr<VerificationPacket> verificationpacket;
  uint32_t blockcount = 0;
  uint32_t fileindex = 0;
  std::vector<DataBlock>::iterator sourceblocks{};
  std::vector<DataBlock>::iterator targetblocks{};
  bool targetexists = false;
  DiskFile* targetfile = nullptr;    // owned by the engine's DiskFileMap
  DiskFile* completefile = nullptr;  // likewise
  std::string targetfilename;
  uint64_t diskfilesize = 0;
};

#endif
