/*
 * Builds, loads and reads the packet that describes one source file, with every field kept at a
 * fixed offset in the base class's buffer. When building, Create comes first because the hash
 * setters write into the buffer it allocates; ComputeFileId follows Hash16k, and FinishPacket
 * comes last since it hashes the finished body. The getters decode from the same bytes, so they
 * serve built and loaded packets alike.
 */
#include "format/descriptionpacket.h"

#include <cstring>

#include "files/filename_translation.h"
#include "hasher/md5.h"

using namespace packet_layout;

namespace {

constexpr uint64_t kFileIdOffset = 64;
constexpr uint64_t kHashFullOffset = 80;
constexpr uint64_t kHash16kOffset = 96;
constexpr uint64_t kLengthFieldOffset = 112;
constexpr uint64_t kNameOffset = 120;
constexpr uint64_t kMaxNameBytes = 100000;
// The buffer holds this many zero bytes past the packet, so that the name
// always ends with a zero byte in memory.
constexpr uint64_t kSpare = 4;

}  // namespace

bool DescriptionPacket::Create(const std::string& storedname, uint64_t filelength) {
  // Rounds the name up to a multiple of 4: 5 bytes take 8, and 8 stay 8. A name that fills its
  // field exactly has no zero byte inside the packet.
  const uint64_t paddedname = (uint64_t(storedname.size()) + 3) & ~uint64_t(3);
  const uint64_t length = kNameOffset + paddedname;
  AllocatePacket(length, kSpare);
  uint8_t* packet = Data();
  WriteHeaderStart(packet, length, filedescriptionpacket_type);
  WriteU64(packet + kLengthFieldOffset, filelength);
  std::memcpy(packet + kNameOffset, storedname.data(), storedname.size());
  return true;
}

void DescriptionPacket::Hash16k(const MD5Hash& hash) {
  WriteHash(Data() + kHash16kOffset, hash);
}

void DescriptionPacket::HashFull(const MD5Hash& hash) {
  WriteHash(Data() + kHashFullOffset, hash);
}

void DescriptionPacket::ComputeFileId() {
  const uint64_t namelength = FileName().size();
  MD5Single context;
  // Hashes 24 bytes of 16 KiB hash and file length, then the name without its padding, so a 5-byte
  // name gives 29 bytes. The full hash at offset 80 lies outside this range and may be set later.
  context.update(Data() + kHash16kOffset, kNameOffset - kHash16kOffset + namelength);
  MD5Hash fileid;
  context.end(&fileid);
  WriteHash(Data() + kFileIdOffset, fileid);
}

bool DescriptionPacket::Load(DiskFile& file, uint64_t offset, const PACKET_HEADER& header) {
  if (header.length <= kNameOffset || header.length > kNameOffset + kMaxNameBytes) return false;
  if (!LoadPacket(file, offset, header, kSpare)) return false;
  // The 16 KiB hash of a file this short, exactly 16384 bytes included, already covers the whole
  // file, so differing hashes mean a contradictory packet.
  if (FileSize() <= kHash16kLength && !(HashFull() == Hash16k())) return false;
  return true;
}

MD5Hash DescriptionPacket::FileId() const {
  return ReadHash(Data() + kFileIdOffset);
}
MD5Hash DescriptionPacket::HashFull() const {
  return ReadHash(Data() + kHashFullOffset);
}
MD5Hash DescriptionPacket::Hash16k() const {
  return ReadHash(Data() + kHash16kOffset);
}
uint64_t DescriptionPacket::FileSize() const {
  return ReadU64(Data() + kLengthFieldOffset);
}

std::string DescriptionPacket::FileName() const {
  // Without this check the unsigned subtraction below would wrap for a packet that has no name
  // field or was never allocated.
  if (PacketLength() <= kNameOffset) return std::string();
  const char* name = reinterpret_cast<const char*>(Data() + kNameOffset);
  return std::string(name, strnlen(name, PacketLength() - kNameOffset));
}

std::string DescriptionPacket::UrlEncodeChar(char c) {
  // The leading :: selects the free function; without it the member would call itself without end.
  return ::UrlEncodeChar(c);
}

std::string DescriptionPacket::TranslateFilenameFromLocalToPar2(std::ostream& sout, std::ostream& serr,
                                                                NoiseLevel noiselevel, const std::string& localname) {
  return ::TranslateFilenameFromLocalToPar2(sout, serr, noiselevel, localname);
}

std::string DescriptionPacket::TranslateFilenameFromPar2ToLocal(std::ostream& sout, std::ostream& serr,
                                                                NoiseLevel noiselevel, const std::string& storedname,
                                                                BackslashReading backslashes) {
  return ::TranslateFilenameFromPar2ToLocal(sout, serr, noiselevel, storedname, backslashes);
}
