// CRC-32 as PAR 2.0 uses it: reflected polynomial 0xEDB88320, initial
// register 0xFFFFFFFF, final complement. Every function takes and returns
// finished values.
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

// Product of two reflected values modulo the polynomial.
uint32_t crc_multiply(uint32_t a, uint32_t b);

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
