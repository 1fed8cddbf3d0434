// "Xor (SSE2)": multiplication in the bit-plane layout without generated
// code. For a coefficient, each output plane's list of input planes is
// derived once per call; every block is then a fixed run of 16-byte XORs,
// entered per output plane at the point that leaves exactly the listed ones.
#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gf16/xor/gf16_xor_sse2.h"

namespace {

// Byte offsets (16q) of the input planes q that feed each output plane, in
// ascending q, and how many there are.
struct SourceLists {
  uint8_t count[16];
  uint8_t offsets[16][16];
};

void buildLists(const void* scratch, uint16_t coef, SourceLists& lists) {
  const uint8_t* table = static_cast<const uint8_t*>(scratch);
  for(unsigned j = 0; j < 16; ++j) {
    unsigned row = 0;
    for(unsigned p = 0; p < 4; ++p) {
      uint16_t part;
      std::memcpy(&part, table + 128 * ((coef >> (4 * p)) & 15) + 32 * p + 2 * j, 2);
      row ^= part;
    }
    unsigned n = 0;
    for(unsigned q = 0; q < 16; ++q)
      if(row & (1u << q)) lists.offsets[j][n++] = static_cast<uint8_t>(16 * q);
    lists.count[j] = static_cast<uint8_t>(n);
  }
}

inline __m128i plane(const uint8_t* block, uint8_t offset) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(block + offset));
}

// acc XOR the listed planes from index `first` to count - 1: a jump into an
// unrolled chain, so the per-block work has no loop over the list.
inline __m128i xorListed(__m128i acc, const uint8_t* block, const uint8_t* offsets, unsigned first, unsigned count) {
  switch(count - first) {
#define PAR2_XOR_STEP(n)                                    \
  case n:                                                   \
    acc = _mm_xor_si128(acc, plane(block, offsets[count - n])); \
    [[fallthrough]];
    PAR2_XOR_STEP(16)
    PAR2_XOR_STEP(15)
    PAR2_XOR_STEP(14)
    PAR2_XOR_STEP(13)
    PAR2_XOR_STEP(12)
    PAR2_XOR_STEP(11)
    PAR2_XOR_STEP(10)
    PAR2_XOR_STEP(9)
    PAR2_XOR_STEP(8)
    PAR2_XOR_STEP(7)
    PAR2_XOR_STEP(6)
    PAR2_XOR_STEP(5)
    PAR2_XOR_STEP(4)
    PAR2_XOR_STEP(3)
    PAR2_XOR_STEP(2)
    PAR2_XOR_STEP(1)
#undef PAR2_XOR_STEP
    default:
      break;
  }
  return acc;
}

inline void storePlane(uint8_t* block, unsigned j, __m128i v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(block + 16 * j), v);
}

}  // namespace

extern "C" {

void gf16_xor_fill_matrix_rows(uint8_t* table, int polynomial) {
  // The even/odd-row table holds the same rows; only their order differs.
  alignas(16) uint8_t evenOdd[2048];
  gf16_xor_jit_fill_rows(evenOdd, polynomial);
  for(unsigned entry = 0; entry < 64; ++entry)
    for(unsigned j = 0; j < 16; ++j) {
      const unsigned slot = (j & 1) ? 8 + j / 2 : j / 2;
      std::memcpy(table + 32 * entry + 2 * j, evenOdd + 32 * entry + 2 * slot, 2);
    }
}

void* gf16_xor_init_sse2(int polynomial) {
  void* table = nullptr;
  if(posix_memalign(&table, 16, 2048) != 0) return nullptr;
  gf16_xor_fill_matrix_rows(static_cast<uint8_t*>(table), polynomial);
  return table;
}

void gf16_xor_mul_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  if(coef == 0) {
    std::memset(dst, 0, len);
    return;
  }
  SourceLists lists;
  buildLists(scratch, coef, lists);
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  if(dst == src) {
    // Every output plane of the block is formed before any is stored.
    for(size_t pos = 0; pos < len; pos += 256) {
      uint8_t* block = out + pos;
      __m128i planes[16];
      for(unsigned j = 0; j < 16; ++j)
        planes[j] = xorListed(plane(block, lists.offsets[j][0]), block, lists.offsets[j], 1, lists.count[j]);
      for(unsigned j = 0; j < 16; ++j) storePlane(block, j, planes[j]);
    }
    return;
  }
  for(size_t pos = 0; pos < len; pos += 256) {
    const uint8_t* block = in + pos;
    for(unsigned j = 0; j < 16; ++j)
      storePlane(out + pos, j,
                 xorListed(plane(block, lists.offsets[j][0]), block, lists.offsets[j], 1, lists.count[j]));
  }
}

void gf16_xor_muladd_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  if(coef == 0) return;
  SourceLists lists;
  buildLists(scratch, coef, lists);
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  for(size_t pos = 0; pos < len; pos += 256) {
    const uint8_t* block = in + pos;
    for(unsigned j = 0; j < 16; ++j)
      storePlane(out + pos, j,
                 xorListed(plane(out + pos, static_cast<uint8_t>(16 * j)), block, lists.offsets[j], 0, lists.count[j]));
  }
}

}  // extern "C"
