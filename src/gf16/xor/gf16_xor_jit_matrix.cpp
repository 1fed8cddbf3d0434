// The nibble matrices of the Xor-Jit methods: for nibble value v at nibble
// position p, the bit matrix of the product by v*x^(4p), as the rows of the
// even output planes followed by those of the odd ones. A coefficient's
// matrix is the XOR of the entries of its four nibbles.
#include <cstdint>
#include <cstring>

#include "gf16/xor/gf16_xor.h"

void gf16_xor_jit_fill_rows(uint8_t* table, int polynomial) {
  const uint16_t reduction = static_cast<uint16_t>(polynomial);
  auto timesX = [reduction](uint16_t a) { return static_cast<uint16_t>((a << 1) ^ ((a & 0x8000) ? reduction : 0)); };
  for (unsigned v = 0; v < 16; ++v) {
    uint16_t element = static_cast<uint16_t>(v);
    for (unsigned p = 0; p < 4; ++p) {
      // Input plane q holds bit 15-q of the multiplicand, whose product is
      // element * x^(15-q).
      uint16_t product[16];
      uint16_t power = element;
      for (int q = 15; q >= 0; --q) {
        product[q] = power;
        power = timesX(power);
      }
      for (unsigned j = 0; j < 16; ++j) {
        uint16_t row = 0;
        for (unsigned q = 0; q < 16; ++q) row = static_cast<uint16_t>(row | (((product[q] >> (15 - j)) & 1u) << q));
        const unsigned slot = (j & 1) ? 8 + j / 2 : j / 2;
        std::memcpy(table + 128 * v + 32 * p + 2 * slot, &row, 2);
      }
      for (int n = 0; n < 4; ++n) element = timesX(element);
    }
  }
}
