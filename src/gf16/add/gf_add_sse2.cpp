// Multi-region adds with 16-byte vectors (SSE2, the common baseline).
#include "gf16/add/gf_add.h"
#include "gf16/gf16_vector128.h"

namespace {

struct AddVector : Vector128 {
  static constexpr unsigned kPlainSources = 4;
};

}  // namespace

#define GF_ADD_ISA sse2
#include "gf16/add/gf_add_impl.inc"

GF_ADD_PLAIN()
GF_ADD_PACKED(2, 1)
GF_ADD_PACKED(16, 1)
GF_ADD_PACKED(1, 6)
GF_ADD_PACKED(2, 3)
GF_ADD_PACKED(1, 2)
