// RepeatingWindows remembers the MD5 of a window of the block scanner that
// repeats with a period of at most half a block: over data made of one short
// pattern ("abab...", a 4-byte fill) every window a period on is the same
// bytes, and a slide over a long run of the pattern, one byte at a time,
// needs its MD5 once instead of at every repetition whose CRC-32 matches a
// block. It checks each byte of such a run once: that a window repeats is
// known from the bytes, never taken from a CRC-32.
#ifndef PAR2_FORMAT_REPEATINGWINDOWS_H
#define PAR2_FORMAT_REPEATINGWINDOWS_H

#include <cstdint>

#include "hasher/md5_hash.h"

class RepeatingWindows {
 public:
  explicit RepeatingWindows(uint64_t blocksize) : blocksize(blocksize) {}

  // Forgets every window: the next offset may be any.
  void Reset();
  // Whether the window at offset (window: its blocksize bytes), whose CRC-32
  // is crc, is the same bytes as a window hashed before: hash is then its
  // MD5. Offsets given here and to Hashed only grow between two Resets.
  bool Known(uint64_t offset, const uint8_t* window, uint32_t crc, MD5Hash& hash);
  // The MD5 of the window at offset was computed.
  void Hashed(uint64_t offset, const uint8_t* window, uint32_t crc, const MD5Hash& hash);

 private:
  // Extends the stretch where each byte equals the one period before it up
  // to the end of the window at offset; false at the first byte that does not.
  bool ExtendRun(uint64_t offset, const uint8_t* window);

  uint64_t blocksize;
  // The window hashed last: a window of its CRC-32 a few bytes on hints at a
  // period.
  bool lastknown = false;
  uint32_t lastcrc = 0;
  uint64_t lastoffset = 0;
  // A window made of a period that repeats, and its MD5.
  bool memoknown = false;
  uint32_t memocrc = 0;
  uint64_t memooffset = 0;
  uint64_t period = 0;
  MD5Hash memohash;
  // Each byte at a file offset in [runstart, runend) equals the one period
  // before it.
  uint64_t runstart = 0;
  uint64_t runend = 0;
};

#endif
