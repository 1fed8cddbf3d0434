// CRC-32 as PAR 2.0 uses it: reflected polynomial 0xEDB88320, initial
// register 0xFFFFFFFF, final complement. Every function takes and returns
// finished values, except the window routines at the end, which work on raw
// registers for the block scanner.
//
// Every 32-bit value here is a polynomial over GF(2) in bit-reflected form
// (bit 31 is the coefficient of x^0), reduced modulo the CRC-32 generator.
#pragma once
#include <cstdint>

typedef uint32_t (*CRC32Function)(const void* data, uint64_t length);

// Four tables of 256 entries: table 0 is the byte table, table k the effect
// of a byte followed by k zero bytes.
extern const uint32_t (&crc32_slice_table)[4][256];
// Entry k is x^(8 * 2^k) modulo the polynomial: the factor for 2^k zero bytes.
extern const uint32_t (&crc_zeroPad_powers)[32];
// Shuffle controls that shift a 16-byte value by 1 to 15 bytes (row r-1).
extern const uint8_t (&crc_fold_shift_table)[15][16];

uint32_t CRC32_Calc_Slice4(const void* data, uint64_t length);
// Needs PCLMULQDQ, SSSE3 and SSE4.1. Reads no byte outside the buffer.
uint32_t CRC32_Calc_ClMul(const void* data, uint64_t length);

// The CRC-32 of the data whose CRC-32 is `crc`, followed by `count` zero
// bytes; costs one modular product per set bit of the count.
uint32_t crc_zeroPad(uint32_t crc, uint64_t count);

// One slice-by-4 step on a CRC register (not a finished value).
static inline uint32_t crc32_slice4_word(uint32_t reg, uint32_t word) {
  reg ^= word;
  return crc32_slice_table[3][reg & 0xff] ^ crc32_slice_table[2][(reg >> 8) & 0xff] ^
         crc32_slice_table[1][(reg >> 16) & 0xff] ^ crc32_slice_table[0][reg >> 24];
}

static inline uint32_t crc32_slice4_byte(uint32_t reg, uint8_t byte) {
  return (reg >> 8) ^ crc32_slice_table[0][(reg ^ byte) & 0xff];
}

// Sixteen slice-by-4 steps over a 64-byte chunk.
static inline uint32_t crc32_slice4_chunk64(uint32_t reg, const uint8_t* chunk) {
  for (int i = 0; i < 16; ++i) {
    uint32_t word;
    __builtin_memcpy(&word, chunk + 4 * i, 4);
    reg = crc32_slice4_word(reg, word);
  }
  return reg;
}

// Finishes a CRC register over a tail of any length: the finished CRC-32.
static inline uint32_t crc32_slice4_finish(uint32_t reg, const uint8_t* tail, uint64_t length) {
  for (; length >= 4; length -= 4, tail += 4) {
    uint32_t word;
    __builtin_memcpy(&word, tail, 4);
    reg = crc32_slice4_word(reg, word);
  }
  for (; length; --length, ++tail) reg = crc32_slice4_byte(reg, *tail);
  return ~reg;
}

// The block scanner's view of the tables above: the byte table and the
// zero-byte powers, power[k] = x^(8 * 2^k), the factor of 2^k zero bytes.
struct crc32table {
  uint32_t polynomial;
  const uint32_t (&table)[256];
  const uint32_t (&power)[32];
};

// The process-wide view for the PAR 2.0 polynomial 0xEDB88320, constant
// initialised, so ready before any other static initialiser could read it.
extern const crc32table ccitttable;

// Product of two reflected values modulo the polynomial.
uint32_t CRCMultiply(uint32_t a, uint32_t b);

// A raw register (no initial value, no final complement) carried over n more
// zero bytes. For a finished CRC-32 c of data D, ~CRCUpdateBlock(~c, n) is the
// CRC-32 of D followed by n zero bytes.
uint32_t CRCUpdateBlock(uint32_t crc, uint64_t length);

// Fills the table that lets CRCSlideByte move a window of windowLength bytes.
void GenerateWindowTable(uint64_t windowLength, uint32_t (&windowTable)[256]);

// Moves the finished CRC-32 of a window one byte on: byteOut leaves at the
// front, byteIn enters at the back.
static inline uint32_t CRCSlideByte(uint32_t crc, uint8_t byteIn, uint8_t byteOut, const uint32_t (&windowTable)[256]) {
  const uint32_t reg = ~crc;
  return (reg >> 8) ^ crc32_slice_table[0][(reg ^ byteIn) & 0xFF] ^ windowTable[byteOut];
}
