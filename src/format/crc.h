// CRC-32 arithmetic for the block scanner: the byte table, zero-extension of a
// register over any number of zero bytes, and the per-window-length table that
// moves the CRC-32 of a sliding window by one byte in constant time.
//
// Every 32-bit value here is a polynomial over GF(2) in bit-reflected form
// (bit 31 is the coefficient of x^0), reduced modulo the CRC-32 generator.
#pragma once

#include <cstdint>

namespace crc_detail {

// Multiplies a reflected polynomial by x: one right shift, reduced when the
// x^31 coefficient falls off the end.
constexpr uint32_t TimesX(uint32_t value, uint32_t polynomial) {
  return (value >> 1) ^ ((value & 1u) ? polynomial : 0u);
}

constexpr uint32_t Multiply(uint32_t a, uint32_t b, uint32_t polynomial) {
  uint32_t product = 0;
  uint32_t multiple = b;  // b * x^i while walking the coefficient of x^i in a
  for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if (a & bit) product ^= multiple;
    multiple = TimesX(multiple, polynomial);
  }
  return product;
}

}  // namespace crc_detail

struct crc32table {
  // constexpr so that the process-wide instance is constant-initialised and
  // ready before any other static initialiser could read it.
  constexpr explicit crc32table(uint32_t poly) : polynomial(poly), table{}, power{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = crc_detail::TimesX(value, polynomial);
      table[i] = value;
    }
    // Squaring x repeatedly gives x^(2^i); entry k wants x^(8 * 2^k) =
    // x^(2^(k+3)), so x^(2^i) lands at index i - 3, wrapping because
    // x^(2^32) = x.
    uint32_t square = 0x40000000u;  // x
    for (unsigned i = 0; i < 32; ++i) {
      power[(i + 29) % 32] = square;
      square = crc_detail::Multiply(square, square, polynomial);
    }
  }

  uint32_t polynomial;
  uint32_t table[256];  // register contribution of each byte value
  uint32_t power[32];   // power[k] = x^(8 * 2^k): the factor of 2^k zero bytes
};

// The process-wide table for the PAR 2.0 polynomial 0xEDB88320, built before
// main and read-only afterwards.
extern const crc32table ccitttable;

// The product of two reflected polynomials modulo the generator.
uint32_t CRCMultiply(uint32_t a, uint32_t b);

// A raw register (no initial value, no final complement) carried over n more
// zero bytes. For a finished CRC-32 c of data D, ~CRCUpdateBlock(~c, n) is the
// CRC-32 of D followed by n zero bytes.
uint32_t CRCUpdateBlock(uint32_t crc, uint64_t length);

// Fills the table that lets CRCSlideByte move a window of windowLength bytes.
void GenerateWindowTable(uint64_t windowLength, uint32_t (&windowTable)[256]);

// Moves the finished CRC-32 of a window one byte on: byteOut leaves at the
// front, byteIn enters at the back.
inline uint32_t CRCSlideByte(uint32_t crc, uint8_t byteIn, uint8_t byteOut,
                             const uint32_t (&windowTable)[256]) {
  const uint32_t reg = ~crc;
  return (reg >> 8) ^ ccitttable.table[(reg ^ byteIn) & 0xFF] ^ windowTable[byteOut];
}
