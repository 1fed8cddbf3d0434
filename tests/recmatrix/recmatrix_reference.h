// Test-only reference for the recovery matrix: the tests' own GF(2^16)
// (shift and XOR, never the production tables) and PAR 2.0 input logarithms,
// and a plain Gauss-Jordan inversion with row exchange.
#ifndef PAR2_TESTS_RECMATRIX_REFERENCE_H
#define PAR2_TESTS_RECMATRIX_REFERENCE_H

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "support/gf16_reference.h"

namespace recref {

// Log and antilog tables built from the shift-and-XOR product, so that the
// reference inversion runs in reasonable time.
class Field {
 public:
  Field() : logTable(65536), expTable(2 * 65535) {
    uint16_t value = 1;
    for (uint32_t i = 0; i < 65535; i++) {
      expTable[i] = expTable[i + 65535] = value;
      logTable[value] = i;
      value = gf16ref::mul(value, 2);
    }
  }
  uint16_t mul(uint16_t a, uint16_t b) const {
    if (a == 0 || b == 0) return 0;
    return expTable[logTable[a] + logTable[b]];
  }
  uint16_t inverse(uint16_t a) const { return expTable[(65535 - logTable[a]) % 65535]; }
  uint16_t power2(uint64_t exponent) const { return expTable[exponent % 65535]; }

 private:
  std::vector<uint32_t> logTable;
  std::vector<uint16_t> expTable;
};

inline const Field& field() {
  static const Field f;
  return f;
}

inline uint32_t inputLog(unsigned n) {
  static const std::vector<uint16_t> logs = gf16ref::inputLogs();
  return logs.at(n);
}

inline uint16_t coefficient(unsigned input, uint16_t exponent) {
  return field().power2(static_cast<uint64_t>(inputLog(input)) * exponent);
}

// The exponents a repair can use, chosen the way a careful user would: each
// in the order given, kept only when its row over the missing inputs is
// independent of the rows kept before it, until there is one per missing
// input. Independence is decided by a plain Gaussian elimination with row
// exchange. The system is solvable exactly when the result has one exponent
// per missing input.
inline std::vector<uint16_t> independentExponents(const std::vector<bool>& inputValid,
                                                  const std::vector<uint16_t>& exponents) {
  const Field& gf = field();
  std::vector<unsigned> missing;
  for (unsigned i = 0; i < inputValid.size(); i++)
    if (!inputValid[i]) missing.push_back(i);
  const size_t m = missing.size();
  // kept rows, each reduced: 1 in its pivot column, 0 in the pivot columns of
  // the rows kept before it
  std::vector<std::vector<uint16_t>> basis;
  std::vector<size_t> pivots;
  std::vector<uint16_t> kept;
  for (uint16_t exponent : exponents) {
    if (kept.size() == m) break;
    std::vector<uint16_t> row(m);
    for (size_t j = 0; j < m; j++) row[j] = coefficient(missing[j], exponent);
    for (size_t b = 0; b < basis.size(); b++) {
      const uint16_t factor = row[pivots[b]];
      if (factor == 0) continue;
      for (size_t j = 0; j < m; j++) row[j] ^= gf.mul(factor, basis[b][j]);
    }
    size_t pivot = 0;
    while (pivot < m && row[pivot] == 0) pivot++;
    if (pivot == m) continue;  // dependent on the rows kept
    const uint16_t scale = gf.inverse(row[pivot]);
    for (auto& w : row) w = gf.mul(w, scale);
    basis.push_back(row);
    pivots.push_back(pivot);
    kept.push_back(exponent);
  }
  return kept;
}

// The matrix the inverter must produce for the given exponents (one per
// missing input, in row order): row r for the r-th missing input, columns the
// present inputs in order, then the recovery blocks in the order given.
// Empty when those exponents cannot solve the system.
inline std::optional<std::vector<std::vector<uint16_t>>> inverse(const std::vector<bool>& inputValid,
                                                                 const std::vector<uint16_t>& exponents) {
  const Field& gf = field();
  std::vector<unsigned> present, missing;
  for (unsigned i = 0; i < inputValid.size(); i++) (inputValid[i] ? present : missing).push_back(i);
  const size_t m = missing.size();
  if (exponents.size() != m) return std::nullopt;
  const size_t width = m + m + present.size();
  // [ missing block | identity | present block ]
  std::vector<std::vector<uint16_t>> rows(m, std::vector<uint16_t>(width, 0));
  for (size_t k = 0; k < m; k++) {
    for (size_t j = 0; j < m; j++) rows[k][j] = coefficient(missing[j], exponents[k]);
    rows[k][m + k] = 1;
    for (size_t j = 0; j < present.size(); j++) rows[k][2 * m + j] = coefficient(present[j], exponents[k]);
  }
  for (size_t col = 0; col < m; col++) {
    size_t pivot = col;
    while (pivot < m && rows[pivot][col] == 0) pivot++;
    if (pivot == m) return std::nullopt;
    std::swap(rows[pivot], rows[col]);
    const uint16_t scale = gf.inverse(rows[col][col]);
    for (auto& w : rows[col]) w = gf.mul(w, scale);
    for (size_t r = 0; r < m; r++) {
      const uint16_t factor = rows[r][col];
      if (r == col || factor == 0) continue;
      for (size_t j = col; j < width; j++) rows[r][j] ^= gf.mul(factor, rows[col][j]);
    }
  }
  // rows[r] now reads: missing input r = inverse x recovery + (inverse x present) x present inputs
  std::vector<std::vector<uint16_t>> result(m, std::vector<uint16_t>(present.size() + m));
  for (size_t r = 0; r < m; r++) {
    for (size_t j = 0; j < present.size(); j++) result[r][j] = rows[r][2 * m + j];
    for (size_t k = 0; k < m; k++) result[r][present.size() + k] = rows[r][m + k];
  }
  return result;
}

}  // namespace recref

#endif
