// A recovery slice packet whose data stays in its recovery file. A packet
// being created is hashed in the order its pieces are written.
#ifndef PAR2_FORMAT_RECOVERYPACKET_H
#define PAR2_FORMAT_RECOVERYPACKET_H

#include <cstdint>
#include <memory>

#include "format/datablock.h"
#include "format/packet_header.h"

class DiskFile;
class MD5Single;

// Header and exponent: the first 68 bytes of a recovery slice packet.
#pragma pack(push, 1)
struct RECVSLIC_PACKET_HEAD {
  PACKET_HEADER header;
  uint32_t exponent;
};
#pragma pack(pop)
static_assert(sizeof(RECVSLIC_PACKET_HEAD) == 68, "the recovery slice head is 68 bytes");

class RecoveryPacket {
 public:
  static constexpr uint64_t kHeadSize = 68;

  RecoveryPacket();
  ~RecoveryPacket();
  RecoveryPacket(RecoveryPacket&&) noexcept;
  RecoveryPacket& operator=(RecoveryPacket&&) noexcept;

  // Prepares a packet at offset of file: the head, the packet MD5 started
  // over set id, type and exponent, and the data block after the head.
  void Create(DiskFile* file, uint64_t offset, uint64_t blocksize, uint32_t exponent, const MD5Hash& setid);
  // Hashes the piece, then writes it at position of the data. Pieces must
  // come in increasing position order and cover the data exactly once.
  bool WriteData(uint64_t position, uint64_t length, const void* data);
  // The two halves of WriteData, for a caller that hashes a piece on another
  // thread: HashData, then WriteHashedData with the same bytes.
  bool HashData(uint64_t position, uint64_t length, const void* data);
  bool WriteHashedData(uint64_t position, uint64_t length, const void* data);
  // Completes the packet MD5 and writes the 68-byte head; once, at the end.
  bool WriteHeader();

  // True when the packet length is at least 69 and the exponent was read.
  bool Load(DiskFile* file, uint64_t offset, const PACKET_HEADER& header);

  uint32_t Exponent() const { return head.exponent; }
  uint64_t PacketLength() const { return head.header.length; }
  uint64_t PacketOffset() const { return packetoffset; }
  DiskFile* GetDiskFile() const { return diskfile; }
  const RECVSLIC_PACKET_HEAD& Head() const { return head; }
  DataBlock* GetDataBlock() { return &datablock; }

 private:
  DiskFile* diskfile = nullptr;  // not owned
  uint64_t packetoffset = 0;
  RECVSLIC_PACKET_HEAD head{};
  std::unique_ptr<MD5Single> packetcontext;  // only while being created
  DataBlock datablock;
};

#endif
