// Test-only additions for intrinsics that this SIMDe version does not offer.
// Each entry is written from the instruction's documented behaviour.
#ifndef PAR2_TESTS_EMU_SIMDE_SHIM_H
#define PAR2_TESTS_EMU_SIMDE_SHIM_H
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// The mask register types under their native names.
#ifndef __mmask8
#define __mmask8 simde__mmask8
#endif
#ifndef __mmask16
#define __mmask16 simde__mmask16
#endif
#ifndef __mmask32
#define __mmask32 simde__mmask32
#endif
#ifndef __mmask64
#define __mmask64 simde__mmask64
#endif

// VMOVDQU8 xmm{k}{z}, m128 (AVX-512BW+VL): bytes whose mask bit is clear read
// as zero, and are not accessed, so a masked load never faults past the end
// of a buffer.
static inline simde__m128i par2_shim_mm_maskz_loadu_epi8(simde__mmask16 k, const void* mem_addr) {
  uint8_t bytes[16];
  const uint8_t* src = (const uint8_t*)mem_addr;
  for (int i = 0; i < 16; ++i) bytes[i] = ((k >> i) & 1) ? src[i] : 0;
  simde__m128i r;
  memcpy(&r, bytes, 16);
  return r;
}
#define _mm_maskz_loadu_epi8(k, p) par2_shim_mm_maskz_loadu_epi8((k), (p))

// VMOVDQU8 zmm{k}{z}, m512 and VMOVDQU8 m512{k}, zmm (AVX-512BW): only the
// bytes whose mask bit is set are read or written.
static inline simde__m512i par2_shim_mm512_maskz_loadu_epi8(simde__mmask64 k, const void* mem_addr) {
  uint8_t bytes[64];
  const uint8_t* src = (const uint8_t*)mem_addr;
  for (int i = 0; i < 64; ++i) bytes[i] = ((k >> i) & 1) ? src[i] : 0;
  simde__m512i r;
  memcpy(&r, bytes, 64);
  return r;
}
#define _mm512_maskz_loadu_epi8(k, p) par2_shim_mm512_maskz_loadu_epi8((k), (p))

static inline void par2_shim_mm512_mask_storeu_epi8(void* mem_addr, simde__mmask64 k, simde__m512i a) {
  uint8_t bytes[64];
  memcpy(bytes, &a, 64);
  uint8_t* dst = (uint8_t*)mem_addr;
  for (int i = 0; i < 64; ++i)
    if ((k >> i) & 1) dst[i] = bytes[i];
}
#define _mm512_mask_storeu_epi8(p, k, a) par2_shim_mm512_mask_storeu_epi8((p), (k), (a))

// VMOVNTDQ zmm (AVX-512F): a store that goes around the caches, which
// emulated memory does not have; like the instruction, it takes only a
// 64-byte aligned address.
static inline void par2_shim_mm512_stream_si512(void* mem_addr, simde__m512i a) {
  if (((uintptr_t)mem_addr & 63) != 0) abort();
  memcpy(mem_addr, &a, 64);
}
#define _mm512_stream_si512(p, a) par2_shim_mm512_stream_si512((p), (a))

// BZHI (BMI2): copies `a` with every bit from position `index` (the low 8
// bits of the index) upwards cleared; an index of 32 or more keeps `a`.
static inline uint32_t par2_shim_bzhi_u32(uint32_t a, uint32_t index) {
  const uint32_t n = index & 0xFF;
  return n >= 32 ? a : (a & ((UINT32_C(1) << n) - 1));
}
#define _bzhi_u32(a, i) par2_shim_bzhi_u32((a), (i))

// VZEROUPPER (AVX): clears the upper halves of the vector registers to spare
// the processor a state transition; emulated vectors have no such state.
#ifndef _mm256_zeroupper
#define _mm256_zeroupper() ((void)0)
#endif

#ifdef __cplusplus
// PREFETCHh: handed to the test's hook (par2_prefetch_hook.h) so that tests
// can check where kernels prefetch; the levels keep SIMDe's numbering.
#include "par2_prefetch_hook.h"
static inline void par2_shim_mm_prefetch(const void* p, int level) {
  if (par2_prefetch_hook) par2_prefetch_hook(p, level);
}
#undef _mm_prefetch
#define _mm_prefetch(p, i) par2_shim_mm_prefetch((const void*)(p), (int)(i))
#endif

// VSHUFI64X2 zmm (AVX-512F): SIMDe has the operation but no native name for
// the 64-bit form; it moves the same 128-bit blocks as the 32-bit form.
#ifndef _mm512_shuffle_i64x2
#define _mm512_shuffle_i64x2(a, b, imm8) simde_mm512_shuffle_i64x2(a, b, imm8)
#endif

// VPSHUFD zmm, imm8 (AVX-512F): every 128-bit lane takes its own 32-bit
// elements in the order the four 2-bit fields of imm8 name.
#ifndef _mm512_shuffle_epi32
static inline simde__m512i par2_shim_mm512_shuffle_epi32(simde__m512i a, int imm8) {
  uint32_t in[16], out[16];
  memcpy(in, &a, 64);
  for (int lane = 0; lane < 4; ++lane)
    for (int e = 0; e < 4; ++e) out[4 * lane + e] = in[4 * lane + ((imm8 >> (2 * e)) & 3)];
  simde__m512i r;
  memcpy(&r, out, 64);
  return r;
}
#define _mm512_shuffle_epi32(a, imm8) par2_shim_mm512_shuffle_epi32((a), (int)(imm8))
#endif
#ifndef _MM_PERM_BADC
#define _MM_PERM_BADC 0x4E
#endif

// VPADDB/W/D/Q and VPSUBB/W/D/Q at every width: lane-wise arithmetic that
// wraps around. SIMDe's portable forms compute on signed lanes, where a carry
// out of the top bit is undefined behaviour that UndefinedBehaviorSanitizer
// stops on; on unsigned lanes the same bits come out, defined.
#define PAR2_SHIM_WRAPPING_OP(name, vec, bytes, bits, op)             \
  static inline vec par2_shim_##name(vec a, vec b) {                  \
    typedef uint##bits##_t Lanes __attribute__((vector_size(bytes))); \
    Lanes x, y;                                                       \
    memcpy(&x, &a, bytes);                                            \
    memcpy(&y, &b, bytes);                                            \
    x = x op y;                                                       \
    vec r;                                                            \
    memcpy(&r, &x, bytes);                                            \
    return r;                                                         \
  }
#define PAR2_SHIM_WRAPPING_WIDTH(prefix, vec, bytes)           \
  PAR2_SHIM_WRAPPING_OP(prefix##_add_epi8, vec, bytes, 8, +)   \
  PAR2_SHIM_WRAPPING_OP(prefix##_add_epi16, vec, bytes, 16, +) \
  PAR2_SHIM_WRAPPING_OP(prefix##_add_epi32, vec, bytes, 32, +) \
  PAR2_SHIM_WRAPPING_OP(prefix##_add_epi64, vec, bytes, 64, +) \
  PAR2_SHIM_WRAPPING_OP(prefix##_sub_epi8, vec, bytes, 8, -)   \
  PAR2_SHIM_WRAPPING_OP(prefix##_sub_epi16, vec, bytes, 16, -) \
  PAR2_SHIM_WRAPPING_OP(prefix##_sub_epi32, vec, bytes, 32, -) \
  PAR2_SHIM_WRAPPING_OP(prefix##_sub_epi64, vec, bytes, 64, -)
PAR2_SHIM_WRAPPING_WIDTH(mm, simde__m128i, 16)
PAR2_SHIM_WRAPPING_WIDTH(mm256, simde__m256i, 32)
PAR2_SHIM_WRAPPING_WIDTH(mm512, simde__m512i, 64)
#undef PAR2_SHIM_WRAPPING_WIDTH
#undef PAR2_SHIM_WRAPPING_OP

#undef _mm_add_epi8
#undef _mm_add_epi16
#undef _mm_add_epi32
#undef _mm_add_epi64
#undef _mm_sub_epi8
#undef _mm_sub_epi16
#undef _mm_sub_epi32
#undef _mm_sub_epi64
#undef _mm256_add_epi8
#undef _mm256_add_epi16
#undef _mm256_add_epi32
#undef _mm256_add_epi64
#undef _mm256_sub_epi8
#undef _mm256_sub_epi16
#undef _mm256_sub_epi32
#undef _mm256_sub_epi64
#undef _mm512_add_epi8
#undef _mm512_add_epi16
#undef _mm512_add_epi32
#undef _mm512_add_epi64
#undef _mm512_sub_epi8
#undef _mm512_sub_epi16
#undef _mm512_sub_epi32
#undef _mm512_sub_epi64
#define _mm_add_epi8(a, b) par2_shim_mm_add_epi8((a), (b))
#define _mm_add_epi16(a, b) par2_shim_mm_add_epi16((a), (b))
#define _mm_add_epi32(a, b) par2_shim_mm_add_epi32((a), (b))
#define _mm_add_epi64(a, b) par2_shim_mm_add_epi64((a), (b))
#define _mm_sub_epi8(a, b) par2_shim_mm_sub_epi8((a), (b))
#define _mm_sub_epi16(a, b) par2_shim_mm_sub_epi16((a), (b))
#define _mm_sub_epi32(a, b) par2_shim_mm_sub_epi32((a), (b))
#define _mm_sub_epi64(a, b) par2_shim_mm_sub_epi64((a), (b))
#define _mm256_add_epi8(a, b) par2_shim_mm256_add_epi8((a), (b))
#define _mm256_add_epi16(a, b) par2_shim_mm256_add_epi16((a), (b))
#define _mm256_add_epi32(a, b) par2_shim_mm256_add_epi32((a), (b))
#define _mm256_add_epi64(a, b) par2_shim_mm256_add_epi64((a), (b))
#define _mm256_sub_epi8(a, b) par2_shim_mm256_sub_epi8((a), (b))
#define _mm256_sub_epi16(a, b) par2_shim_mm256_sub_epi16((a), (b))
#define _mm256_sub_epi32(a, b) par2_shim_mm256_sub_epi32((a), (b))
#define _mm256_sub_epi64(a, b) par2_shim_mm256_sub_epi64((a), (b))
#define _mm512_add_epi8(a, b) par2_shim_mm512_add_epi8((a), (b))
#define _mm512_add_epi16(a, b) par2_shim_mm512_add_epi16((a), (b))
#define _mm512_add_epi32(a, b) par2_shim_mm512_add_epi32((a), (b))
#define _mm512_add_epi64(a, b) par2_shim_mm512_add_epi64((a), (b))
#define _mm512_sub_epi8(a, b) par2_shim_mm512_sub_epi8((a), (b))
#define _mm512_sub_epi16(a, b) par2_shim_mm512_sub_epi16((a), (b))
#define _mm512_sub_epi32(a, b) par2_shim_mm512_sub_epi32((a), (b))
#define _mm512_sub_epi64(a, b) par2_shim_mm512_sub_epi64((a), (b))

#endif
