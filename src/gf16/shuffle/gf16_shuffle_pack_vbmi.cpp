// The input packers of "Shuffle (VBMI)": the 512-bit shuffle layout of
// "Shuffle (AVX512)" with its packed input buffer in interleave groups of
// four, the inputs of one pass of the method's multi-region kernels. The
// partial last block of a source is read with byte-masked loads: no byte
// outside the data is touched.
#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gf16_vector512.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle_vbmi.h"

namespace {

struct VectorOps : Vector512 {
  static constexpr unsigned kInterleave = 4;
};

}  // namespace

#define SHUFFLE_ENTRY(name) name##_vbmi
#define SHUFFLE_PACKERS_ONLY
#include "gf16/shuffle/gf16_shuffle_impl.inc"
