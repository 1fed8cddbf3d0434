// The repairer's record of one source file of a loaded recovery set: its
// packets, local target name, block ranges and the files found for it.
#ifndef PAR2_FORMAT_RIV2EVEDERERSOURCEFILE_H
#define PAR2_FORMAT_RIV2EVEDERERSOURCEFILE_H

#include <cstddef>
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

  // Target file name = basepath followed by the stored name made safe; a
  // backslash is read as a separator unless a regular file whose name holds
  // it as the character it is here stands in the base. False
  // after a message on serr when no usable local name results (an empty
  // stored name, or no description): the record must not be used as a
  // target, and the target name stays empty.
  bool ComputeTargetFileName(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
                             const std::string& basepath);
  // The name ComputeTargetFileName would store, with the same messages;
  // empty when there is none. The record is not changed.
  std::string LocalTargetName(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel,
                              const std::string& basepath) const;
  std::string TargetFileName() const { return targetfilename; }

  // Records the index and that the file's blocks are the count blocks from
  // firstblock on in both sourceblocks and targetblocks (which must outlive
  // the record), and gives each of its source blocks its length and the
  // file length as required size. False, and nothing changed, when count is
  // not the file's block count or the range does not fit both vectors.
  bool SetBlocks(uint32_t fileindex, uint32_t count, std::vector<DataBlock>& sourceblocks,
                 std::vector<DataBlock>& targetblocks, size_t firstblock, uint64_t blocksize);
  // Whether SetBlocks gave the record its blocks.
  bool HasBlocks() const { return sourceblocks != nullptr; }
  size_t FirstBlock() const { return firstblock; }
  // The file's block number i; null without blocks or for i past the count.
  DataBlock* SourceBlock(uint32_t i) const;
  DataBlock* TargetBlock(uint32_t i) const;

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

 private:
  std::unique_ptr<DescriptionPacket> descriptionpacket;
  std::unique_ptr<VerificationPacket> verificationpacket;
  uint32_t blockcount = 0;
  uint32_t fileindex = 0;
  // The engine's block vectors, by index: a vector may move its elements,
  // an index into it stays right.
  std::vector<DataBlock>* sourceblocks = nullptr;
  std::vector<DataBlock>* targetblocks = nullptr;
  size_t firstblock = 0;
  bool targetexists = false;
  DiskFile* targetfile = nullptr;    // owned by the engine's DiskFileMap
  DiskFile* completefile = nullptr;  // likewise
  std::string targetfilename;
  uint64_t diskfilesize = 0;
};

#endif
