// The main packet: block size and the file ids of the set. Its body hash is
// the recovery set id.
#ifndef PAR2_FORMAT_MAINPACKET_H
#define PAR2_FORMAT_MAINPACKET_H

#include <cstdint>
#include <memory>
#include <vector>

#include "format/criticalpacket.h"

class Par2CreatorSourceFile;

class MainPacket : public CriticalPacket {
 public:
  // Most file ids a main packet may list.
  static constexpr uint32_t kMaxFiles = 32768;

  // Sorts sourcefiles in place by file id (the order of the input blocks)
  // and builds the complete packet; the set id is the MD5 of the body.
  bool Create(std::vector<std::unique_ptr<Par2CreatorSourceFile>>& sourcefiles, uint64_t blocksize);
  // The same from file ids alone, in the order given.
  bool Create(const std::vector<MD5Hash>& fileids, uint64_t blocksize);

  // True when the packet is usable: length 76 + 16n with n at most 32768,
  // recoverable count at most n, block size a non-zero multiple of 4.
  bool Load(DiskFile& file, uint64_t offset, const PACKET_HEADER& header);

  uint64_t BlockSize() const { return blocksize; }
  uint32_t TotalFileCount() const { return totalfilecount; }
  uint32_t RecoverableFileCount() const { return recoverablefilecount; }
  // The index-th file id (recoverable files first); false when index is not
  // below the total file count.
  bool FileId(uint32_t index, MD5Hash& fileid) const;

 private:
  uint64_t blocksize = 0;
  uint32_t totalfilecount = 0;
  uint32_t recoverablefilecount = 0;
};

#endif
