// Reed-Solomon code over the 8-bit Galois field, as PAR 1.0 uses it: every
// data file is one input with base i + 1, every recovery volume one row
// with an exponent e, holding the sum over inputs of base^e * input.
#ifndef PAR2_ENGINES_REEDSOLOMON_H
#define PAR2_ENGINES_REEDSOLOMON_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "common/noise_level.h"
#include "engines/par1/galois8.h"

struct RecoveryRow {
  bool present;
  uint16_t exponent;
};

template <class G>
class ReedSolomon {
 public:
  typedef typename G::ValueType ValueType;

  ReedSolomon();
  ~ReedSolomon();
  ReedSolomon(const ReedSolomon&) = delete;
  ReedSolomon& operator=(const ReedSolomon&) = delete;

  // Takes ownership of the Count x Count product table.
  void SetProductTable(std::unique_ptr<ValueType[]> table) { producttable = std::move(table); }

  // One flag per input, true when the input is present.
  bool SetInput(const std::vector<bool>& present, std::ostream& sout, std::ostream& serr);
  bool AddRecoveryRow(bool present, uint16_t exponent);

  // Builds the equations tying the missing inputs to the present inputs and
  // the recovery data, and solves them.
  bool BuildMatrix(NoiseLevel noise, std::ostream& sout, std::ostream& serr);

  // Gauss-Jordan elimination of the first count columns of right (rows x
  // rows) to the identity, applying the same row operations to left (rows x
  // columns).
  bool SolveMatrix(NoiseLevel noise, std::ostream& sout, std::ostream& serr, uint32_t rows, uint32_t columns, G* left,
                   G* right, uint32_t count);

  // output[k] ^= factor * input[k] for k below length.
  void InternalProcess(const G& factor, size_t length, const void* input, void* output) const;

  // Coefficient with which computation input column enters output row.
  G Coefficient(uint32_t row, uint32_t column) const { return repairmatrix[size_t(row) * inputtotal + column]; }

  uint32_t InputTotal() const { return inputtotal; }
  uint32_t MissingCount() const { return missingcount; }

 private:
  void PrintMatrices(std::ostream& sout, uint32_t rows, uint32_t columns, const G* left, const G* right) const;

  uint32_t inputtotal = 0;
  uint32_t presentcount = 0;
  uint32_t missingcount = 0;
  std::vector<uint32_t> presentinputs;
  std::vector<uint32_t> missinginputs;
  std::vector<G> inputbases;

  uint32_t rowtotal = 0;
  uint32_t presentrowcount = 0;
  uint32_t missingrowcount = 0;
  std::vector<RecoveryRow> recoveryrows;

  std::vector<G> repairmatrix;
  std::unique_ptr<ValueType[]> producttable;
};

typedef ReedSolomon<Galois8> ReedSolomon8;

#endif
