#include "format/repeatingwindows.h"

#include <cstring>

void RepeatingWindows::Reset() {
  lastknown = false;
  memoknown = false;
  runstart = runend = 0;
}

bool RepeatingWindows::Known(uint64_t offset, const uint8_t* window, uint32_t crc, MD5Hash& hash) {
  if (!memoknown || crc != memocrc || offset <= memooffset || (offset - memooffset) % period != 0) return false;
  // Every byte from a period past the remembered window to the end of this
  // one equals the byte a period before it: this window is the same bytes.
  if (!ExtendRun(offset, window) || runstart > memooffset + period) return false;
  hash = memohash;
  return true;
}

bool RepeatingWindows::ExtendRun(uint64_t offset, const uint8_t* window) {
  const uint64_t end = offset + blocksize;
  uint64_t from = runend;
  if (from < offset + period) {
    // The bytes before cannot be compared from this window: the run
    // starts again here.
    from = offset + period;
    runstart = from;
  }
  if (from >= end) return true;
  const uint8_t* const at = window + (from - offset);
  const uint64_t length = end - from;
  if (std::memcmp(at, at - period, length) == 0) {
    runend = end;
    return true;
  }
  const uint8_t* const before = at - period;
  uint64_t same = 0;
  while (at[same] == before[same]) ++same;
  runstart = runend = from + same + 1;
  return false;
}

void RepeatingWindows::Hashed(uint64_t offset, const uint8_t* window, uint32_t crc, const MD5Hash& hash) {
  if (lastknown && crc == lastcrc && offset > lastoffset && offset - lastoffset <= blocksize / 2) {
    const uint64_t candidate = offset - lastoffset;
    // Made of its first candidate bytes over and over: it repeats.
    if (std::memcmp(window + candidate, window, blocksize - candidate) == 0) {
      memoknown = true;
      memocrc = crc;
      memooffset = offset;
      period = candidate;
      memohash = hash;
      runstart = offset + candidate;
      runend = offset + blocksize;
    }
  }
  lastknown = true;
  lastcrc = crc;
  lastoffset = offset;
}
