/*
 * Builds and serves tables of logarithms and powers of x in GF(2^16), so that a matrix coefficient
 * takes one integer multiply, a fold and two reads of the power table. gfmat_init must have
 * succeeded before any lookup, since the accessors do not test for null tables.
 */
#include "gf16/gfmat_coeff.h"

#include <cstdlib>

#include "gf16/gf16_global.h"

namespace {

constexpr unsigned kInputCount = 32768;
constexpr unsigned kExpSamples = 8192;   // x^(8i)
constexpr unsigned kExpReduction = 128;  // (k * x^16) mod the polynomial
constexpr unsigned kExpWords = kExpSamples + kExpReduction;

int8_t* gfmat_input_log_delta = nullptr;
uint16_t* gf16_exp_table = nullptr;

// Folds a product modulo 65535 into 0..65535 (65535 stands for a non-zero
// multiple); exact for products below 2^32, only the low 16 bits are kept.
inline uint32_t fold65535(uint64_t product) {
  // Works because 2^16 leaves 1 modulo 65535, so the high half can be added to the low one: 65536
  // gives 1, 131070 gives 65535, and 0 stays 0.
  uint64_t s = (product & 0xFFFF) + (product >> 16);
  s += s >> 16;
  return static_cast<uint32_t>(s & 0xFFFF);
}

inline uint16_t exp_lookup(uint32_t n) {
  // The shift leaves at most 7 bits above bit 15, which index the 128 reduction entries. For n =
  // 20, x^16 = 0x100B shifted by 4 is 0x100B0; entry 1 is 0x100B, and the result is 0x10BB.
  uint32_t v = static_cast<uint32_t>(gf16_exp_table[n >> 3]) << (n & 7);
  return static_cast<uint16_t>(v ^ gf16_exp_table[kExpSamples + (v >> 16)]);
}

// 65535 is 3 * 5 * 17 * 257, so this keeps the values coprime to it; exactly 32768 lie below
// 65535, one per input.
bool isInputLog(uint32_t value) {
  return value % 3 != 0 && value % 5 != 0 && value % 17 != 0 && value % 257 != 0;
}

}  // namespace

extern "C" {

uint16_t* gf16_recip = nullptr;

bool gfmat_init() {
  if (gfmat_input_log_delta) return true;

  int8_t* delta = static_cast<int8_t*>(std::malloc(kInputCount));
  uint16_t* expTable = static_cast<uint16_t*>(std::malloc(kExpWords * sizeof(uint16_t)));
  uint16_t* recip = static_cast<uint16_t*>(std::malloc(65536 * sizeof(uint16_t)));
  if (!delta || !expTable || !recip) {
    std::free(delta);
    std::free(expTable);
    std::free(recip);
    return false;
  }

  // Walk the powers of x: the reciprocal table temporarily holds logarithms.
  uint32_t a = 1;
  unsigned inputIndex = 0;
  for (uint32_t c = 0;; ++c) {
    recip[a] = static_cast<uint16_t>(c);
    if ((c & 7) == 0) expTable[c >> 3] = static_cast<uint16_t>(a);
    uint32_t d = c + 1;
    if (isInputLog(d)) {
      // About half of all integers pass, so the logarithm stays near twice the index and the
      // difference fits a byte: input 3 has logarithm 7, stored as 1.
      delta[inputIndex] = static_cast<int8_t>(static_cast<int32_t>(d) - 2 * static_cast<int32_t>(inputIndex));
      if (++inputIndex == kInputCount) {
        // d = 65534: record the logarithm of x^65534 too.
        a = gf16_mul_x(static_cast<uint16_t>(a));
        recip[a] = 65534;
        break;
      }
    }
    a = gf16_mul_x(static_cast<uint16_t>(a));
  }

  for (uint32_t k = 0; k < kExpReduction; ++k) {
    uint32_t v = k << 10;
    // Six doublings complete the multiplication by x^16. XORing 0x22016, twice the polynomial,
    // keeps v within 17 bits.
    for (int step = 0; step < 6; ++step) v = (v > 0xFFFF) ? ((v << 1) ^ 0x22016) : (v << 1);
    if (v > 0xFFFF) v ^= 0x100B;
    expTable[kExpSamples + k] = static_cast<uint16_t>(v);
  }

  // Must precede the loop below, because exp_lookup reads the global table.
  gfmat_input_log_delta = delta;
  gf16_exp_table = expTable;
  gf16_recip = recip;

  // Logarithm l -> x^(65535 - l), the reciprocal.
  recip[1] = 0xFFFF;
  // Converts in place, as each entry depends only on its own logarithm. Element 2 has logarithm 1
  // and becomes x^65534, and their product x^65535 is 1.
  for (uint32_t e = 1; e < 65536; ++e) recip[e] = exp_lookup(recip[e] ^ 0xFFFFu);
  return true;
}

void gfmat_free() {
  std::free(gfmat_input_log_delta);
  std::free(gf16_exp_table);
  std::free(gf16_recip);
  // Nulling the delta pointer is what lets gfmat_init build again.
  gfmat_input_log_delta = nullptr;
  gf16_exp_table = nullptr;
  gf16_recip = nullptr;
}

uint16_t gf16_exp(uint32_t n) {
  return exp_lookup(n);
}

uint16_t gfmat_input_log(unsigned inputNum) {
  return static_cast<uint16_t>(2 * inputNum + gfmat_input_log_delta[inputNum]);
}

uint16_t gfmat_coeff_log(unsigned logA, unsigned logB) {
  // With both logarithms at most 65535, the product still fits 32 bits.
  return static_cast<uint16_t>(fold65535(static_cast<uint32_t>(logA * logB)));
}

uint16_t gfmat_coeff_from_log(unsigned log, unsigned exponent) {
  return exp_lookup(fold65535(static_cast<uint64_t>(log) * exponent));
}

uint16_t gfmat_coeff(unsigned inputNum, unsigned exponent) {
  return gfmat_coeff_from_log(gfmat_input_log(inputNum), exponent);
}
}
