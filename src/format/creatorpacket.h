// The creator packet: the text naming the program that created the set.
#ifndef PAR2_FORMAT_CREATORPACKET_H
#define PAR2_FORMAT_CREATORPACKET_H

#include <cstdint>
#include <string>

#include "format/criticalpacket.h"

class CreatorPacket : public CriticalPacket {
 public:
  // The text this program writes into every set it creates.
  static const char kCreatorText[];

  // Builds the complete 108-byte packet, packet hash included.
  bool Create(const MD5Hash& setid);
  // True when the packet length is 65 to 100064.
  bool Load(DiskFile& file, uint64_t offset, const PACKET_HEADER& header);

  // The creator text, up to its first zero byte.
  std::string CreatorText() const;
};

#endif
