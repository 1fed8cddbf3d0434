// The PAR 2.0 packet header and the magic and type constants. Every integer
// in a packet is unsigned little-endian; the byte helpers below read and
// write them from packet buffers whatever the host order.
#ifndef PAR2_FORMAT_PACKET_HEADER_H
#define PAR2_FORMAT_PACKET_HEADER_H

#include <cstdint>
#include <cstring>

#include "hasher/md5_hash.h"

static_assert(sizeof(MD5Hash) == 16, "an MD5Hash is stored as its 16 bytes");

using PACKET_MAGIC = uint8_t[8];
using PACKET_TYPE = uint8_t[16];

extern const PACKET_MAGIC packet_magic;
extern const PACKET_TYPE mainpacket_type;
extern const PACKET_TYPE filedescriptionpacket_type;
extern const PACKET_TYPE fileverificationpacket_type;
extern const PACKET_TYPE recoveryblockpacket_type;
extern const PACKET_TYPE creatorpacket_type;

// The first 64 bytes of every packet, as they lie in the file (the length is
// little-endian, which is the host order of the platforms this builds for).
struct PACKET_HEADER {
  uint8_t magic[8];
  uint64_t length;  // of the whole packet, header included
  MD5Hash hash;     // MD5 of packet bytes 32 to the end
  MD5Hash setid;
  uint8_t type[16];
};
static_assert(sizeof(PACKET_HEADER) == 64, "the packet header is 64 bytes");

namespace packet_layout {

constexpr uint64_t kHeaderSize = 64;
constexpr uint64_t kLengthOffset = 8;
constexpr uint64_t kHashOffset = 16;
constexpr uint64_t kSetIdOffset = 32;
constexpr uint64_t kTypeOffset = 48;
constexpr uint64_t kBodyOffset = 64;

inline uint32_t ReadU32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

inline uint64_t ReadU64(const uint8_t* at) {
  return uint64_t(ReadU32(at)) | uint64_t(ReadU32(at + 4)) << 32;
}

inline void WriteU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

inline void WriteU64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = uint8_t(value >> (8 * i));
}

inline MD5Hash ReadHash(const uint8_t* at) {
  MD5Hash hash;
  std::memcpy(&hash, at, sizeof hash);
  return hash;
}

inline void WriteHash(uint8_t* at, const MD5Hash& hash) {
  std::memcpy(at, &hash, sizeof hash);
}

// MD5Hash order on stored hashes: unsigned bytes compared from the last
// (index 15) down to the first.
inline bool HashBytesLess(const uint8_t* a, const uint8_t* b) {
  for (int i = 15; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// Writes magic, length and type into the first 64 bytes of a packet buffer.
inline void WriteHeaderStart(uint8_t* packet, uint64_t length, const PACKET_TYPE& type) {
  std::memcpy(packet, packet_magic, sizeof packet_magic);
  WriteU64(packet + kLengthOffset, length);
  std::memcpy(packet + kTypeOffset, type, sizeof(PACKET_TYPE));
}

}  // namespace packet_layout

// The header checks a reader applies before trusting a packet: the magic,
// a length of at least 64 that is a multiple of 4, and a packet that ends
// inside a file of filesize bytes when it starts at offset.
bool PacketHeaderFits(const PACKET_HEADER& header, uint64_t offset, uint64_t filesize);

// True when the header's packet hash is the MD5 of header bytes 32 to 63
// followed by the body (the packet bytes after the header).
bool PacketHashMatches(const PACKET_HEADER& header, const uint8_t* body, uint64_t bodylength);

#endif
