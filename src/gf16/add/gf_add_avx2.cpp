// Multi-region adds with 32-byte vectors (AVX2).
#include "gf16/add/gf_add.h"
#include "gf16/gf16_vector256.h"

namespace {

struct AddVector : Vector256 {
  static constexpr unsigned kPlainSources = 6;
};

}  // namespace

#define GF_ADD_ISA avx2
#include "gf16/add/gf_add_impl.inc"

// The pair (2, 3) makes the v2i3 functions: blocks of two vectors, 64 bytes, with three inputs
// interleaved.
GF_ADD_PLAIN()
GF_ADD_PACKED(2, 1)
GF_ADD_PACKED(16, 1)
GF_ADD_PACKED(2, 3)
GF_ADD_PACKED(1, 2)
GF_ADD_PACKED(1, 6)
GF_ADD_PACKED(1, 1)
