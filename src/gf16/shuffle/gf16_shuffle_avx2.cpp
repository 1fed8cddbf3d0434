// "Shuffle (AVX2)": the nibble-shuffle kernels and converters on 256-bit
// vectors, 64-byte blocks whose 32-byte planes hold the words 0-7, 16-23,
// 8-15 and 24-31 of the block.
#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gf16_vector256.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace {

struct VectorOps : Vector256 {
  static constexpr unsigned kInterleave = 1;
};

}  // namespace

#define SHUFFLE_ENTRY(name) name##_avx2
#include "gf16/shuffle/gf16_shuffle_impl.inc"
