// Portable multi-region adds (XOR): the defaults of every multiplier, and the
// variants of "3-part Lookup", whose packed inputs are bit-rearranged.
#pragma once

#include <cstddef>

extern "C" {
void gf_add_multi_generic(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);
void gf_add_multi_packed_generic(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len);
void gf_add_multi_packpf_generic(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len,
                                 const void* prefetchIn, const void* prefetchOut);
void gf_add_multi_packed_lookup3(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len);
void gf_add_multi_packpf_lookup3(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len,
                                 const void* prefetchIn, const void* prefetchOut);
}
