// "Affine (GFNI)" and "Affine2x (GFNI)": packing and affine2x conversion on
// 128-bit vectors. Byte shuffles suffice, so the member is held to SSSE3.
#include <cstdint>
#include <cstring>

#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_vector128.h"
#include "gf16/gfmat_coeff.h"

namespace {

using VectorOps = Vector128;

}  // namespace

// Interleave groups of three byte-plane inputs, six affine2x ones.
#define PACK_PLANES_INTERLEAVE 3
#define PACK_ENTRY(name) name##_gfni
#include "gf16/affine/gf16_affine_pack.inc"
