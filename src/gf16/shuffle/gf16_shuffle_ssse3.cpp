// "Shuffle (SSSE3)": the nibble-shuffle kernels and converters on 128-bit
// vectors, 32-byte blocks whose 16-byte planes hold the block's words in
// natural order.
#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/gfmat_coeff.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "gf16/shuffle/gf16_shuffle_ops128.h"

#define SHUFFLE_ENTRY(name) name##_ssse3
#include "gf16/shuffle/gf16_shuffle_impl.inc"
