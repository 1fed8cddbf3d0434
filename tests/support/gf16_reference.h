// Test-only GF(2^16) arithmetic, written independently of the production
// tables: a shift-and-XOR multiply with the PAR 2.0 polynomial 0x1100B, and
// the PAR 2.0 input logarithms and coefficients derived from it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace gf16ref {

constexpr uint32_t kPolynomial = 0x1100B;

// a * b modulo x^16 + x^12 + x^3 + x + 1, one bit of b at a time.
inline uint16_t mul(uint16_t a, uint16_t b) {
  uint32_t product = 0;
  uint32_t shifted = a;
  for (int bit = 0; bit < 16; ++bit) {
    if (b & (1u << bit)) product ^= shifted;
    shifted <<= 1;
    if (shifted & 0x10000) shifted ^= kPolynomial;
  }
  return static_cast<uint16_t>(product);
}

// base^exponent by square-and-multiply.
inline uint16_t pow(uint16_t base, uint32_t exponent) {
  uint16_t result = 1;
  while (exponent) {
    if (exponent & 1) result = mul(result, base);
    base = mul(base, base);
    exponent >>= 1;
  }
  return result;
}

// L(n) for every input n < 32768: the positive integers coprime to 65535.
inline std::vector<uint16_t> inputLogs() {
  std::vector<uint16_t> logs;
  for (uint32_t v = 1; logs.size() < 32768; ++v)
    if (v % 3 && v % 5 && v % 17 && v % 257) logs.push_back(static_cast<uint16_t>(v));
  return logs;
}

// The PAR 2.0 coefficient of an input with log L for recovery exponent e.
inline uint16_t coefficient(uint16_t log, uint32_t exponent) {
  return pow(2, static_cast<uint32_t>((static_cast<uint64_t>(log) * exponent) % 65535));
}

// Products of every word with one coefficient, from the sixteen products
// c * x^j (shift-and-XOR) combined byte-wise: fast enough to check whole
// regions for all 65536 coefficients.
class Multiplier {
 public:
  explicit Multiplier(uint16_t coefficient) {
    uint16_t basis[16];
    for (int j = 0; j < 16; ++j) basis[j] = mul(coefficient, static_cast<uint16_t>(1u << j));
    for (unsigned v = 0; v < 256; ++v) {
      uint16_t lo = 0, hi = 0;
      for (int j = 0; j < 8; ++j)
        if (v & (1u << j)) {
          lo ^= basis[j];
          hi ^= basis[j + 8];
        }
      low[v] = lo;
      high[v] = hi;
    }
  }
  uint16_t operator()(uint16_t word) const { return low[word & 0xFF] ^ high[word >> 8]; }

 private:
  std::array<uint16_t, 256> low{}, high{};
};

}  // namespace gf16ref
