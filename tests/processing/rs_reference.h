// Test-only Reed-Solomon reference over GF(2^16), on the shared reference
// field arithmetic (never the production tables): recovery data as the sum
// over inputs of coefficient x block.
#ifndef PAR2_TESTS_PROCESSING_RS_REFERENCE_H
#define PAR2_TESTS_PROCESSING_RS_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/gf16_reference.h"

namespace rsref {

// The PAR 2.0 coefficient of input inputNum for a recovery exponent.
inline uint16_t coefficient(uint32_t inputNum, uint16_t exponent) {
  static const std::vector<uint16_t> logs = gf16ref::inputLogs();
  return gf16ref::coefficient(logs.at(inputNum), exponent);
}

// dst ^= c x src over len bytes of little-endian words (len even).
inline void mulAdd(uint8_t* dst, const uint8_t* src, size_t len, uint16_t c) {
  if (c == 0) return;
  gf16ref::Multiplier m(c);
  for (size_t i = 0; i + 1 < len; i += 2) {
    uint16_t p = m(static_cast<uint16_t>(src[i] | (src[i + 1] << 8)));
    dst[i] ^= static_cast<uint8_t>(p);
    dst[i + 1] ^= static_cast<uint8_t>(p >> 8);
  }
}

// outputs[j] = sum over i of coefficients[j][i] x inputs[i]; every input
// holds at least len bytes.
inline std::vector<std::vector<uint8_t>> recover(const std::vector<std::vector<uint8_t>>& inputs,
                                                 const std::vector<std::vector<uint16_t>>& coefficients, size_t len) {
  std::vector<std::vector<uint8_t>> outputs(coefficients.size(), std::vector<uint8_t>(len, 0));
  for (size_t j = 0; j < coefficients.size(); j++)
    for (size_t i = 0; i < inputs.size(); i++) mulAdd(outputs[j].data(), inputs[i].data(), len, coefficients[j][i]);
  return outputs;
}

}  // namespace rsref

#endif
