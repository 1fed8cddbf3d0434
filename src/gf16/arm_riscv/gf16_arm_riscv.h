// Entry points of the ARM and RISC-V shuffle methods ("Shuffle (NEON)",
// "Shuffle-128 (SVE)", "Shuffle-128 (SVE2)", "Shuffle2x-128 (SVE2)",
// "Shuffle-512 (SVE2)", "Shuffle-128 (RVV)") and of the carry-less-multiply
// methods that reuse some of them. On x86-64 there are no such kernels: each
// entry point ignores its arguments and does nothing or returns 0, so that
// the method set-up can name them while these methods are never set up.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Availability of the processor features these methods need: 0 here, never
// written.
extern const int gf16_available_neon;
// Tested on its own by buildClmulSha3, which then wires the same NEON entry points as the plain
// carry-less method, so a nonzero value has to imply NEON as well.
extern const int gf16_available_neon_sha3;
// Read before the table builder is called, so at 0 no SVE table is requested.
extern const int gf16_available_sve;
// Gates four set-ups: the two 128-bit shuffles, the 512-bit one and the carry-less one. Their
// wiring also takes packers or unpackers with the sve suffix, so SVE2 has to imply SVE.
extern const int gf16_available_sve2;
// Read only once gf16_shuffle_init_128_rvv has given a table; a null table settles the answer
// first.
extern const int gf16_available_rvv;

// Vector length in bytes of the scalable-vector methods: 0 here.
int gf16_sve_get_size();
int gf16_rvv_get_size();

// Table builders: a null table here.
void* gf16_shuffle_init_arm(int polynomial);
// Serves both the SVE and the SVE2 128-bit set-up, so one table format has to suit the kernels of
// both.
void* gf16_shuffle_init_128_sve(int polynomial);
// Requested only after the vector length is known to be at least 64 bytes, the width of one
// 512-bit vector.
void* gf16_shuffle_init_512_sve(int polynomial);
// Called before gf16_available_rvv is read, so it has to be callable on a processor without the
// vector extension.
void* gf16_shuffle_init_128_rvv(int polynomial);

// One shape for both mul and muladd: the compiler cannot tell them apart, so a swap of the two
// names in the wiring would go unnoticed. The semicolon is part of the macro, which is why the
// uses below have none.
#define GF16_ARM_RISCV_MUL(name) \
  void name(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch);
// The sources come as an array of pointers, const at both levels: a kernel may change neither the
// array nor the data behind it.
#define GF16_ARM_RISCV_MULTI(name)                                                                               \
  void name(const void* scratch, unsigned regions, size_t offset, void* dst, const void* const* src, size_t len, \
            const uint16_t* coefs, void* mutScratch);
// A base pointer and a stride replace the pointer array of the form above. That and the extra
// prefetch pointer make it a distinct function type, so assigning one form to a field of the other
// does not compile.
#define GF16_ARM_RISCV_STRIDEPF(name)                                                                        \
  void name(const void* scratch, unsigned regions, size_t srcStride, void* dst, const void* src, size_t len, \
            const uint16_t* coefs, void* mutScratch, const void* prefetch);
// There is neither an offset nor a stride, only one buffer and its pack size. inputPackSize and
// regions are both unsigned and adjacent, so swapped arguments compile silently.
#define GF16_ARM_RISCV_PACKED(name)                                                                                \
  void name(const void* scratch, unsigned inputPackSize, unsigned regions, void* dst, const void* src, size_t len, \
            const uint16_t* coefs, void* mutScratch);
// The packed form plus two prefetch addresses, input first and output second; both are const
// void*, so their order is not checked either.
#define GF16_ARM_RISCV_PACKPF(name)                                                                                \
  void name(const void* scratch, unsigned inputPackSize, unsigned regions, void* dst, const void* src, size_t len, \
            const uint16_t* coefs, void* mutScratch, const void* prefetchIn, const void* prefetchOut);
// Shared by the plain and the checksummed packers. Nothing is returned and src is const, which
// leaves dst as the only argument a checksum can be delivered through.
#define GF16_ARM_RISCV_PREPARE_PACKED(name)                                                                        \
  void name(void* dst, const void* src, size_t srcLen, size_t sliceLen, unsigned inputPackSize, unsigned inputNum, \
            size_t chunkLen);
// Adds the part's offset and length at the end. Five of the parameters are size_t, so a call has
// to be checked by position: srcLen, sliceLen, chunkLen, partOffset, partLen.
#define GF16_ARM_RISCV_PREPARE_PARTIAL(name)                                                                       \
  void name(void* dst, const void* src, size_t srcLen, size_t sliceLen, unsigned inputPackSize, unsigned inputNum, \
            size_t chunkLen, size_t partOffset, size_t partLen);
// No table and no scratch are passed, so unpacking has to work from the packed data and its
// dimensions alone. It returns no status.
#define GF16_ARM_RISCV_FINISH_PACKED(name) \
  void name(void* dst, const void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum, size_t chunkLen);
// Same parameters as the plain unpacker, but the int carries the checksum verdict, 0 meaning not
// verified; a caller that drops it loses the only report of damaged data.
#define GF16_ARM_RISCV_FINISH_CKSUM(name) \
  int name(void* dst, const void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum, size_t chunkLen);
// Unlike in the other two unpackers, src is not const: a kernel is allowed to write to the packed
// buffer, so a caller must not pass read-only memory or count on its contents afterwards.
#define GF16_ARM_RISCV_FINISH_PARTIAL(name)                                                                 \
  int name(void* dst, void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum, size_t chunkLen, \
           size_t partOffset, size_t partLen);

// NEON
GF16_ARM_RISCV_MUL(gf16_shuffle_mul_neon)
GF16_ARM_RISCV_MUL(gf16_shuffle_muladd_neon)
GF16_ARM_RISCV_MULTI(gf16_shuffle_muladd_multi_neon)
GF16_ARM_RISCV_STRIDEPF(gf16_shuffle_muladd_multi_stridepf_neon)
GF16_ARM_RISCV_PACKED(gf16_shuffle_muladd_multi_packed_neon)
GF16_ARM_RISCV_PACKPF(gf16_shuffle_muladd_multi_packpf_neon)
GF16_ARM_RISCV_PREPARE_PACKED(gf16_shuffle_prepare_packed_neon)
GF16_ARM_RISCV_PREPARE_PACKED(gf16_shuffle_prepare_packed_cksum_neon)
GF16_ARM_RISCV_PREPARE_PARTIAL(gf16_shuffle_prepare_partial_packsum_neon)
GF16_ARM_RISCV_FINISH_PACKED(gf16_shuffle_finish_packed_neon)
GF16_ARM_RISCV_FINISH_CKSUM(gf16_shuffle_finish_packed_cksum_neon)
GF16_ARM_RISCV_FINISH_PARTIAL(gf16_shuffle_finish_partial_packsum_neon)

// RVV, 128-bit
GF16_ARM_RISCV_MUL(gf16_shuffle_mul_128_rvv)
GF16_ARM_RISCV_MUL(gf16_shuffle_muladd_128_rvv)
GF16_ARM_RISCV_MULTI(gf16_shuffle_muladd_multi_128_rvv)
GF16_ARM_RISCV_STRIDEPF(gf16_shuffle_muladd_multi_stridepf_128_rvv)
GF16_ARM_RISCV_PACKED(gf16_shuffle_muladd_multi_packed_128_rvv)
GF16_ARM_RISCV_PACKPF(gf16_shuffle_muladd_multi_packpf_128_rvv)
GF16_ARM_RISCV_PREPARE_PACKED(gf16_shuffle_prepare_packed_rvv)
GF16_ARM_RISCV_PREPARE_PACKED(gf16_shuffle_prepare_packed_cksum_rvv)
GF16_ARM_RISCV_PREPARE_PARTIAL(gf16_shuffle_prepare_partial_packsum_rvv)
GF16_ARM_RISCV_FINISH_PACKED(gf16_shuffle_finish_packed_rvv)
GF16_ARM_RISCV_FINISH_CKSUM(gf16_shuffle_finish_packed_cksum_rvv)
GF16_ARM_RISCV_FINISH_PARTIAL(gf16_shuffle_finish_partial_packsum_rvv)

// SVE, 128-bit
GF16_ARM_RISCV_MUL(gf16_shuffle_mul_128_sve)
GF16_ARM_RISCV_MUL(gf16_shuffle_muladd_128_sve)
GF16_ARM_RISCV_MULTI(gf16_shuffle_muladd_multi_128_sve)
GF16_ARM_RISCV_STRIDEPF(gf16_shuffle_muladd_multi_stridepf_128_sve)
GF16_ARM_RISCV_PACKED(gf16_shuffle_muladd_multi_packed_128_sve)
GF16_ARM_RISCV_PACKPF(gf16_shuffle_muladd_multi_packpf_128_sve)
GF16_ARM_RISCV_PREPARE_PACKED(gf16_shuffle_prepare_packed_sve)
GF16_ARM_RISCV_PREPARE_PACKED(gf16_shuffle_prepare_packed_cksum_sve)
GF16_ARM_RISCV_PREPARE_PARTIAL(gf16_shuffle_prepare_partial_packsum_sve)
GF16_ARM_RISCV_FINISH_PACKED(gf16_shuffle_finish_packed_sve)
GF16_ARM_RISCV_FINISH_CKSUM(gf16_shuffle_finish_packed_cksum_sve)
GF16_ARM_RISCV_FINISH_PARTIAL(gf16_shuffle_finish_partial_packsum_sve)

// SVE2, 128-bit
GF16_ARM_RISCV_MUL(gf16_shuffle_mul_128_sve2)
GF16_ARM_RISCV_MUL(gf16_shuffle_muladd_128_sve2)
GF16_ARM_RISCV_MULTI(gf16_shuffle_muladd_multi_128_sve2)
GF16_ARM_RISCV_STRIDEPF(gf16_shuffle_muladd_multi_stridepf_128_sve2)
GF16_ARM_RISCV_PACKED(gf16_shuffle_muladd_multi_packed_128_sve2)
GF16_ARM_RISCV_PACKPF(gf16_shuffle_muladd_multi_packpf_128_sve2)

// SVE2, Shuffle2x 128-bit
GF16_ARM_RISCV_MUL(gf16_shuffle2x_mul_128_sve2)
GF16_ARM_RISCV_MUL(gf16_shuffle2x_muladd_128_sve2)
GF16_ARM_RISCV_MULTI(gf16_shuffle2x_muladd_multi_128_sve2)
GF16_ARM_RISCV_STRIDEPF(gf16_shuffle2x_muladd_multi_stridepf_128_sve2)
GF16_ARM_RISCV_PACKED(gf16_shuffle2x_muladd_multi_packed_128_sve2)
GF16_ARM_RISCV_PACKPF(gf16_shuffle2x_muladd_multi_packpf_128_sve2)
GF16_ARM_RISCV_PREPARE_PACKED(gf16_shuffle2x_prepare_packed_sve)
GF16_ARM_RISCV_PREPARE_PACKED(gf16_shuffle2x_prepare_packed_cksum_sve)
GF16_ARM_RISCV_PREPARE_PARTIAL(gf16_shuffle2x_prepare_partial_packsum_sve)
GF16_ARM_RISCV_FINISH_PACKED(gf16_shuffle2x_finish_packed_sve)
GF16_ARM_RISCV_FINISH_CKSUM(gf16_shuffle2x_finish_packed_cksum_sve)
GF16_ARM_RISCV_FINISH_PARTIAL(gf16_shuffle2x_finish_partial_packsum_sve)

// SVE2, 512-bit
GF16_ARM_RISCV_MUL(gf16_shuffle_mul_512_sve2)
GF16_ARM_RISCV_MUL(gf16_shuffle_muladd_512_sve2)
GF16_ARM_RISCV_MULTI(gf16_shuffle_muladd_multi_512_sve2)
GF16_ARM_RISCV_STRIDEPF(gf16_shuffle_muladd_multi_stridepf_512_sve2)
GF16_ARM_RISCV_PACKED(gf16_shuffle_muladd_multi_packed_512_sve2)
GF16_ARM_RISCV_PACKPF(gf16_shuffle_muladd_multi_packpf_512_sve2)
GF16_ARM_RISCV_PREPARE_PACKED(gf16_shuffle_prepare_packed_512_sve2)
GF16_ARM_RISCV_PREPARE_PACKED(gf16_shuffle_prepare_packed_cksum_512_sve2)
GF16_ARM_RISCV_PREPARE_PARTIAL(gf16_shuffle_prepare_partial_packsum_512_sve2)
}

#undef GF16_ARM_RISCV_MUL
#undef GF16_ARM_RISCV_MULTI
#undef GF16_ARM_RISCV_STRIDEPF
#undef GF16_ARM_RISCV_PACKED
#undef GF16_ARM_RISCV_PACKPF
#undef GF16_ARM_RISCV_PREPARE_PACKED
#undef GF16_ARM_RISCV_PREPARE_PARTIAL
#undef GF16_ARM_RISCV_FINISH_PACKED
#undef GF16_ARM_RISCV_FINISH_CKSUM
#undef GF16_ARM_RISCV_FINISH_PARTIAL
