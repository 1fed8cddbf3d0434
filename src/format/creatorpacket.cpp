/*
 * Builds the creator packet and reads one back in the buffer the base class owns, with
 * FinishPacket last in Create because its hash covers the body.
 */
#include "format/creatorpacket.h"

#include <cstring>

#include "hasher/md5.h"

using namespace packet_layout;

const char CreatorPacket::kCreatorText[] = "Created by velmoran-solvane version 1.1.0.";

namespace {

constexpr uint64_t kBodyLength = 44;
constexpr uint64_t kMaxBodyLength = 100000;
constexpr uint64_t kSpare = 4;

static_assert(sizeof(CreatorPacket::kCreatorText) - 1 <= kBodyLength, "the creator text fits its body");

}  // namespace

bool CreatorPacket::Create(const MD5Hash& setid) {
  const uint64_t length = kBodyOffset + kBodyLength;
  AllocatePacket(length);
  WriteHeaderStart(Data(), length, creatorpacket_type);
  // Copies 42 characters without the terminator; the last two of the 44 body bytes keep the zeros
  // from AllocatePacket.
  std::memcpy(Data() + kBodyOffset, kCreatorText, sizeof(kCreatorText) - 1);
  FinishPacket(setid);
  return true;
}

bool CreatorPacket::Load(DiskFile& file, uint64_t offset, const PACKET_HEADER& header) {
  if (header.length <= kBodyOffset || header.length > kBodyOffset + kMaxBodyLength) return false;
  return LoadPacket(file, offset, header, kSpare);
}

std::string CreatorPacket::CreatorText() const {
  const char* text = reinterpret_cast<const char*>(Data() + kBodyOffset);
  // The limit ends the scan at the packet's end when the text fills the body without a zero byte.
  return std::string(text, strnlen(text, PacketLength() - kBodyOffset));
}
