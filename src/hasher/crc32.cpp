// Table-driven CRC-32, the extension over runs of zero bytes and the
// block scanner's sliding-window table.
#include "hasher/crc32.h"

#include <cstring>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;

struct SliceTables {
  uint32_t t[4][256];
  constexpr SliceTables() : t{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i;
      // 0u - (r & 1) is all ones when the bit shifted out is set, so the polynomial is XORed in
      // without a branch.
      for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (kPolynomial & (0u - (r & 1)));
      t[0][i] = r;
    }
    // t[k] is t[k - 1] carried over one more zero byte, so the tables must be filled in ascending
    // k.
    for (int k = 1; k < 4; ++k)
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  }
};

// Bit 31 stands for x^0 and bit 0 for x^31, so 0x80000000 is the neutral factor; a is multiplied
// by x after each bit of b.
constexpr uint32_t multiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int bit = 31; bit >= 0; --bit) {
    if ((b >> bit) & 1) product ^= a;
    a = (a >> 1) ^ (kPolynomial & (0u - (a & 1)));
  }
  return product;
}

struct ZeroPowers {
  uint32_t p[32];
  constexpr ZeroPowers() : p{} {
    p[0] = 0x00800000;  // x^8: one zero byte
    // Squaring doubles the exponent: p[k] is x^(8 * 2^k).
    for (int k = 1; k < 32; ++k) p[k] = multiplyModP(p[k - 1], p[k - 1]);
  }
};

struct ShiftTable {
  uint8_t rows[15][16];
  constexpr ShiftTable() : rows{} {
    // Row r - 1 runs from 0x80 + r to 0x8F, then from 0 to r - 1; r = 3 gives 0x83..0x8F, 0, 1, 2.
    for (int r = 1; r <= 15; ++r) {
      for (int j = 0; j <= 15 - r; ++j) rows[r - 1][j] = static_cast<uint8_t>(0x80 + r + j);
      for (int j = 0; j < r; ++j) rows[r - 1][16 - r + j] = static_cast<uint8_t>(j);
    }
  }
};

alignas(64) constexpr SliceTables kSlice;
constexpr ZeroPowers kPowers;
alignas(16) constexpr ShiftTable kShift;
static_assert(kSlice.t[0][1] == 0x77073096, "byte table of the reflected polynomial");
static_assert(kPowers.p[2] == 0xEDB88320 && kPowers.p[31] == 0x08000000, "x^(2^32) = x modulo P");

}  // namespace

const uint32_t (&crc32_slice_table)[4][256] = kSlice.t;
const uint32_t (&crc_zeroPad_powers)[32] = kPowers.p;
const uint8_t (&crc_fold_shift_table)[15][16] = kShift.rows;
constexpr crc32table ccitttable{kPolynomial, kSlice.t[0], kPowers.p};

uint32_t CRCMultiply(uint32_t a, uint32_t b) {
  return multiplyModP(a, b);
}

uint32_t CRC32_Calc_Slice4(const void* data, uint64_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t reg = 0xFFFFFFFF;
  for (; length >= 64; length -= 64, p += 64) {
    for (int i = 0; i < 16; ++i) {
      uint32_t word;
      std::memcpy(&word, p + 4 * i, 4);
      reg = crc32_slice4_word(reg, word);
    }
  }
  for (; length >= 4; length -= 4, p += 4) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    reg = crc32_slice4_word(reg, word);
  }
  for (; length; --length, ++p) reg = crc32_slice4_byte(reg, *p);
  return ~reg;
}

// Undoes the final complement, multiplies by x^(8 * count) from the binary digits of count, and
// complements again. A count of 5 uses p[0] and p[2], x^8 * x^32 = x^40.
uint32_t crc_zeroPad(uint32_t crc, uint64_t count) {
  uint32_t reg = ~crc;
  // x^(2^32) = x modulo P, so the power index wraps after 31.
  for (unsigned k = 0; count != 0; ++k, count >>= 1) {
    if (count & 1) reg = multiplyModP(reg, kPowers.p[k % 32]);
  }
  return ~reg;
}

// The complements cancel those in crc_zeroPad, so this works on a raw register value.
uint32_t CRCUpdateBlock(uint32_t crc, uint64_t length) {
  return ~crc_zeroPad(~crc, length);
}

void GenerateWindowTable(uint64_t windowLength, uint32_t (&windowTable)[256]) {
  const uint32_t factor = CRCUpdateBlock(0x80000000u, windowLength);  // x^(8 * windowLength)
  // Difference that one extra leading byte makes to the initial register's
  // contribution: the initial register carried over w and over w + 1 bytes
  // (0x80800000 is 1 + x^8).
  const uint32_t initialDifference = multiplyModP(multiplyModP(0xFFFFFFFFu, factor), 0x80800000u);
  for (uint32_t i = 0; i < 256; ++i) {
    // The last term is the final complement: one byte step on ~crc with the incoming byte, XORed
    // with the entry of the leaving byte, gives the finished CRC of the moved window.
    windowTable[i] = multiplyModP(kSlice.t[0][i], factor) ^ initialDifference ^ 0xFFFFFFFFu;
  }
}
