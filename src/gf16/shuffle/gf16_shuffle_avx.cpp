// "Shuffle (AVX)": the "Shuffle (SSSE3)" kernels and converters of the
// 128-bit layout compiled in VEX encoding; same arguments, same bytes out.
#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "gf16/shuffle/gf16_shuffle_ops128.h"

#define SHUFFLE_ENTRY(name) name##_avx
#include "gf16/shuffle/gf16_shuffle_impl.inc"
