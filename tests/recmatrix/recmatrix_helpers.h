/*
 * Makes repair problems for matrix tests from the caller's random generator, so a fixed seed
 * repeats the same sequence, and copies a computed matrix into plain rows that can be compared
 * directly.
 */
#ifndef PAR2_TESTS_RECMATRIX_HELPERS_H
#define PAR2_TESTS_RECMATRIX_HELPERS_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "gf16/gfmat_coeff.h"
#include "gf16/recmatrix/gfmat_inv.h"
#include "recmatrix_reference.h"

namespace rectest {

using Matrix = std::vector<std::vector<uint16_t>>;

struct Problem {
  std::vector<bool> inputValid;
  unsigned validCount = 0;
  std::vector<uint16_t> recovery;
};

// Goes through wordIndex for each word, so callers need not know the matrix's memory layout;
// numInputs sets the columns read.
inline Matrix readMatrix(const Galois16RecMatrix& m, unsigned numInputs) {
  Matrix rows(m.numRec, std::vector<uint16_t>(numInputs));
  for (unsigned r = 0; r < m.numRec; r++)
    for (unsigned c = 0; c < numInputs; c++) rows[r][c] = m.mat[m.wordIndex(r, c)];
  return rows;
}

// `missing` of `inputs` inputs chosen at random, and `exponents` distinct
// exponents below `exponentLimit`.
inline Problem randomProblem(std::mt19937& rng, unsigned inputs, unsigned missing, unsigned exponents,
                             unsigned exponentLimit = 65535) {
  Problem p;
  std::vector<unsigned> order(inputs);
  for (unsigned i = 0; i < inputs; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  p.inputValid.assign(inputs, true);
  // The shuffled order makes these indices distinct, so exactly `missing` inputs are cleared;
  // `missing` must not exceed `inputs`.
  for (unsigned i = 0; i < missing; i++) p.inputValid[order[i]] = false;
  p.validCount = inputs - missing;
  std::vector<uint16_t> pool;
  std::uniform_int_distribution<unsigned> pick(0, exponentLimit - 1);
  // Duplicates are redrawn, so this ends only if `exponents` is at most `exponentLimit`.
  while (p.recovery.size() < exponents) {
    const uint16_t e = static_cast<uint16_t>(pick(rng));
    if (std::find(p.recovery.begin(), p.recovery.end(), e) == p.recovery.end()) p.recovery.push_back(e);
  }
  return p;
}

inline Problem consecutiveProblem(std::mt19937& rng, unsigned inputs, unsigned missing, uint16_t firstExponent) {
  // Zero exponents leaves recovery empty for the consecutive run, one per missing input: first 5,
  // missing 3 gives 5, 6, 7.
  Problem p = randomProblem(rng, inputs, missing, 0);
  for (unsigned k = 0; k < missing; k++) p.recovery.push_back(static_cast<uint16_t>(firstExponent + k));
  return p;
}

inline bool gfTablesReady() {
  static const bool ready = gfmat_init();
  return ready;
}

}  // namespace rectest

#endif
