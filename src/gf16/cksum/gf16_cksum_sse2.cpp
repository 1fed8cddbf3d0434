// The checksummed copy with 16-byte blocks (8 lanes).
#include <cstdint>
#include <cstring>

#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gf16_vector128.h"
#include "gf16/gfmat_coeff.h"

namespace {

using CksumVector = Vector128;

}  // namespace

#define GF16_CKSUM_MEMBER(name) name##_sse2
#include "gf16/cksum/gf16_cksum_impl.inc"
