// Vector multi-region adds (XOR of several sources into one destination):
// plain regions, and the inputs of one chunk group of a packed input buffer.
// Per-processor kernels, reached only through a multiplier's kernel table.
#pragma once

#include <cstddef>

extern "C" {
// 32-byte vectors, six sources per pass; len a multiple of 32, all regions
// aligned to 32 at offset.
void gf_add_multi_avx2(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);

// Chunk groups of 64-byte blocks, one input per interleave group (input n at
// src + n * len); len a multiple of 64, src and dst aligned to 32.
void gf_add_multi_packed_v2i1_avx2(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len);
void gf_add_multi_packpf_v2i1_avx2(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len,
                                   const void* prefetchIn, const void* prefetchOut);

// The same with 64-byte vectors: plain regions aligned to 64, len a multiple
// of 64; chunk groups of 128-byte blocks in interleave groups of three (the
// last one narrower when packRegions is not a multiple of three), len a
// multiple of 128.
void gf_add_multi_avx512(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);
void gf_add_multi_packed_v2i3_avx512(unsigned packRegions, unsigned regions, void* dst, const void* src,
                                     size_t len);
void gf_add_multi_packpf_v2i3_avx512(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len,
                                     const void* prefetchIn, const void* prefetchOut);
}
