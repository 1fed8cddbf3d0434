// A set of CRC-32 values that may say "maybe" for a value it does not hold
// but never "no" for one it holds: one bit per value of the CRC-32's low bits.
// The block scanner asks it at every window position before anything costlier,
// so it stays small enough for the first cache levels.
#ifndef PAR2_FORMAT_CRC32FILTER_H
#define PAR2_FORMAT_CRC32FILTER_H

#include <cstdint>
#include <vector>

class Crc32Filter {
 public:
  // About 256 bits per value expected keeps the false answers near 0.4%, each
  // of which stops a slide over damage for a lookup and a step of its own; the
  // size stays within 2^16 and 2^22 bits (8 KiB to 512 KiB).
  void Reset(uint32_t expected) {
    uint64_t size = uint64_t(1) << 16;
    while (size < uint64_t(expected) * 256 && size < (uint64_t(1) << 22)) size *= 2;
    mask = uint32_t(size - 1);
    words.assign(size / 64, 0);
  }
  void Add(uint32_t crc) {
    if (words.empty()) Reset(0);
    const uint32_t bit = crc & mask;
    words[bit >> 6] |= uint64_t(1) << (bit & 63);
  }
  // False only when crc was never added.
  bool MayHold(uint32_t crc) const {
    if (words.empty()) return false;
    const uint32_t bit = crc & mask;
    return (words[bit >> 6] >> (bit & 63)) & 1;
  }

 private:
  uint32_t mask = 0;
  std::vector<uint64_t> words;
};

#endif
