/*
 * Holds the byte patterns that identify packets and the two checks a reader makes on one.
 * PacketHeaderFits needs only the header and the file size, while PacketHashMatches needs the
 * whole body in memory.
 */
#include "format/packet_header.h"

#include "hasher/md5.h"

const PACKET_MAGIC packet_magic = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
const PACKET_TYPE mainpacket_type = {'P', 'A', 'R', ' ', '2',  '.',  '0',  '\0',
                                     'M', 'a', 'i', 'n', '\0', '\0', '\0', '\0'};
const PACKET_TYPE filedescriptionpacket_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                                'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};
const PACKET_TYPE fileverificationpacket_type = {'P', 'A', 'R', ' ', '2',  '.',  '0',  '\0',
                                                 'I', 'F', 'S', 'C', '\0', '\0', '\0', '\0'};
const PACKET_TYPE recoveryblockpacket_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                              'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'};
const PACKET_TYPE creatorpacket_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                        'C', 'r', 'e', 'a', 't', 'o', 'r', '\0'};

bool PacketHeaderFits(const PACKET_HEADER& header, uint64_t offset, uint64_t filesize) {
  if (std::memcmp(header.magic, packet_magic, sizeof packet_magic) != 0) return false;
  if (header.length < packet_layout::kHeaderSize || header.length % 4 != 0) return false;
  // Comparing with the bytes left avoids overflow in offset + length: at offset 100 of a 164-byte
  // file, length 64 fits and 68 does not.
  return offset <= filesize && header.length <= filesize - offset;
}

bool PacketHashMatches(const PACKET_HEADER& header, const uint8_t* body, uint64_t bodylength) {
  MD5Single context;
  // These 32 bytes are setid and type, which lie side by side; the hash field comes before them,
  // so it never covers itself.
  context.update(&header.setid, packet_layout::kHeaderSize - packet_layout::kSetIdOffset);
  context.update(body, bodylength);
  MD5Hash hash;
  context.end(hash);
  return hash == header.hash;
}
