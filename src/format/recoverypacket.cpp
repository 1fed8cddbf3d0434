/*
 * Writes a recovery slice packet into its file piece by piece, or takes up one that is already
 * there. For a new packet, Create starts the packet MD5, the data calls extend it and store the
 * bytes, and WriteHeader finishes it and writes the head last, since the head contains the hash of
 * the data. The MD5 context marks this phase: without it the writing methods return false. Load
 * takes the given header, reads the exponent and leaves the data in the file.
 */
#include "format/recoverypacket.h"

#include <algorithm>
#include <cstring>

#include "files/diskfile.h"
#include "hasher/md5.h"

using namespace packet_layout;

// These members are defined here because destroying the MD5 context needs the complete MD5Single
// type, which the header only declares.
RecoveryPacket::RecoveryPacket() = default;
RecoveryPacket::~RecoveryPacket() = default;
RecoveryPacket::RecoveryPacket(RecoveryPacket&&) noexcept = default;
RecoveryPacket& RecoveryPacket::operator=(RecoveryPacket&&) noexcept = default;

void RecoveryPacket::Create(DiskFile* file, uint64_t offset, uint64_t blocksize, uint32_t exponent,
                            const MD5Hash& setid) {
  diskfile = file;
  packetoffset = offset;

  head = RECVSLIC_PACKET_HEAD{};
  std::memcpy(head.header.magic, packet_magic, sizeof packet_magic);
  head.header.length = kHeadSize + blocksize;
  head.header.setid = setid;
  std::memcpy(head.header.type, recoveryblockpacket_type, sizeof recoveryblockpacket_type);
  head.exponent = exponent;

  // Packet bytes 32 to 67: set id, type and exponent.
  uint8_t hashedhead[kHeadSize - kSetIdOffset];
  // The copy runs from setid on into type, which follows it directly: 16 + 16 bytes, and the 4 of
  // the exponent fill the array.
  std::memcpy(hashedhead, &head.header.setid, 32);
  WriteU32(hashedhead + 32, exponent);
  packetcontext = std::make_unique<MD5Single>();
  packetcontext->update(hashedhead, sizeof hashedhead);

  datablock.SetLocation(file, offset + kHeadSize);
  datablock.SetLength(blocksize);
}

bool RecoveryPacket::WriteData(uint64_t position, uint64_t length, const void* data) {
  return HashData(position, length, data) && WriteHashedData(position, length, data);
}

bool RecoveryPacket::HashData(uint64_t position, uint64_t length, const void* data) {
  if (!packetcontext) return false;  // only a packet being created is written
  // Hash exactly what lands in the data, so that the packet hash always
  // matches the bytes written.
  const uint64_t blocklength = datablock.GetLength();
  // A piece at 900 of length 200 in a block of 1000 has 100 bytes hashed. Comparing position first
  // keeps the subtraction from wrapping.
  const uint64_t inside = position < blocklength ? std::min(length, blocklength - position) : 0;
  if (inside > 0) packetcontext->update(data, inside);
  return true;
}

bool RecoveryPacket::WriteHashedData(uint64_t position, uint64_t length, const void* data) {
  if (!packetcontext) return false;
  uint64_t written = 0;
  return datablock.WriteData(position, length, data, written);
}

bool RecoveryPacket::WriteHeader() {
  if (!packetcontext) return false;
  MD5Hash packethash;
  packetcontext->end(&packethash);
  head.header.hash = packethash;
  // Dropping the context ends the creation: later data or a second WriteHeader is refused.
  packetcontext.reset();
  uint8_t bytes[kHeadSize];
  std::memcpy(bytes, &head.header, sizeof head.header);
  // The copied header holds its length in the machine's byte order, so length and exponent are
  // stored explicitly in the file's order.
  WriteU64(bytes + kLengthOffset, head.header.length);
  WriteU32(bytes + kBodyOffset, head.exponent);
  return diskfile != nullptr && diskfile->Write(packetoffset, bytes, kHeadSize);
}

bool RecoveryPacket::Load(DiskFile* file, uint64_t offset, const PACKET_HEADER& header) {
  diskfile = file;
  packetoffset = offset;
  // A length of 68 would leave no data; 69 is the smallest accepted and gives a block of 1 byte.
  if (header.length <= kHeadSize || file == nullptr) return false;
  head.header = header;
  // With the packet's end known to fit 64 bits, the offset sums below cannot overflow.
  if (offset > UINT64_MAX - header.length) return false;
  datablock.SetLocation(file, offset + kHeadSize);
  datablock.SetLength(header.length - kHeadSize);
  uint8_t exponent[4];
  if (!file->Read(offset + kBodyOffset, exponent, sizeof exponent)) return false;
  head.exponent = ReadU32(exponent);
  return true;
}
