// Multi-region adds with 64-byte vectors (AVX-512 foundation): three-way
// XORs with the ternary-logic instruction.
#include "gf16/add/gf_add.h"
#include "gf16/gf16_vector512.h"

namespace {

struct AddVector : Vector512 {
  static constexpr unsigned kPlainSources = 6;
};

}  // namespace

#define GF_ADD_ISA avx512
#include "gf16/add/gf_add_impl.inc"

GF_ADD_PLAIN()
GF_ADD_PACKED(2, 3)
GF_ADD_PACKED(2, 4)
GF_ADD_PACKED(2, 6)
GF_ADD_PACKED(1, 6)
GF_ADD_PACKED(16, 6)
GF_ADD_PACKED(1, 12)
GF_ADD_PACKED(1, 1)
GF_ADD_PACKED(1, 2)
GF_ADD_PACKED(1, 3)
GF_ADD_PACKED(2, 1)
GF_ADD_PACKED(2, 2)
