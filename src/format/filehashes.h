// The two hashes a description packet holds for a file, the MD5 of the whole
// file and that of its first 16 KiB, taken from the file's bytes given in
// order by one MD5 chain: the 16 KiB hash is the chain's state at that point.
#ifndef PAR2_FORMAT_FILEHASHES_H
#define PAR2_FORMAT_FILEHASHES_H

#include <cstdint>

#include "format/descriptionpacket.h"
#include "hasher/md5.h"

class FileHashes {
 public:
  explicit FileHashes(uint64_t filesize) : filesize(filesize) {}

  void Add(const uint8_t* data, uint64_t length) {
    const uint64_t limit = DescriptionPacket::kHash16kLength;
    if (!have16k && filesize > limit && position + length >= limit) {
      const uint64_t head = limit - position;
      context.update(data, head);
      MD5Single copy = context;
      copy.end(hash16k);
      have16k = true;
      context.update(data + head, length - head);
    } else {
      context.update(data, length);
    }
    position += length;
  }

  // For a file of 16 KiB or less both are the whole-file MD5.
  void End(MD5Hash& hashfull, MD5Hash& first16k) {
    context.end(hashfull);
    first16k = have16k ? hash16k : hashfull;
  }

 private:
  const uint64_t filesize;
  uint64_t position = 0;
  MD5Single context;
  MD5Hash hash16k;
  bool have16k = false;
};

#endif
