// Add entry points of the ARM and RISC-V methods. Those methods are never
// available on x86-64, so these return at once and touch nothing; they exist
// so that the methods' kernel tables can name them.
#include "gf16/add/gf_add.h"

#define GF_ADD_PLAIN_NOTHING(name) \
  void gf_add_multi_##name(unsigned, size_t, void*, const void* const*, size_t) {}
#define GF_ADD_PACKED_NOTHING(name)                                                  \
  void gf_add_multi_packed_##name(unsigned, unsigned, void*, const void*, size_t) {} \
  void gf_add_multi_packpf_##name(unsigned, unsigned, void*, const void*, size_t, const void*, const void*) {}

extern "C" {
GF_ADD_PLAIN_NOTHING(neon)
GF_ADD_PLAIN_NOTHING(sve)
GF_ADD_PLAIN_NOTHING(sve2)
GF_ADD_PLAIN_NOTHING(rvv)

GF_ADD_PACKED_NOTHING(shuffle_neon)
GF_ADD_PACKED_NOTHING(clmul_neon)
GF_ADD_PACKED_NOTHING(sve)
GF_ADD_PACKED_NOTHING(v2i3_sve2)
GF_ADD_PACKED_NOTHING(v1i6_sve2)
GF_ADD_PACKED_NOTHING(v2i4_sve2)
GF_ADD_PACKED_NOTHING(v2i8_sve2)
GF_ADD_PACKED_NOTHING(v2i3_rvv)
}
