/*
 * Reads and writes the packet's fields directly in its byte buffer, so Create or a successful Load
 * must come first: either one supplies both the buffer and the block count that bounds access to
 * the entries.
 */
#include "format/verificationpacket.h"

using namespace packet_layout;

namespace {

constexpr uint64_t kFileIdOffset = 64;
constexpr uint64_t kEntriesOffset = 80;

}  // namespace

bool VerificationPacket::Create(uint32_t newblockcount) {
  blockcount = newblockcount;
  const uint64_t length = kEntriesOffset + kEntrySize * uint64_t(blockcount);
  AllocatePacket(length);
  WriteHeaderStart(Data(), length, fileverificationpacket_type);
  return true;
}

void VerificationPacket::FileId(const MD5Hash& fileid) {
  WriteHash(Data() + kFileIdOffset, fileid);
}

MD5Hash VerificationPacket::FileId() const {
  return ReadHash(Data() + kFileIdOffset);
}

bool VerificationPacket::SetBlockHashAndCRC(uint32_t index, const MD5Hash& hash, uint32_t crc) {
  if (index >= blockcount) return false;
  uint8_t* entry = Data() + kEntriesOffset + kEntrySize * uint64_t(index);
  WriteHash(entry, hash);
  WriteU32(entry + 16, crc);
  return true;
}

bool VerificationPacket::GetBlockHashAndCRC(uint32_t index, MD5Hash& hash, uint32_t& crc) const {
  if (index >= blockcount) return false;
  const uint8_t* entry = Data() + kEntriesOffset + kEntrySize * uint64_t(index);
  hash = ReadHash(entry);
  crc = ReadU32(entry + 16);
  return true;
}

bool VerificationPacket::Load(DiskFile& file, uint64_t offset, const PACKET_HEADER& header) {
  const uint64_t length = header.length;
  // Testing for 80 or less first keeps the unsigned subtraction from wrapping and demands at least
  // one entry; the upper limit is checked before LoadPacket is asked for that many bytes.
  if (length <= kEntriesOffset || (length - kEntriesOffset) % kEntrySize != 0 ||
      length > kEntriesOffset + kEntrySize * uint64_t(kMaxBlocks)) {
    return false;
  }
  if (!LoadPacket(file, offset, header, 0)) return false;
  // Changed only once the packet has loaded; a length of 120 gives (120 - 80) / 20 = 2 blocks.
  blockcount = static_cast<uint32_t>((length - kEntriesOffset) / kEntrySize);
  return true;
}
