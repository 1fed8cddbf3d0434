// The affine matrix table shared by every affine method. It is built once
// per method set-up, so a plain scalar construction serves both builders;
// they differ only in the alignment their kernels load with.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gf16/affine/gf16_affine.h"

namespace {

constexpr size_t kTableBytes = 2048;

uint16_t timesX(uint16_t value, uint16_t poly) {
  return static_cast<uint16_t>((value << 1) ^ ((value & 0x8000) ? poly : 0));
}

// The four 8x8 blocks of the multiplication by m, in the operand form of
// GF2P8AFFINEQB: byte 7 - i of a matrix is the row that gives result bit i.
void storeMatrices(uint8_t* slot, uint16_t m, uint16_t poly) {
  std::memset(slot, 0, 32);
  uint16_t column = m;  // m * x^j: column j of the 16x16 bit matrix
  for (int j = 0; j < 16; ++j, column = timesX(column, poly)) {
    for (int i = 0; i < 16; ++i) {
      if (!((column >> i) & 1)) continue;
      // LL: low to low, HH: high to high, LH: low to high, HL: high to low.
      const int matrix = (i < 8) == (j < 8) ? (i < 8 ? 0 : 1) : (j < 8 ? 2 : 3);
      slot[8 * matrix + 7 - (i & 7)] |= static_cast<uint8_t>(1u << (j & 7));
    }
  }
}

void* buildTable(size_t alignment, int polynomial) {
  void* table = nullptr;
  if (posix_memalign(&table, alignment, kTableBytes) != 0) return nullptr;
  const uint16_t poly = static_cast<uint16_t>(polynomial & 0xFFFF);
  uint8_t* bytes = static_cast<uint8_t*>(table);
  for (uint16_t v = 0; v < 16; ++v) {
    uint16_t m = v;
    for (int p = 0; p < 4; ++p) {
      storeMatrices(bytes + 128 * v + 32 * p, m, poly);
      for (int s = 0; s < 4; ++s) m = timesX(m, poly);
    }
  }
  return table;
}

}  // namespace

extern "C" {

void* gf16_affine_init_gfni(int polynomial) {
  return buildTable(16, polynomial);
}

void* gf16_affine_init_avx2(int polynomial) {
  return buildTable(32, polynomial);
}
}
