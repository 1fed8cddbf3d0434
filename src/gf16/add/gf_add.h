// Vector multi-region adds (XOR of several sources into one destination):
// plain regions, and the inputs of one chunk group of a packed input buffer.
// Per-processor kernels, reached only through a multiplier's kernel table.
//
// Kernels check nothing: lengths, alignment and counts are the caller's
// guarantee. With no region or a length of 0 they touch no memory.
#pragma once

#include <cstddef>

extern "C" {

// Plain add: dst[offset + p] ^= src[k][offset + p] for every source k and
// 0 <= p < len. len is a multiple of the vector width W; dst + offset and
// every src[k] + offset are aligned to W. Sources per pass: 4 (SSE2), 6
// (AVX2, AVX-512).
void gf_add_multi_sse2(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);
void gf_add_multi_avx2(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);
void gf_add_multi_avx512(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);

// Entry points of the ARM and RISC-V methods; they do nothing on x86-64,
// where those methods are never available.
void gf_add_multi_neon(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);
void gf_add_multi_sve(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);
void gf_add_multi_sve2(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);
void gf_add_multi_rvv(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);

// Packed add: dst (len bytes) ^= inputs 0 .. regions - 1 of the chunk group
// at src, packed for inputPackSize inputs. In gf_add_multi_packed_v<V>i<I>_<isa>
// a block is V vectors (B = V * W bytes) and I inputs form an interleave
// group: block b of member k of group g (width m, I except a narrower last
// group) lies at src + g * I * len + (b * m + k) * B. len is a multiple of B,
// src and dst are aligned to W, regions <= inputPackSize.
//
// The packpf forms add the same and prefetch (PREFETCHT1): their first 2^s
// passes the next output block from prefetchOut (s = 1 when V >= 2, else 0),
// each later full pass the next len >> s bytes from prefetchIn (none when it
// is null). prefetchOut must not be null.
#define GF_ADD_PACKED_PAIR(name)                                                                                     \
  void gf_add_multi_packed_##name(unsigned inputPackSize, unsigned regions, void* dst, const void* src, size_t len); \
  void gf_add_multi_packpf_##name(unsigned inputPackSize, unsigned regions, void* dst, const void* src, size_t len,  \
                                  const void* prefetchIn, const void* prefetchOut);

// 16-byte vectors.
GF_ADD_PACKED_PAIR(v2i1_sse2)   // gf_add_multi_packed_v2i1_sse2, gf_add_multi_packpf_v2i1_sse2
GF_ADD_PACKED_PAIR(v16i1_sse2)  // gf_add_multi_packed_v16i1_sse2, gf_add_multi_packpf_v16i1_sse2
GF_ADD_PACKED_PAIR(v1i6_sse2)   // gf_add_multi_packed_v1i6_sse2, gf_add_multi_packpf_v1i6_sse2
GF_ADD_PACKED_PAIR(v2i3_sse2)   // gf_add_multi_packed_v2i3_sse2, gf_add_multi_packpf_v2i3_sse2
GF_ADD_PACKED_PAIR(v1i2_sse2)   // gf_add_multi_packed_v1i2_sse2, gf_add_multi_packpf_v1i2_sse2

// 32-byte vectors.
GF_ADD_PACKED_PAIR(v2i1_avx2)   // gf_add_multi_packed_v2i1_avx2, gf_add_multi_packpf_v2i1_avx2
GF_ADD_PACKED_PAIR(v16i1_avx2)  // gf_add_multi_packed_v16i1_avx2, gf_add_multi_packpf_v16i1_avx2
GF_ADD_PACKED_PAIR(v2i3_avx2)   // gf_add_multi_packed_v2i3_avx2, gf_add_multi_packpf_v2i3_avx2
GF_ADD_PACKED_PAIR(v1i2_avx2)   // gf_add_multi_packed_v1i2_avx2, gf_add_multi_packpf_v1i2_avx2
GF_ADD_PACKED_PAIR(v1i6_avx2)   // gf_add_multi_packed_v1i6_avx2, gf_add_multi_packpf_v1i6_avx2
GF_ADD_PACKED_PAIR(v1i1_avx2)   // gf_add_multi_packed_v1i1_avx2, gf_add_multi_packpf_v1i1_avx2

// 64-byte vectors.
GF_ADD_PACKED_PAIR(v2i3_avx512)   // gf_add_multi_packed_v2i3_avx512, gf_add_multi_packpf_v2i3_avx512
GF_ADD_PACKED_PAIR(v2i4_avx512)   // gf_add_multi_packed_v2i4_avx512, gf_add_multi_packpf_v2i4_avx512
GF_ADD_PACKED_PAIR(v2i6_avx512)   // gf_add_multi_packed_v2i6_avx512, gf_add_multi_packpf_v2i6_avx512
GF_ADD_PACKED_PAIR(v1i6_avx512)   // gf_add_multi_packed_v1i6_avx512, gf_add_multi_packpf_v1i6_avx512
GF_ADD_PACKED_PAIR(v16i6_avx512)  // gf_add_multi_packed_v16i6_avx512, gf_add_multi_packpf_v16i6_avx512
GF_ADD_PACKED_PAIR(v1i12_avx512)  // gf_add_multi_packed_v1i12_avx512, gf_add_multi_packpf_v1i12_avx512
GF_ADD_PACKED_PAIR(v1i1_avx512)   // gf_add_multi_packed_v1i1_avx512, gf_add_multi_packpf_v1i1_avx512
GF_ADD_PACKED_PAIR(v1i2_avx512)   // gf_add_multi_packed_v1i2_avx512, gf_add_multi_packpf_v1i2_avx512
GF_ADD_PACKED_PAIR(v1i3_avx512)   // gf_add_multi_packed_v1i3_avx512, gf_add_multi_packpf_v1i3_avx512
GF_ADD_PACKED_PAIR(v2i1_avx512)   // gf_add_multi_packed_v2i1_avx512, gf_add_multi_packpf_v2i1_avx512
GF_ADD_PACKED_PAIR(v2i2_avx512)   // gf_add_multi_packed_v2i2_avx512, gf_add_multi_packpf_v2i2_avx512

// ARM and RISC-V entry points: they do nothing on x86-64.
GF_ADD_PACKED_PAIR(shuffle_neon)  // gf_add_multi_packed_shuffle_neon, gf_add_multi_packpf_shuffle_neon
GF_ADD_PACKED_PAIR(clmul_neon)    // gf_add_multi_packed_clmul_neon, gf_add_multi_packpf_clmul_neon
GF_ADD_PACKED_PAIR(sve)           // gf_add_multi_packed_sve, gf_add_multi_packpf_sve
GF_ADD_PACKED_PAIR(v2i3_sve2)     // gf_add_multi_packed_v2i3_sve2, gf_add_multi_packpf_v2i3_sve2
GF_ADD_PACKED_PAIR(v1i6_sve2)     // gf_add_multi_packed_v1i6_sve2, gf_add_multi_packpf_v1i6_sve2
GF_ADD_PACKED_PAIR(v2i4_sve2)     // gf_add_multi_packed_v2i4_sve2, gf_add_multi_packpf_v2i4_sve2
GF_ADD_PACKED_PAIR(v2i8_sve2)     // gf_add_multi_packed_v2i8_sve2, gf_add_multi_packpf_v2i8_sve2
GF_ADD_PACKED_PAIR(v2i3_rvv)      // gf_add_multi_packed_v2i3_rvv, gf_add_multi_packpf_v2i3_rvv

#undef GF_ADD_PACKED_PAIR
}
