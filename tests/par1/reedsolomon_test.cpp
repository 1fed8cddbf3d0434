// The PAR 1.0 Reed-Solomon solver: missing inputs rebuilt from recovery rows
// computed bit by bit, and the solver's refusals.
#include "engines/par1/reedsolomon.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "par1/gf8_reference.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Allocates 65536 bytes, one product for each pair of 8-bit factors. Ownership goes to the caller,
// and each test moves a fresh table into its own solver.
std::unique_ptr<unsigned char[]> MakeProductTable() {
  std::unique_ptr<unsigned char[]> table(new unsigned char[256 * 256]);
  BuildGalois8ProductTable(table.get());
  return table;
}

// Recovery row e: byte k is the sum over inputs i of ((i + 1) mod 256)^e * input_i[k].
Bytes RecoveryData(const std::vector<Bytes>& inputs, unsigned int exponent) {
  // The row takes its length from the first input, so the list must not be empty and no input may
  // be shorter than the first.
  Bytes row(inputs[0].size(), 0);
  for (size_t i = 0; i < inputs.size(); i++) {
    // The mask wraps the base at a byte: index 254 has base 255, index 255 has base 0 and index
    // 256 has base 1 again. The case missing inputs 3 and 255 is solvable only if base 0 to the
    // power 0 counts as 1, since row 1 holds nothing of input 255.
    const unsigned char coefficient = gf8ref::Power((i + 1) & 0xFF, exponent);
    for (size_t k = 0; k < row.size(); k++) row[k] ^= gf8ref::Multiply(coefficient, inputs[i][k]);
  }
  return row;
}

// The missing indices must be ascending, because output r is compared with missing[r]. There must
// be at least as many exponents as missing inputs, as the test reads one exponent for each.
struct SolveCase {
  const char* what;
  unsigned int inputcount;
  std::vector<unsigned int> missing;
  std::vector<unsigned int> exponents;  // present rows, in the order added
};

class ReedSolomonSolve : public ::testing::TestWithParam<SolveCase> {};

TEST_P(ReedSolomonSolve, RebuildsMissingInputsExactly) {
  const SolveCase& c = GetParam();
  // The seed depends only on the case (4 inputs with 1 missing give 525), so a failure repeats
  // with the same data.
  std::mt19937 random(c.inputcount * 131 + c.missing.size());
  // 37 is no multiple of 4 or 8, so a multiply working in whole words would have bytes left over
  // at the end.
  const size_t length = 37;
  std::vector<Bytes> inputs(c.inputcount, Bytes(length));
  for (Bytes& input : inputs)
    for (unsigned char& byte : input) byte = static_cast<unsigned char>(random());

  std::vector<bool> present(c.inputcount, true);
  for (unsigned int index : c.missing) present[index] = false;

  ReedSolomon8 rs;
  rs.SetProductTable(MakeProductTable());
  std::ostringstream sout, serr;
  ASSERT_TRUE(rs.SetInput(present, sout, serr));
  for (unsigned int exponent : c.exponents) rs.AddRecoveryRow(true, static_cast<uint16_t>(exponent));
  ASSERT_TRUE(rs.BuildMatrix(NoiseLevel::Normal, sout, serr)) << serr.str();
  EXPECT_EQ(serr.str(), "");
  EXPECT_NE(sout.str().find("Computing Reed Solomon matrix.\n"), std::string::npos);
  EXPECT_NE(sout.str().find("Constructing: done.\n"), std::string::npos);
  EXPECT_NE(sout.str().find("Solving: done.\n"), std::string::npos);

  // Computation inputs: present inputs ascending, then the first m rows.
  std::vector<const Bytes*> computation;
  // The order must match the solver's column numbers. With inputs 0 and 3 of 5 missing, columns 0
  // to 2 are inputs 1, 2 and 4, and columns 3 and 4 are recovery rows 0 and 1.
  for (unsigned int i = 0; i < c.inputcount; i++)
    if (present[i]) computation.push_back(&inputs[i]);
  std::vector<Bytes> rows;
  rows.reserve(c.missing.size());
  for (size_t r = 0; r < c.missing.size(); r++) rows.push_back(RecoveryData(inputs, c.exponents[r]));
  // Pointers are taken only once all rows are stored; adding a row afterwards could move the
  // elements and leave these dangling.
  for (const Bytes& row : rows) computation.push_back(&row);
  ASSERT_EQ(computation.size(), c.inputcount);

  for (size_t r = 0; r < c.missing.size(); r++) {
    // InternalProcess XORs its product into the output, so the sum has to start from zero.
    Bytes output(length, 0);
    for (size_t j = 0; j < computation.size(); j++) {
      const Galois8 coefficient = rs.Coefficient(static_cast<uint32_t>(r), static_cast<uint32_t>(j));
      if (coefficient != Galois8(0)) rs.InternalProcess(coefficient, length, computation[j]->data(), output.data());
    }
    EXPECT_EQ(output, inputs[c.missing[r]]) << "missing input " << c.missing[r];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReedSolomonSolve,
                         ::testing::Values(SolveCase{"one missing, row 0 is the XOR", 4, {2}, {0}},
                                           SolveCase{"two missing, rows 0 and 1", 5, {0, 3}, {0, 1}},
                                           SolveCase{"two missing, rows 0 and 2", 5, {1, 4}, {0, 2}},
                                           SolveCase{"three missing, all rows 0 to 2", 3, {0, 1, 2}, {0, 1, 2}},
                                           // Rows 0, 5 and 6 for inputs 0, 9 and 10 reach a zero pivot in the
                                           // second column although the system is solvable.
                                           SolveCase{"zero pivot needs a row exchange", 11, {0, 9, 10}, {0, 5, 6}},
                                           SolveCase{"zero pivot, later inputs", 14, {3, 12, 13}, {0, 5, 6}},
                                           SolveCase{"input 255 has base 0", 300, {3, 255}, {0, 1}},
                                           SolveCase{"input 256 has base 1", 300, {255, 256}, {0, 2}}),
                         [](const ::testing::TestParamInfo<SolveCase>& info) {
                           // The index names the case because the descriptions contain spaces and
                           // commas, which GoogleTest does not accept in test names.
                           return "case" + std::to_string(info.index);
                         });

TEST(ReedSolomonRows, RowsToComputeFollowTheMissingInputs) {
  // One missing input rebuilt from row 0 and row 3 computed at the same time.
  std::vector<Bytes> inputs = {{1, 2, 3}, {40, 50, 60}, {7, 8, 9}};
  ReedSolomon8 rs;
  rs.SetProductTable(MakeProductTable());
  std::ostringstream sout, serr;
  rs.SetInput({true, false, true}, sout, serr);
  // False asks for this row to be computed, true marks a row that is available. The row to compute
  // is added first, yet its output still comes after the missing input.
  rs.AddRecoveryRow(false, 3);
  rs.AddRecoveryRow(true, 0);
  ASSERT_TRUE(rs.BuildMatrix(NoiseLevel::Quiet, sout, serr));
  EXPECT_EQ(sout.str(), "");
  const Bytes row0 = RecoveryData(inputs, 0);
  const std::vector<const Bytes*> computation = {&inputs[0], &inputs[2], &row0};
  // Row 0 is the plain XOR, so output 0 has coefficients 1, 1, 1. Putting that into row 3, whose
  // coefficients are 1, 8 and 15, gives output 1 the coefficients 1^8 = 9 for input 0, 15^8 = 7
  // for input 2 and 8 for row 0.
  const std::vector<Bytes> expected = {inputs[1], RecoveryData(inputs, 3)};
  for (uint32_t r = 0; r < 2; r++) {
    Bytes output(3, 0);
    for (uint32_t j = 0; j < 3; j++) rs.InternalProcess(rs.Coefficient(r, j), 3, computation[j]->data(), output.data());
    EXPECT_EQ(output, expected[r]) << "output " << r;
  }
}

struct RefusalCase {
  const char* what;
  std::vector<bool> present;
  std::vector<unsigned int> exponents;
  const char* message;
};

class ReedSolomonRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ReedSolomonRefusal, ReportsOnTheErrorStream) {
  const RefusalCase& c = GetParam();
  ReedSolomon8 rs;
  rs.SetProductTable(MakeProductTable());
  std::ostringstream sout, serr;
  rs.SetInput(c.present, sout, serr);
  for (unsigned int exponent : c.exponents) rs.AddRecoveryRow(true, static_cast<uint16_t>(exponent));
  EXPECT_FALSE(rs.BuildMatrix(NoiseLevel::Quiet, sout, serr));
  // Comparing the whole stream also fails on any extra text, including text written by SetInput.
  EXPECT_EQ(serr.str(), std::string(c.message) + "\n");
}

// The count must be at least 1, since back() needs an element. A count of 256 makes index 255 the
// missing one.
std::vector<bool> InputsWithLastMissing(size_t count) {
  std::vector<bool> present(count, true);
  present.back() = false;
  return present;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReedSolomonRefusal,
    ::testing::Values(
        RefusalCase{"fewer rows than missing inputs", {false, true, false}, {0}, "Not enough recovery blocks."},
        RefusalCase{"nothing to compute", {true, true}, {}, "No output blocks."},
        // b^255 is 1 for every base: rows 0 and 255 are the same equation.
        RefusalCase{"dependent rows", {false, true, false}, {0, 255}, "RS computation error."},
        // Input 255 has base 0, so row 1 holds nothing of it.
        RefusalCase{"input with base 0 and row 1", InputsWithLastMissing(256), {1}, "RS computation error."}));

TEST(ReedSolomonRows, DebugPrintsBothMatrices) {
  ReedSolomon8 rs;
  rs.SetProductTable(MakeProductTable());
  std::ostringstream sout, serr;
  rs.SetInput({true, false, true}, sout, serr);
  rs.AddRecoveryRow(true, 0);
  // This row is surplus with one input missing. If it were the one used, the matrix would show 01
  // 03 02 instead of all ones.
  rs.AddRecoveryRow(true, 1);
  ASSERT_TRUE(rs.BuildMatrix(NoiseLevel::Debug, sout, serr));
  // One missing input: a single row, drawn as the first row.
  const std::string before = "/ 01 01 01 \\ / 01 \\\n";
  // Solving leaves this matrix unchanged, because every coefficient of row 0 is 1 and the missing
  // input is the XOR of the other three columns.
  const std::string after = "/ 01 01 01 \\ / 01 \\\n";
  EXPECT_NE(sout.str().find(before), std::string::npos) << sout.str();
  // Both texts being equal, a first and a last match at different positions prove that the matrix
  // was printed at least twice.
  EXPECT_NE(sout.str().rfind(after), sout.str().find(before)) << sout.str();
}

TEST(ReedSolomonProcess, MultiplyAddsEveryLengthAtOddOffsets) {
  ReedSolomon8 rs;
  rs.SetProductTable(MakeProductTable());
  std::mt19937 random(7);
  for (unsigned int factor : {1u, 2u, 0x1Du, 0x8Eu, 0xFFu}) {
    // Length 0 must leave the output untouched.
    for (size_t length = 0; length <= 9; length++) {
      for (size_t offset : {1u, 3u}) {
        // The 8 spare bytes leave room around the processed range: the highest input index read is
        // length + 3. Comparing the whole output buffer later also catches writes before or after
        // the range.
        Bytes input(length + 8), output(length + 8), expected;
        for (unsigned char& byte : input) byte = static_cast<unsigned char>(random());
        for (unsigned char& byte : output) byte = static_cast<unsigned char>(random());
        expected = output;
        for (size_t k = 0; k < length; k++) expected[offset + k] ^= gf8ref::Multiply(factor, input[offset + 1 + k]);
        // The input starts one byte further on than the output, so the two never share the same
        // offset within their buffers.
        rs.InternalProcess(Galois8(static_cast<unsigned char>(factor)), length, input.data() + offset + 1,
                           output.data() + offset);
        EXPECT_EQ(output, expected) << "factor " << factor << " length " << length << " offset " << offset;
      }
    }
  }
}

}  // namespace
