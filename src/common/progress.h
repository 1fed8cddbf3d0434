// Progress lines: "<label>N.N%\r", flushed, written only when the per-mille
// value changes. Every count is multiplied in 128 bits, so that no byte
// count makes the value wrap.
#ifndef PAR2_COMMON_PROGRESS_H
#define PAR2_COMMON_PROGRESS_H

#include <cstdint>
#include <ostream>
#include <string>

// Per-mille of part in whole, 0 for an empty whole.
inline uint64_t PerMille(unsigned __int128 part, unsigned __int128 whole) {
  return whole == 0 ? 0 : static_cast<uint64_t>(part * 1000 / whole);
}

// Whether after / total shows another per-mille than before / total; never
// for an empty total.
inline bool PerMilleChanged(unsigned __int128 before, unsigned __int128 after, unsigned __int128 total) {
  return total != 0 && PerMille(before, total) != PerMille(after, total);
}

// "<label>N.N%\r" for a per-mille value, flushed.
inline void WriteProgress(std::ostream& stream, const std::string& label, uint64_t permille) {
  stream << label << permille / 10 << '.' << permille % 10 << "%\r" << std::flush;
}

// The progress line of after / total, when its per-mille differs from that
// of before / total; true when it was written.
inline bool WriteProgressLine(std::ostream& stream, const char* label, unsigned __int128 before,
                              unsigned __int128 after, unsigned __int128 total) {
  if (!PerMilleChanged(before, after, total)) return false;
  WriteProgress(stream, label, PerMille(after, total));
  return true;
}

#endif
