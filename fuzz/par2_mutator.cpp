/*
 * Turns one fuzz input into another by working on a list of whole packets held as strings.
 * MutateRecoverySet passes the list to either MutateOrder or MutatePacket and then to
 * RepairHashes, which must come last because it digests the final bytes. The list is never empty
 * once SplitPackets has succeeded, and the helpers rely on this when they take a random number
 * modulo its size. Input that cannot be split, or a result that outgrows the buffer, goes to
 * libFuzzer's own mutator instead.
 */
#include "par2_mutator.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "format/packet_header.h"
#include "fuzz_mutation.h"
#include "hasher/md5.h"

namespace {

constexpr size_t kHeader = packet_layout::kHeaderSize;
constexpr size_t kLengthField = packet_layout::kLengthOffset;
constexpr size_t kHashField = packet_layout::kHashOffset;
constexpr size_t kSetIdField = packet_layout::kSetIdOffset;
constexpr size_t kTypeField = packet_layout::kTypeOffset;
// Where a description packet's body keeps the file name.
constexpr size_t kDescriptionNameOffset = kHeader + 56;

// MutatePacket draws from this table with a fixed modulus of 5, so the two must change together.
const uint8_t* const kTypes[] = {mainpacket_type, filedescriptionpacket_type, fileverificationpacket_type,
                                 recoveryblockpacket_type, creatorpacket_type};

// Names that must never lead the tool outside its data folder.
const char* const kHostileNames[] = {"../outside.dat",
                                     "../../outside.dat",
                                     "/tmp/outside.dat",
                                     "..\\outside.dat",
                                     "sub/../../outside.dat",
                                     "../work/outside.dat",
                                     "sub/dir/file.dat",
                                     "alpha.dat",
                                     "beta.dat",
                                     ".",
                                     "..",
                                     "",
                                     "a\\b\\c.dat",
                                     "gamma.dat/",
                                     "C:\\outside.dat",
                                     "gamma.dat\0x"};

bool IsType(const std::string& packet, const uint8_t* type) {
  return packet.size() >= kHeader && std::memcmp(packet.data() + kTypeField, type, 16) == 0;
}

// Cuts the input into packets laid end to end; false when it is not such a
// sequence (damaged input that the raw mutation then handles).
bool SplitPackets(const uint8_t* data, size_t size, std::vector<std::string>& packets) {
  // offset cannot pass size, because each length is checked against the bytes that remain; the
  // subtractions below therefore do not wrap.
  size_t offset = 0;
  while (offset < size) {
    if (size - offset < kHeader || std::memcmp(data + offset, packet_magic, 8) != 0) return false;
    const uint64_t length = packet_layout::ReadU64(data + offset + kLengthField);
    // Asking for at least one header makes each round advance, so a zero length cannot loop for
    // ever. On failure the packets cut so far stay in the list, and the caller must not use them.
    if (length < kHeader || length % 4 != 0 || length > size - offset) return false;
    packets.emplace_back(reinterpret_cast<const char*>(data + offset), length);
    offset += length;
  }
  return !packets.empty();
}

void Digest(const char* bytes, size_t length, char* digest) {
  MD5Single md5;
  md5.update(bytes, length);
  md5.end(digest);
}

// Restores the shape that SplitPackets asks for: a full header and a size divisible by 4. For
// example, 121 bytes become (121 + 3) / 4 * 4 = 124.
void PadToFour(std::string& packet) {
  if (packet.size() < kHeader) packet.resize(kHeader);
  packet.resize((packet.size() + 3) / 4 * 4, '\0');
}

// Leaves the hash of the changed packet stale for RepairHashes. The file name case and the padding
// do not look at room; the final size check in MutateRecoverySet covers them.
void MutatePacket(std::vector<std::string>& packets, size_t room, std::mt19937& random) {
  std::string& packet = packets[random() % packets.size()];
  switch (random() % 6) {
    case 0: {  // body bytes, by libFuzzer's mutators
      std::string body = packet.substr(kHeader);
      MutateBytes(body, std::min<size_t>(room, 4096));
      packet.resize(kHeader);
      packet += body;
      break;
    }
    case 1: {  // one aligned integer of the body
      if (packet.size() <= kHeader) break;
      const size_t width = random() % 2 ? 8 : 4;
      const size_t slots = (packet.size() - kHeader) / 4;
      if (slots == 0) break;
      PutLittleEndian(packet, kHeader + 4 * (random() % slots), InterestingValue(random), width);
      break;
    }
    case 2: {  // shorter or longer body
      const size_t body = packet.size() - kHeader;
      if (random() % 2 && body > 0) {
        // The remainder is below body, so at least one byte goes and the whole body may.
        packet.resize(kHeader + random() % body);
      } else {
        packet.append(std::min<size_t>(room, 4 * (1 + random() % 256)), '\0');
      }
      break;
    }
    case 3:  // another packet type
      std::memcpy(&packet[kTypeField], kTypes[random() % 5], 16);
      break;
    case 4: {  // a hostile file name, in a description packet when there is one
      std::string* target = &packet;
      for (std::string& candidate : packets) {
        // Each description packet is taken with a chance of one half, so later ones are reached
        // too. If none is taken, the packet drawn at the top gets the name, whatever its type.
        if (IsType(candidate, filedescriptionpacket_type) && random() % 2 == 0) {
          target = &candidate;
          break;
        }
      }
      const size_t count = sizeof kHostileNames / sizeof kHostileNames[0];
      const size_t pick = random() % count;
      // The last name holds a zero byte on purpose.
      const std::string name = pick == count - 1 ? std::string("gamma.dat\0x", 11) : kHostileNames[pick];
      // Drops the old name, or fills a shorter packet with zero bytes, so that the new name starts
      // at its fixed offset.
      target->resize(kDescriptionNameOffset);
      *target += name;
      PadToFour(*target);
      return;
    }
    default: {  // the header's length field, left wrong on purpose
      PutLittleEndian(packet, kLengthField, InterestingValue(random), 8);
      return;
    }
  }
  PadToFour(packet);
}

void MutateOrder(std::vector<std::string>& packets, size_t room, std::mt19937& random) {
  const size_t pick = random() % packets.size();
  switch (random() % 3) {
    case 0:
      if (packets[pick].size() <= room)
        packets.insert(packets.begin() + random() % (packets.size() + 1), packets[pick]);
      break;
    case 1:
      // The last packet is never removed, since RepairHashes divides by the packet count.
      if (packets.size() > 1) packets.erase(packets.begin() + pick);
      break;
    default:
      std::swap(packets[pick], packets[random() % packets.size()]);
      break;
  }
}

// Gives every packet its own MD5 again, and the set id of the first main
// packet (the MD5 of its body); sometimes one packet keeps a wrong hash or a
// foreign set id.
void RepairHashes(std::vector<std::string>& packets, std::mt19937& random) {
  // Stays all zero when the list holds no main packet.
  char setid[16] = {};
  for (const std::string& packet : packets) {
    if (IsType(packet, mainpacket_type)) {
      Digest(packet.data() + kHeader, packet.size() - kHeader, setid);
      break;
    }
  }
  // An index equal to packets.size() matches no packet, so seven times out of eight nothing is
  // spoilt.
  const size_t spoilt = random() % 8 == 0 ? random() % packets.size() : packets.size();
  for (size_t i = 0; i < packets.size(); ++i) {
    std::string& packet = packets[i];
    bool lengthIsTrue =
        packet_layout::ReadU64(reinterpret_cast<const uint8_t*>(packet.data()) + kLengthField) == packet.size();
    if (i == spoilt && random() % 2) {
      packet[kSetIdField] = static_cast<char>(packet[kSetIdField] ^ 1);
    } else {
      std::memcpy(&packet[kSetIdField], setid, 16);
    }
    // A true length is written again unchanged. A false one, left by a resize or by the length
    // case, is corrected three times out of four, so that some reach the reader.
    if (lengthIsTrue || random() % 4 != 0) PutLittleEndian(packet, kLengthField, packet.size(), 8);
    // The digest runs from the set id to the end of the packet, so it has to follow the write of
    // the set id.
    if (i != spoilt) Digest(packet.data() + kSetIdField, packet.size() - kSetIdField, &packet[kHashField]);
  }
}

}  // namespace

size_t MutateRecoverySet(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937 random(seed);
  std::vector<std::string> packets;
  if (random() % 16 == 0 || !SplitPackets(data, size, packets)) return LLVMFuzzerMutate(data, size, maxSize);

  const size_t room = maxSize > size ? maxSize - size : 0;
  if (random() % 4 == 0) {
    MutateOrder(packets, room, random);
  } else {
    MutatePacket(packets, room, random);
  }
  RepairHashes(packets, random);

  std::string out;
  for (const std::string& packet : packets) out += packet;
  // data has not been written yet, so the fallback still mutates the original input.
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}
