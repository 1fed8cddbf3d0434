/*
 * Holds the bytes of one packet: a derived class allocates the buffer and fills it itself or
 * through LoadPacket, and WritePacket sends it out. A packet built in memory needs FinishPacket
 * after its last change, because the hash covers everything from the set id to the packet's end.
 * CompareLess orders packets by reading their raw bytes.
 */
#include "format/criticalpacket.h"

#include <cstring>

#include "files/diskfile.h"
#include "hasher/md5.h"

using namespace packet_layout;

namespace {

// Rank of a packet in the write order, from the first type byte after "PAR 2.0\0".
int WriteRank(const uint8_t* packet) {
  switch (packet[kTypeOffset + 8]) {
    case 'M':
      return 0;
    case 'F':
      return 1;
    case 'I':
      return 2;
    case 'C':
      return 3;
    case 'R':
      return 4;
    default:
      return 5;
  }
}

}  // namespace

void CriticalPacket::AllocatePacket(uint64_t length, uint64_t spare) {
  packetlength = length;
  // Bytes that a derived class leaves unwritten, such as padding, go into the hash and the file as
  // zeros. The spare bytes lie past packetlength, so they reach neither.
  packetdata.assign(length + spare, 0);
}

bool CriticalPacket::LoadPacket(DiskFile& file, uint64_t offset, const PACKET_HEADER& header, uint64_t spare) {
  AllocatePacket(header.length, spare);
  std::memcpy(packetdata.data(), &header, sizeof header);
  return file.Read(offset + kBodyOffset, packetdata.data() + kBodyOffset, packetlength - kBodyOffset);
}

void CriticalPacket::FinishPacket(const MD5Hash& setid) {
  WriteHash(packetdata.data() + kSetIdOffset, setid);
  MD5Single context;
  context.update(packetdata.data() + kSetIdOffset, packetlength - kSetIdOffset);
  MD5Hash hash;
  context.end(&hash);
  WriteHash(packetdata.data() + kHashOffset, hash);
}

bool CriticalPacket::WritePacket(DiskFile& file, uint64_t offset) const {
  return file.Write(offset, packetdata.data(), packetlength);
}

bool CriticalPacket::CompareLess(const CriticalPacket* a, const CriticalPacket* b) {
  const int rankA = WriteRank(a->Data());
  const int rankB = WriteRank(b->Data());
  if (rankA != rankB) return rankA < rankB;
  switch (rankA) {
    case 1:
    case 2:
      // Both types are at least 80 bytes; anything shorter has no file id to compare.
      if (a->packetlength < kBodyOffset + 16 || b->packetlength < kBodyOffset + 16) return false;
      return HashBytesLess(a->Data() + kBodyOffset, b->Data() + kBodyOffset);
    case 4:
      if (a->packetlength < kBodyOffset + 4 || b->packetlength < kBodyOffset + 4) return false;
      return ReadU32(a->Data() + kBodyOffset) < ReadU32(b->Data() + kBodyOffset);
    default:
      // Neither packet is less, so two of the same rank here count as equivalent and their order
      // is left to the sort.
      return false;
  }
}
