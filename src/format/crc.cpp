#include "format/crc.h"

namespace {

// x^(8n) modulo the generator. x^(2^32 - 1) is 1, so n is reduced first and
// the 32 entries of the power table cover every remaining count.
uint32_t ZeroBytesFactor(uint64_t n) {
  n %= 0xFFFFFFFFull;
  uint32_t factor = 0x80000000u;  // 1
  for (unsigned k = 0; n != 0; ++k, n >>= 1) {
    if (n & 1u) factor = CRCMultiply(factor, ccitttable.power[k]);
  }
  return factor;
}

}  // namespace

constexpr crc32table ccitttable(0xEDB88320u);

uint32_t CRCMultiply(uint32_t a, uint32_t b) {
  return crc_detail::Multiply(a, b, ccitttable.polynomial);
}

uint32_t CRCUpdateBlock(uint32_t crc, uint64_t length) {
  return CRCMultiply(crc, ZeroBytesFactor(length));
}

void GenerateWindowTable(uint64_t windowLength, uint32_t (&windowTable)[256]) {
  const uint32_t factor = ZeroBytesFactor(windowLength);
  // Difference that one extra leading byte makes to the initial register's
  // contribution: the initial register carried over w and over w + 1 bytes
  // (0x80800000 is 1 + x^8).
  const uint32_t initialDifference = CRCMultiply(CRCMultiply(0xFFFFFFFFu, factor), 0x80800000u);
  for (uint32_t i = 0; i < 256; ++i) {
    windowTable[i] = CRCMultiply(ccitttable.table[i], factor) ^ initialDifference ^ 0xFFFFFFFFu;
  }
}
