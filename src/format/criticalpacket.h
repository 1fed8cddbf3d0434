// Base of the packets held whole in memory (main, file description, input
// file slice checksum, creator): one owned buffer with the complete packet.
#ifndef PAR2_FORMAT_CRITICALPACKET_H
#define PAR2_FORMAT_CRITICALPACKET_H

#include <cstdint>
#include <vector>

#include "format/packet_header.h"

class DiskFile;

class CriticalPacket {
 public:
  CriticalPacket() = default;
  CriticalPacket(const CriticalPacket&) = delete;
  CriticalPacket& operator=(const CriticalPacket&) = delete;

  // Stores the set id at offset 32, then the packet hash at offset 16.
  void FinishPacket(const MD5Hash& setid);
  // Writes the whole packet at offset; false when the write fails.
  bool WritePacket(DiskFile& file, uint64_t offset) const;

  // Write order of critical packets: main, file descriptions by file id,
  // input file slice checksums by file id, creator, recovery slices by
  // exponent, anything else last.
  static bool CompareLess(const CriticalPacket* a, const CriticalPacket* b);

  uint64_t PacketLength() const { return packetlength; }
  const uint8_t* PacketData() const { return packetdata.data(); }
  MD5Hash SetId() const { return packet_layout::ReadHash(packetdata.data() + packet_layout::kSetIdOffset); }

 protected:
  // A zeroed buffer of length + spare bytes; the packet is length bytes.
  void AllocatePacket(uint64_t length, uint64_t spare = 0);
  // The common loading steps: the buffer (with spare zero bytes after the
  // packet), the header copied in and the body read from the file. The
  // caller has checked the length against its type's bounds.
  bool LoadPacket(DiskFile& file, uint64_t offset, const PACKET_HEADER& header, uint64_t spare);

  uint8_t* Data() { return packetdata.data(); }
  const uint8_t* Data() const { return packetdata.data(); }

 private:
  std::vector<uint8_t> packetdata;
  uint64_t packetlength = 0;
};

#endif
