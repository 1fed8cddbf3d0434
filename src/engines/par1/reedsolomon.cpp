/*
 * Computes the coefficients that express lost inputs, or recovery data still to be made, through
 * the data at hand, and applies them to buffers. SetInput and AddRecoveryRow describe what is
 * present, then BuildMatrix sets up the equations and has SolveMatrix reduce them if inputs are
 * missing. The result stays in repairmatrix, whose columns are the present inputs followed by the
 * recovery rows used. InternalProcess then adds one input, times its coefficient, to one output,
 * so a caller runs it for each pair.
 */
#include "engines/par1/reedsolomon.h"
#include "common/progress.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <utility>

template <class G>
ReedSolomon<G>::ReedSolomon() = default;

template <class G>
ReedSolomon<G>::~ReedSolomon() = default;

// The position in the list decides the base of an input, index + 1, so missing files must keep
// their place in it. Recovery rows added before are not cleared.
template <class G>
bool ReedSolomon<G>::SetInput(const std::vector<bool>& present, std::ostream& sout, std::ostream& serr) {
  inputtotal = static_cast<uint32_t>(present.size());
  presentinputs.assign(inputtotal, 0);
  missinginputs.assign(inputtotal, 0);
  inputbases.assign(inputtotal, G(0));
  presentcount = 0;
  missingcount = 0;
  for (uint32_t index = 0; index < inputtotal; index++) {
    if (present[index]) {
      presentinputs[presentcount++] = index;
    } else {
      missinginputs[missingcount++] = index;
    }
    // The base is kept in the field's width: input 255 gets base 0.
    inputbases[index] = G(static_cast<ValueType>((index + 1) & G::Limit));
  }
  return true;
}

// A present row supplies an equation for a missing input; an absent one is an output to compute.
// BuildMatrix takes the rows in the order of these calls.
template <class G>
bool ReedSolomon<G>::AddRecoveryRow(bool present, uint16_t exponent) {
  recoveryrows.push_back(RecoveryRow{present, exponent});
  rowtotal++;
  if (present) {
    presentrowcount++;
  } else {
    missingrowcount++;
  }
  return true;
}

template <class G>
bool ReedSolomon<G>::BuildMatrix(NoiseLevel noise, std::ostream& sout, std::ostream& serr) {
  const uint32_t p = presentcount;
  const uint32_t m = missingcount;
  const uint32_t c = p + m;
  const uint32_t q = missingrowcount;
  const uint32_t n = m + q;

  // Each missing input is an unknown and needs an equation of its own. Present rows beyond that
  // number are not used.
  if (presentrowcount < m) {
    serr << "Not enough recovery blocks." << std::endl;
    return false;
  }
  if (n == 0) {
    serr << "No output blocks." << std::endl;
    return false;
  }
  if (Shows(noise, NoiseLevel::Normal)) sout << "Computing Reed Solomon matrix." << std::endl;

  repairmatrix.assign(size_t(n) * c, G(0));
  std::vector<G> right;
  // Without missing inputs there is nothing to solve: the powers written to the left matrix are
  // already the final coefficients.
  if (m != 0) right.assign(size_t(n) * n, G(0));
  G* left = repairmatrix.data();

  size_t rowindex = 0;
  // Rows whose recovery data is present give the equations for the missing
  // inputs, in the order the rows were added.
  for (uint32_t r = 0; r < m; r++) {
    while (!recoveryrows[rowindex].present) rowindex++;
    const unsigned int exponent = recoveryrows[rowindex++].exponent;
    if (Shows(noise, NoiseLevel::Normal)) WriteProgress(sout, "Constructing: ", PerMille(r, n));
    for (uint32_t j = 0; j < p; j++) left[size_t(r) * c + j] = inputbases[presentinputs[j]].pow(exponent);
    for (uint32_t k = 0; k < m; k++) left[size_t(r) * c + p + k] = G(k == r ? 1 : 0);
    for (uint32_t k = 0; k < m; k++) right[size_t(r) * n + k] = inputbases[missinginputs[k]].pow(exponent);
    for (uint32_t k = 0; k < q; k++) right[size_t(r) * n + m + k] = G(0);
  }
  // Rows to be computed follow.
  rowindex = 0;
  // These rows still depend on the missing inputs through their right side. SolveMatrix clears
  // those columns here too, which leaves the outputs in terms of data that is present.
  for (uint32_t s = 0; s < q; s++) {
    while (recoveryrows[rowindex].present) rowindex++;
    const unsigned int exponent = recoveryrows[rowindex++].exponent;
    if (Shows(noise, NoiseLevel::Normal)) WriteProgress(sout, "Constructing: ", PerMille(uint64_t(m) + s, n));
    const size_t row = size_t(m) + s;
    for (uint32_t j = 0; j < p; j++) left[row * c + j] = inputbases[presentinputs[j]].pow(exponent);
    for (uint32_t k = 0; k < m; k++) left[row * c + p + k] = G(0);
    if (m != 0) {
      for (uint32_t k = 0; k < m; k++) right[row * n + k] = inputbases[missinginputs[k]].pow(exponent);
      for (uint32_t k = 0; k < q; k++) right[row * n + m + k] = G(k == s ? 1 : 0);
    }
  }
  if (Shows(noise, NoiseLevel::Normal)) sout << "Constructing: done." << std::endl;

  if (m == 0) return true;
  return SolveMatrix(noise, sout, serr, n, c, left, right.data(), m);
}

// Gauss-Jordan elimination in place: each step makes the pivot 1 and clears its column in the
// other rows, above and below. At the end row r of the left matrix holds the coefficients of
// missing input r. Both matrices are changed, also when it fails.
template <class G>
bool ReedSolomon<G>::SolveMatrix(NoiseLevel noise, std::ostream& sout, std::ostream& serr, uint32_t rows,
                                 uint32_t columns, G* left, G* right, uint32_t count) {
  if (Shows(noise, NoiseLevel::Debug) && rows != 0) PrintMatrices(sout, rows, columns, left, right);

  uint64_t lastprogress = 0;
  for (uint32_t r = 0; r < count; r++) {
    if (right[size_t(r) * rows + r] == G(0)) {
      // A zero pivot does not make the system unsolvable: exchange with a
      // later equation of the missing inputs that has this column. Rows past
      // count stand for outputs to compute and keep their place.
      uint32_t swap = r + 1;
      while (swap < count && right[size_t(swap) * rows + r] == G(0)) swap++;
      if (swap == count) {
        serr << "RS computation error." << std::endl;
        return false;
      }
      // Both halves move together, so each equation stays whole. Columns stay put, so the recovery
      // data still matches its coefficients and row r still solves for unknown r.
      std::swap_ranges(left + size_t(r) * columns, left + size_t(r + 1) * columns, left + size_t(swap) * columns);
      std::swap_ranges(right + size_t(r) * rows, right + size_t(r + 1) * rows, right + size_t(swap) * rows);
    }

    const G pivot = right[size_t(r) * rows + r];
    if (pivot != G(1)) {
      for (uint32_t col = 0; col < columns; col++) left[size_t(r) * columns + col] /= pivot;
      right[size_t(r) * rows + r] = G(1);
      // Columns before r are already zero in this row, cleared by earlier steps, which is also why
      // the updates of the right side below start at r.
      for (uint32_t col = r + 1; col < rows; col++) right[size_t(r) * rows + col] /= pivot;
    }

    for (uint32_t k = 0; k < rows; k++) {
      if (Shows(noise, NoiseLevel::Normal)) {
        const uint64_t progress = PerMille(uint64_t(r) * rows + k, uint64_t(count) * rows);
        if (progress != lastprogress) {
          lastprogress = progress;
          WriteProgress(sout, "Solving: ", progress);
        }
      }
      if (k == r) continue;
      // A copy, not a reference: the update of the right side turns this very element into zero
      // while the factor is still in use.
      const G factor = right[size_t(k) * rows + r];
      if (factor == G(0)) continue;
      G* leftk = left + size_t(k) * columns;
      const G* leftr = left + size_t(r) * columns;
      G* rightk = right + size_t(k) * rows;
      const G* rightr = right + size_t(r) * rows;
      if (factor == G(1)) {
        for (uint32_t col = 0; col < columns; col++) leftk[col] += leftr[col];
        for (uint32_t col = r; col < rows; col++) rightk[col] += rightr[col];
      } else {
        for (uint32_t col = 0; col < columns; col++) leftk[col] += factor * leftr[col];
        for (uint32_t col = r; col < rows; col++) rightk[col] += factor * rightr[col];
      }
    }
  }
  if (Shows(noise, NoiseLevel::Normal)) sout << "Solving: done." << std::endl;
  if (Shows(noise, NoiseLevel::Debug)) PrintMatrices(sout, rows, columns, left, right);
  return true;
}

template <class G>
void ReedSolomon<G>::PrintMatrices(std::ostream& sout, uint32_t rows, uint32_t columns, const G* left,
                                   const G* right) const {
  sout << std::hex << std::setfill('0');
  for (uint32_t i = 0; i < rows; i++) {
    const bool first = i == 0;
    const bool last = !first && i == rows - 1;
    sout << (first ? "/" : last ? "\\" : "|");
    for (uint32_t col = 0; col < columns; col++)
      sout << ' ' << std::setw(2) << unsigned(left[size_t(i) * columns + col].Value());
    sout << (first ? " \\ /" : last ? " / \\" : " | |");
    for (uint32_t col = 0; col < rows; col++)
      sout << ' ' << std::setw(2) << unsigned(right[size_t(i) * rows + col].Value());
    sout << (first ? " \\" : last ? " /" : " |") << '\n';
  }
  // Hex and the fill character stay set on a stream, and later messages print decimal numbers to
  // the same one.
  sout << std::dec << std::setw(0) << std::setfill(' ') << std::flush;
}

// Adds factor times the input to the output by XOR, so the output must start as zeros or as the
// sum of earlier inputs. Both buffers need at least length bytes.
template <class G>
void ReedSolomon<G>::InternalProcess(const G& factor, size_t length, const void* inputbuffer,
                                     void* outputbuffer) const {
  static_assert(G::Bits == 8, "the region multiply works on bytes");
  // One row of the product table, widened so that four products combine
  // into one 32-bit word.
  uint32_t products[G::Count];
  const ValueType* row = producttable.get() + size_t(factor.Value()) * G::Count;
  for (unsigned int i = 0; i < G::Count; i++) products[i] = row[i];

  const unsigned char* input = static_cast<const unsigned char*>(inputbuffer);
  unsigned char* output = static_cast<unsigned char*>(outputbuffer);
  size_t offset = 0;
  for (; offset + 4 <= length; offset += 4) {
    uint32_t word;
    // memcpy lets the output start at any address, without an alignment rule for the caller.
    std::memcpy(&word, output + offset, 4);
    word ^= products[input[offset]] | products[input[offset + 1]] << 8 | products[input[offset + 2]] << 16 |
            products[input[offset + 3]] << 24;
    std::memcpy(output + offset, &word, 4);
  }
  // The last one to three bytes: for a length of 10 the words cover bytes 0 to 7, and 8 and 9 are
  // done here.
  for (; offset < length; offset++) output[offset] ^= static_cast<unsigned char>(products[input[offset]]);
}

// The members are defined in this source file, so a field type has to be instantiated here before
// other sources can link to it.
template class ReedSolomon<Galois8>;
