// Progress lines shared by the engines: "<label>N.N%\r", written only when
// the per-mille value changes.
#ifndef PAR2_ENGINES_PROGRESS_H
#define PAR2_ENGINES_PROGRESS_H

#include <cstdint>
#include <ostream>
#include <string>

// Per-mille of part in whole, 0 for an empty whole; the product is formed in
// 128 bits so that no byte count makes it wrap.
inline uint64_t PerMille(unsigned __int128 part, unsigned __int128 whole) {
  return whole == 0 ? 0 : static_cast<uint64_t>(part * 1000 / whole);
}

// "<label>N.N%\r" for a per-mille value, flushed.
inline void WriteProgress(std::ostream& stream, const std::string& label, uint64_t permille) {
  stream << label << permille / 10 << '.' << permille % 10 << "%\r" << std::flush;
}

// The progress line of after / total, when its per-mille differs from that
// of before / total.
inline void WriteProgressLine(std::ostream& stream, const char* label, unsigned __int128 before,
                              unsigned __int128 after, unsigned __int128 total) {
  if (total == 0) return;
  const uint64_t oldpermille = PerMille(before, total);
  const uint64_t newpermille = PerMille(after, total);
  if (oldpermille != newpermille) WriteProgress(stream, label, newpermille);
}

#endif
