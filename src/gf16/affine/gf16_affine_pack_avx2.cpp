// "Affine (GFNI+AVX2)" and "Affine2x (GFNI+AVX2)": packing and affine2x
// conversion on 256-bit vectors; AVX2 byte shuffles, no GFNI needed.
#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_vector256.h"
#include "gf16/gfmat_coeff.h"

namespace {

using VectorOps = Vector256;

}  // namespace

// Interleave groups of three byte-plane inputs, six affine2x ones.
#define PACK_PLANES_INTERLEAVE 3
#define PACK_ENTRY(name) name##_avx2
#include "gf16/affine/gf16_affine_pack.inc"
