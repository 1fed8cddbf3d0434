// "Shuffle (AVX)": the "Shuffle (SSSE3)" kernels and converters of the
// 128-bit layout compiled in VEX encoding; same arguments, same bytes out.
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

#define SHUFFLE_ENTRY(name) name##_avx
#include "gf16/shuffle/gf16_shuffle_impl.inc"
