// "Xor (SSE2)": multiplication in the bit-plane layout without generated
// code. For a coefficient, each output plane's list of input planes is
// derived once per call; each output plane is then formed over the blocks by
// a loop specialised to the number of listed planes, so the block loop has
// no data-dependent branch.
#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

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
  for (unsigned j = 0; j < 16; ++j) {
    unsigned row = 0;
    for (unsigned p = 0; p < 4; ++p) {
      uint16_t part;
      std::memcpy(&part, table + 128 * ((coef >> (4 * p)) & 15) + 32 * p + 2 * j, 2);
      row ^= part;
    }
    unsigned n = 0;
    for (unsigned q = 0; q < 16; ++q)
      if (row & (1u << q)) lists.offsets[j][n++] = static_cast<uint8_t>(16 * q);
    lists.count[j] = static_cast<uint8_t>(n);
  }
}

// One output plane over every block of a run: dst plane = (dst plane, for
// multiply-add) XOR the N listed input planes. The offsets stay in
// registers, so each XOR is one load.
template <unsigned N, bool Add>
void planeRun(uint8_t* dst, const uint8_t* src, const uint8_t* offsets, size_t len) {
  size_t off[N];
  for (unsigned k = 0; k < N; ++k) off[k] = offsets[k];
  for (size_t pos = 0; pos < len; pos += 256) {
    const uint8_t* block = src + pos;
    __m128i acc = Add ? _mm_load_si128(reinterpret_cast<const __m128i*>(dst + pos))
                      : _mm_load_si128(reinterpret_cast<const __m128i*>(block + off[0]));
    for (unsigned k = Add ? 0 : 1; k < N; ++k)
      acc = _mm_xor_si128(acc, _mm_load_si128(reinterpret_cast<const __m128i*>(block + off[k])));
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + pos), acc);
  }
}

typedef void (*PlaneRun)(uint8_t*, const uint8_t*, const uint8_t*, size_t);

template <bool Add, size_t... N>
constexpr std::array<PlaneRun, sizeof...(N)> planeRuns(std::index_sequence<N...>) {
  return {{(N ? planeRun < N ? static_cast<unsigned>(N) : 1u, Add > : nullptr)...}};
}

// By number of listed planes, 1 to 16 (entry 0 unused).
constexpr std::array<PlaneRun, 17> kMulRuns = planeRuns<false>(std::make_index_sequence<17>());
constexpr std::array<PlaneRun, 17> kAddRuns = planeRuns<true>(std::make_index_sequence<17>());

// Blocks are taken a tile at a time, plane by plane: a tile of source and
// destination stays in the first-level cache over the 16 passes.
constexpr size_t kTile = 8192;

void multiplyOutOfPlace(const SourceLists& lists, uint8_t* dst, const uint8_t* src, size_t len,
                        const std::array<PlaneRun, 17>& runs) {
  for (size_t at = 0; at < len; at += kTile) {
    const size_t tile = len - at < kTile ? len - at : kTile;
    for (unsigned j = 0; j < 16; ++j) runs[lists.count[j]](dst + at + 16 * j, src + at, lists.offsets[j], tile);
  }
}

}  // namespace

extern "C" {

void gf16_xor_fill_matrix_rows(uint8_t* table, int polynomial) {
  // The even/odd-row table holds the same rows; only their order differs.
  alignas(16) uint8_t evenOdd[2048];
  gf16_xor_jit_fill_rows(evenOdd, polynomial);
  for (unsigned entry = 0; entry < 64; ++entry)
    for (unsigned j = 0; j < 16; ++j) {
      const unsigned slot = (j & 1) ? 8 + j / 2 : j / 2;
      std::memcpy(table + 32 * entry + 2 * j, evenOdd + 32 * entry + 2 * slot, 2);
    }
}

void* gf16_xor_init_sse2(int polynomial) {
  void* table = nullptr;
  if (posix_memalign(&table, 16, 2048) != 0) return nullptr;
  gf16_xor_fill_matrix_rows(static_cast<uint8_t*>(table), polynomial);
  return table;
}

void gf16_xor_mul_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  if (coef == 0) {
    std::memset(dst, 0, len);
    return;
  }
  SourceLists lists;
  buildLists(scratch, coef, lists);
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (dst != src) {
    multiplyOutOfPlace(lists, out, static_cast<const uint8_t*>(src), len, kMulRuns);
    return;
  }
  // In place, every input plane of a tile is read from a copy, so no plane
  // is overwritten before it has been read.
  alignas(16) uint8_t copy[kTile];
  for (size_t at = 0; at < len; at += kTile) {
    const size_t tile = len - at < kTile ? len - at : kTile;
    std::memcpy(copy, out + at, tile);
    multiplyOutOfPlace(lists, out + at, copy, tile, kMulRuns);
  }
}

void gf16_xor_muladd_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void*) {
  if (coef == 0) return;
  SourceLists lists;
  buildLists(scratch, coef, lists);
  multiplyOutOfPlace(lists, static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), len, kAddRuns);
}

}  // extern "C"
