// "Affine (GFNI+AVX512)" and "Affine2x (GFNI+AVX512)": packing and affine2x
// conversion on 512-bit vectors; AVX-512BW byte shuffles, no GFNI needed.
#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_vector512.h"
#include "gf16/gfmat_coeff.h"

namespace {

using VectorOps = Vector512;

}  // namespace

// Interleave groups of six byte-plane inputs (the 128-byte shuffle layout),
// twelve affine2x ones.
#define PACK_PLANES_INTERLEAVE 6
#define PACK_ENTRY(name) name##_avx512
#include "gf16/affine/gf16_affine_pack.inc"
