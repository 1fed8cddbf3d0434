// "Shuffle (VBMI)": byte-permute multiply kernels on the 512-bit shuffle
// layout (128-byte blocks, high plane then low plane) and the packers of its
// packed input buffer (interleave groups of four). Its other converters and
// its word accessor are those of "Shuffle (AVX512)" (gf16_shuffle.h).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The method's table: bytes k and 64 + k hold the high and low byte of
// k * x^16 reduced by poly (k = 0..63). Null when the allocation fails or
// poly is not the field's 0x1100B, which the kernels build in; freed with
// free().
void* gf16_shuffle_init_vbmi(int poly);

void gf16_shuffle_mul_vbmi(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                           void* mutScratch);
void gf16_shuffle_muladd_vbmi(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                              void* mutScratch);
void gf16_shuffle_muladd_prefetch_vbmi(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                       void* mutScratch, const void* prefetch);

void gf16_shuffle_muladd_multi_vbmi(const void* scratch, unsigned regions, size_t offset, void* dst,
                                    const void* const* src, size_t len, const uint16_t* coefs, void* mutScratch);
void gf16_shuffle_muladd_multi_stridepf_vbmi(const void* scratch, unsigned regions, size_t srcStride, void* dst,
                                             const void* src, size_t len, const uint16_t* coefs, void* mutScratch,
                                             const void* prefetch);
void gf16_shuffle_muladd_multi_packed_vbmi(const void* scratch, unsigned packRegions, unsigned regions, void* dst,
                                           const void* src, size_t len, const uint16_t* coefs, void* mutScratch);
void gf16_shuffle_muladd_multi_packpf_vbmi(const void* scratch, unsigned packRegions, unsigned regions, void* dst,
                                           const void* src, size_t len, const uint16_t* coefs, void* mutScratch,
                                           const void* prefetchIn, const void* prefetchOut);

void gf16_shuffle_prepare_packed_vbmi(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                      unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle_prepare_packed_cksum_vbmi(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                            unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle_prepare_partial_packsum_vbmi(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                               unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                               size_t partOffset, size_t partLen);
}
