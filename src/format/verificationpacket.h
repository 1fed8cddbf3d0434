// The input file slice checksum packet: the file id and one MD5 and CRC-32
// entry per block of the file.
#ifndef PAR2_FORMAT_VERIFICATIONPACKET_H
#define PAR2_FORMAT_VERIFICATIONPACKET_H

#include <cstdint>

#include "format/criticalpacket.h"

class VerificationPacket : public CriticalPacket {
 public:
  // Most block entries a packet may hold.
  static constexpr uint32_t kMaxBlocks = 32768;
  static constexpr uint64_t kEntrySize = 20;

  // A zeroed packet of 80 + 20 * blockcount bytes with magic, length and type.
  bool Create(uint32_t blockcount);
  void FileId(const MD5Hash& fileid);
  // Stores the entry of block index; false, and nothing stored, when index
  // is not below the block count.
  bool SetBlockHashAndCRC(uint32_t index, const MD5Hash& hash, uint32_t crc);

  // True when the packet is usable: length 81 to 655440 and 80 + 20n.
  bool Load(DiskFile& file, uint64_t offset, const PACKET_HEADER& header);

  MD5Hash FileId() const;
  uint32_t BlockCount() const { return blockcount; }
  // The entry of block index; false when index is not below the block count.
  bool GetBlockHashAndCRC(uint32_t index, MD5Hash& hash, uint32_t& crc) const;

 private:
  uint32_t blockcount = 0;
};

#endif
