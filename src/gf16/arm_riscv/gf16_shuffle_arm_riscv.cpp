// The ARM and RISC-V entry points on x86-64: every one ignores its
// arguments; the multiply, packing and plain unpacking ones do nothing, the
// checksummed unpacking ones report a checksum that never verifies, the table
// builders give no table and the vector-length queries a length of 0.
#include "gf16/arm_riscv/gf16_arm_riscv.h"

extern "C" {

// A const at namespace scope is local to its file by default, even inside extern "C". The extern
// declarations in the included header are what give these five flags external linkage; without
// that include, the set-up code would not link.
const int gf16_available_neon = 0;
// At 0 buildClmulSha3 returns before it touches *scratch.
const int gf16_available_neon_sha3 = 0;
const int gf16_available_sve = 0;
// The only test buildClmulSve2 makes: changed to 1 alone, it would let that method be set up with
// the empty kernels below.
const int gf16_available_sve2 = 0;
// A second barrier here, since the null RVV table already makes the builder answer false.
const int gf16_available_rvv = 0;

// A length of 0 fails both width tests, at least 32 bytes for Shuffle2x and at least 64 for
// Shuffle-512, though the SVE2 flag is tested before either.
int gf16_sve_get_size() {
  return 0;
}
int gf16_rvv_get_size() {
  return 0;
}

// Really called here, because buildShuffleNeon asks for the table before it reads the flag. Null
// makes that builder fail, but the carry-less builders accept a null table, so for them the flag
// alone decides.
void* gf16_shuffle_init_arm(int) {
  return nullptr;
}
// Null would fail both 128-bit builders even with their flags set, as each ends by testing the
// table.
void* gf16_shuffle_init_128_sve(int) {
  return nullptr;
}
void* gf16_shuffle_init_512_sve(int) {
  return nullptr;
}
// Also called on x86-64: the RVV builder stores this null in *scratch and answers false, leaving
// nothing to free.
void* gf16_shuffle_init_128_rvv(int) {
  return nullptr;
}

// The types must match the header's macro of the same shape exactly: functions with C linkage
// cannot be overloaded, so a mismatch is a compile error. dst keeps its old bytes, for mul as well
// as for muladd.
#define GF16_NOTHING_MUL(name) \
  void name(const void*, void*, const void*, size_t, uint16_t, void*) {}
// Neither the pointer array nor the coefficients are read, so null pointers or zero regions make
// no difference.
#define GF16_NOTHING_MULTI(name) \
  void name(const void*, unsigned, size_t, void*, const void* const*, size_t, const uint16_t*, void*) {}
// The prefetch address is ignored too; no hint is issued.
#define GF16_NOTHING_STRIDEPF(name) \
  void name(const void*, unsigned, size_t, void*, const void*, size_t, const uint16_t*, void*, const void*) {}
#define GF16_NOTHING_PACKED(name) \
  void name(const void*, unsigned, unsigned, void*, const void*, size_t, const uint16_t*, void*) {}
#define GF16_NOTHING_PACKPF(name)                                                                             \
  void name(const void*, unsigned, unsigned, void*, const void*, size_t, const uint16_t*, void*, const void*, \
            const void*) {}
// dst is left as it was, so the checksummed packers store no checksum in it either.
#define GF16_NOTHING_PREPARE_PACKED(name) \
  void name(void*, const void*, size_t, size_t, unsigned, unsigned, size_t) {}
#define GF16_NOTHING_PREPARE_PARTIAL(name) \
  void name(void*, const void*, size_t, size_t, unsigned, unsigned, size_t, size_t, size_t) {}
// With a void result, a caller cannot tell that dst was never filled.
#define GF16_NOTHING_FINISH_PACKED(name) \
  void name(void*, const void*, size_t, unsigned, unsigned, size_t) {}
// The 0 does not depend on the arguments, so even an empty slice is reported as not verified.
// Since dst is not written, any other answer would pass off its old contents as checked output.
#define GF16_NOTHING_FINISH_CKSUM(name)                              \
  int name(void*, const void*, size_t, unsigned, unsigned, size_t) { \
    return 0;                                                        \
  }
// Fails in the same way for each part, whatever its offset and length, and leaves the writable src
// unchanged.
#define GF16_NOTHING_FINISH_PARTIAL(name)                                      \
  int name(void*, void*, size_t, unsigned, unsigned, size_t, size_t, size_t) { \
    return 0;                                                                  \
  }

// NEON
GF16_NOTHING_MUL(gf16_shuffle_mul_neon)
GF16_NOTHING_MUL(gf16_shuffle_muladd_neon)
GF16_NOTHING_MULTI(gf16_shuffle_muladd_multi_neon)
GF16_NOTHING_STRIDEPF(gf16_shuffle_muladd_multi_stridepf_neon)
GF16_NOTHING_PACKED(gf16_shuffle_muladd_multi_packed_neon)
GF16_NOTHING_PACKPF(gf16_shuffle_muladd_multi_packpf_neon)
GF16_NOTHING_PREPARE_PACKED(gf16_shuffle_prepare_packed_neon)
GF16_NOTHING_PREPARE_PACKED(gf16_shuffle_prepare_packed_cksum_neon)
GF16_NOTHING_PREPARE_PARTIAL(gf16_shuffle_prepare_partial_packsum_neon)
GF16_NOTHING_FINISH_PACKED(gf16_shuffle_finish_packed_neon)
GF16_NOTHING_FINISH_CKSUM(gf16_shuffle_finish_packed_cksum_neon)
GF16_NOTHING_FINISH_PARTIAL(gf16_shuffle_finish_partial_packsum_neon)

// RVV, 128-bit
GF16_NOTHING_MUL(gf16_shuffle_mul_128_rvv)
GF16_NOTHING_MUL(gf16_shuffle_muladd_128_rvv)
GF16_NOTHING_MULTI(gf16_shuffle_muladd_multi_128_rvv)
GF16_NOTHING_STRIDEPF(gf16_shuffle_muladd_multi_stridepf_128_rvv)
GF16_NOTHING_PACKED(gf16_shuffle_muladd_multi_packed_128_rvv)
GF16_NOTHING_PACKPF(gf16_shuffle_muladd_multi_packpf_128_rvv)
GF16_NOTHING_PREPARE_PACKED(gf16_shuffle_prepare_packed_rvv)
GF16_NOTHING_PREPARE_PACKED(gf16_shuffle_prepare_packed_cksum_rvv)
GF16_NOTHING_PREPARE_PARTIAL(gf16_shuffle_prepare_partial_packsum_rvv)
GF16_NOTHING_FINISH_PACKED(gf16_shuffle_finish_packed_rvv)
GF16_NOTHING_FINISH_CKSUM(gf16_shuffle_finish_packed_cksum_rvv)
GF16_NOTHING_FINISH_PARTIAL(gf16_shuffle_finish_partial_packsum_rvv)

// SVE, 128-bit
GF16_NOTHING_MUL(gf16_shuffle_mul_128_sve)
GF16_NOTHING_MUL(gf16_shuffle_muladd_128_sve)
GF16_NOTHING_MULTI(gf16_shuffle_muladd_multi_128_sve)
GF16_NOTHING_STRIDEPF(gf16_shuffle_muladd_multi_stridepf_128_sve)
GF16_NOTHING_PACKED(gf16_shuffle_muladd_multi_packed_128_sve)
GF16_NOTHING_PACKPF(gf16_shuffle_muladd_multi_packpf_128_sve)
GF16_NOTHING_PREPARE_PACKED(gf16_shuffle_prepare_packed_sve)
GF16_NOTHING_PREPARE_PACKED(gf16_shuffle_prepare_packed_cksum_sve)
GF16_NOTHING_PREPARE_PARTIAL(gf16_shuffle_prepare_partial_packsum_sve)
GF16_NOTHING_FINISH_PACKED(gf16_shuffle_finish_packed_sve)
GF16_NOTHING_FINISH_CKSUM(gf16_shuffle_finish_packed_cksum_sve)
GF16_NOTHING_FINISH_PARTIAL(gf16_shuffle_finish_partial_packsum_sve)

// SVE2, 128-bit
GF16_NOTHING_MUL(gf16_shuffle_mul_128_sve2)
GF16_NOTHING_MUL(gf16_shuffle_muladd_128_sve2)
GF16_NOTHING_MULTI(gf16_shuffle_muladd_multi_128_sve2)
GF16_NOTHING_STRIDEPF(gf16_shuffle_muladd_multi_stridepf_128_sve2)
GF16_NOTHING_PACKED(gf16_shuffle_muladd_multi_packed_128_sve2)
GF16_NOTHING_PACKPF(gf16_shuffle_muladd_multi_packpf_128_sve2)

// SVE2, Shuffle2x 128-bit
GF16_NOTHING_MUL(gf16_shuffle2x_mul_128_sve2)
GF16_NOTHING_MUL(gf16_shuffle2x_muladd_128_sve2)
GF16_NOTHING_MULTI(gf16_shuffle2x_muladd_multi_128_sve2)
GF16_NOTHING_STRIDEPF(gf16_shuffle2x_muladd_multi_stridepf_128_sve2)
GF16_NOTHING_PACKED(gf16_shuffle2x_muladd_multi_packed_128_sve2)
GF16_NOTHING_PACKPF(gf16_shuffle2x_muladd_multi_packpf_128_sve2)
GF16_NOTHING_PREPARE_PACKED(gf16_shuffle2x_prepare_packed_sve)
GF16_NOTHING_PREPARE_PACKED(gf16_shuffle2x_prepare_packed_cksum_sve)
GF16_NOTHING_PREPARE_PARTIAL(gf16_shuffle2x_prepare_partial_packsum_sve)
GF16_NOTHING_FINISH_PACKED(gf16_shuffle2x_finish_packed_sve)
GF16_NOTHING_FINISH_CKSUM(gf16_shuffle2x_finish_packed_cksum_sve)
GF16_NOTHING_FINISH_PARTIAL(gf16_shuffle2x_finish_partial_packsum_sve)

// SVE2, 512-bit
GF16_NOTHING_MUL(gf16_shuffle_mul_512_sve2)
GF16_NOTHING_MUL(gf16_shuffle_muladd_512_sve2)
GF16_NOTHING_MULTI(gf16_shuffle_muladd_multi_512_sve2)
GF16_NOTHING_STRIDEPF(gf16_shuffle_muladd_multi_stridepf_512_sve2)
GF16_NOTHING_PACKED(gf16_shuffle_muladd_multi_packed_512_sve2)
GF16_NOTHING_PACKPF(gf16_shuffle_muladd_multi_packpf_512_sve2)
GF16_NOTHING_PREPARE_PACKED(gf16_shuffle_prepare_packed_512_sve2)
GF16_NOTHING_PREPARE_PACKED(gf16_shuffle_prepare_packed_cksum_512_sve2)
GF16_NOTHING_PREPARE_PARTIAL(gf16_shuffle_prepare_partial_packsum_512_sve2)
}
