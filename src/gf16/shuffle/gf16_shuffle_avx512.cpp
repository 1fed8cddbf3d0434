// "Shuffle (AVX512)": the nibble-shuffle kernels and converters on 512-bit
// vectors, 128-byte blocks whose 64-byte planes hold, in each 16-byte lane l,
// the words 8l..8l+7 and 32+8l..32+8l+7 of the block; packed inputs in
// interleave groups of three. The partial last block is read and written
// with byte-masked loads and stores: no byte outside the data is touched.
#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gf16_vector512.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace {

struct VectorOps : Vector512 {
  static constexpr unsigned kInterleave = 3;
};

}  // namespace

#define SHUFFLE_ENTRY(name) name##_avx512
#define SHUFFLE_MULTI_REGION
#include "gf16/shuffle/gf16_shuffle_impl.inc"
