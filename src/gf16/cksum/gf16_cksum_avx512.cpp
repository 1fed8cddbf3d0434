// The checksummed copy with 64-byte blocks (32 lanes); the tail is moved with
// masked loads and stores of exactly its bytes.
#include <cstdint>
#include <cstring>

#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gf16_vector512.h"
#include "gf16/gfmat_coeff.h"

namespace {

using CksumVector = Vector512;

}  // namespace

#define GF16_CKSUM_MEMBER(name) name##_avx512
#include "gf16/cksum/gf16_cksum_impl.inc"
