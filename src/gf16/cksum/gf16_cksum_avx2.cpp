// The checksummed copy with 32-byte blocks (16 lanes).
#include <cstdint>
#include <cstring>

#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gf16_vector256.h"
#include "gf16/gfmat_coeff.h"

namespace {

using CksumVector = Vector256;

}  // namespace

#define GF16_CKSUM_MEMBER(name) name##_avx2
#include "gf16/cksum/gf16_cksum_impl.inc"
