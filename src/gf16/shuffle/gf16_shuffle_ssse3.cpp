// "Shuffle (SSSE3)": the nibble-shuffle kernels and converters on 128-bit
// vectors, 32-byte blocks whose 16-byte planes hold the block's words in
// natural order.
#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gf16_vector128.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace {

struct VectorOps : Vector128 {
  static constexpr unsigned kInterleave = 1;
};

}  // namespace

#define SHUFFLE_ENTRY(name) name##_ssse3
#include "gf16/shuffle/gf16_shuffle_impl.inc"
