// Plain GF(2^8) arithmetic with the polynomial 0x11D, multiplied bit by bit
// so that it shares nothing with the table-driven code under test.
#ifndef PAR2_TESTS_PAR1_GF8_REFERENCE_H
#define PAR2_TESTS_PAR1_GF8_REFERENCE_H

namespace gf8ref {

inline unsigned char Multiply(unsigned int a, unsigned int b) {
  unsigned int result = 0;
  while (b != 0) {
    if (b & 1) result ^= a;
    b >>= 1;
    a <<= 1;
    if (a & 0x100) a ^= 0x11D;
  }
  return static_cast<unsigned char>(result);
}

inline unsigned char Power(unsigned int a, unsigned int e) {
  unsigned char result = 1;
  while (e-- != 0) result = Multiply(result, a);
  return result;
}

}  // namespace gf8ref

#endif
