// The GFNI affine multiply methods "Affine (GFNI)", "Affine (GFNI+AVX2)",
// "Affine (GFNI+AVX512)", "Affine2x (GFNI)", "Affine2x (GFNI+AVX2)" and
// "Affine2x (GFNI+AVX512)": their matrix table, the word
// accessor of the affine2x layout, the packing converters and the multiply
// kernels. Kernels live in per-processor files and are reached only through a
// multiplier's kernel table once the method is set up.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The 2048-byte affine matrix table: for every nibble value v and nibble
// position p, the four 8x8 bit matrices (LL, HH, LH, HL) of the multiplication
// by v * x^(4p). 16- or 32-byte aligned; the caller frees it with free(). Only
// the low 16 bits of the polynomial count. Null when no memory can be had.
void* gf16_affine_init_gfni(int polynomial);
void* gf16_affine_init_avx2(int polynomial);

// Word accessor of the affine2x layout (lanes of eight low bytes followed by
// their eight high bytes): returns word `index` and stores newWord there.
uint16_t gf16_affine2x_replace_word(void* buf, size_t index, uint16_t newWord);

// ---- "Affine (GFNI)" (32-byte blocks) and "Affine (GFNI+AVX2)" (64-byte
// blocks) in the shuffle byte-plane layouts, three inputs per pass;
// "Affine (GFNI+AVX512)" (128-byte blocks), six inputs per pass.
#define GF16_AFFINE_DECLARE_KERNELS(prefix, suffix)                                                                  \
  void prefix##_mul_##suffix(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,             \
                             void* mutScratch);                                                                      \
  void prefix##_muladd_##suffix(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,          \
                                void* mutScratch);                                                                   \
  void prefix##_muladd_multi_##suffix(const void* scratch, unsigned regions, size_t offset, void* dst,               \
                                      const void* const* src, size_t len, const uint16_t* coefs, void* mutScratch);  \
  void prefix##_muladd_multi_stridepf_##suffix(const void* scratch, unsigned regions, size_t srcStride, void* dst,   \
                                               const void* src, size_t len, const uint16_t* coefs, void* mutScratch, \
                                               const void* prefetch);                                                \
  void prefix##_muladd_multi_packed_##suffix(const void* scratch, unsigned packRegions, unsigned regions, void* dst, \
                                             const void* src, size_t len, const uint16_t* coefs, void* mutScratch);  \
  void prefix##_muladd_multi_packpf_##suffix(const void* scratch, unsigned packRegions, unsigned regions, void* dst, \
                                             const void* src, size_t len, const uint16_t* coefs, void* mutScratch,   \
                                             const void* prefetchIn, const void* prefetchOut);

#define GF16_AFFINE_DECLARE_PACKERS(prefix, suffix)                                                          \
  void prefix##_prepare_packed_##suffix(void* dst, const void* src, size_t srcLen, size_t sliceLen,          \
                                        unsigned inputPackSize, unsigned inputNum, size_t chunkLen);         \
  void prefix##_prepare_packed_cksum_##suffix(void* dst, const void* src, size_t srcLen, size_t sliceLen,    \
                                              unsigned inputPackSize, unsigned inputNum, size_t chunkLen);   \
  void prefix##_prepare_partial_packsum_##suffix(void* dst, const void* src, size_t srcLen, size_t sliceLen, \
                                                 unsigned inputPackSize, unsigned inputNum, size_t chunkLen, \
                                                 size_t partOffset, size_t partLen);

GF16_AFFINE_DECLARE_KERNELS(gf16_affine, gfni)
GF16_AFFINE_DECLARE_KERNELS(gf16_affine, avx2)
GF16_AFFINE_DECLARE_KERNELS(gf16_affine, avx512)
void gf16_affine_muladd_prefetch_gfni(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                      void* mutScratch, const void* prefetch);
void gf16_affine_muladd_prefetch_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                      void* mutScratch, const void* prefetch);
void gf16_affine_muladd_prefetch_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                        void* mutScratch, const void* prefetch);
GF16_AFFINE_DECLARE_PACKERS(gf16_affine, gfni)
GF16_AFFINE_DECLARE_PACKERS(gf16_affine, avx2)
GF16_AFFINE_DECLARE_PACKERS(gf16_affine, avx512)

// ---- "Affine2x (GFNI)" (16-byte blocks) and "Affine2x (GFNI+AVX2)" (32-byte
// blocks) in the affine2x layout, six inputs per pass; "Affine2x
// (GFNI+AVX512)" (64-byte blocks), twelve inputs per pass; no prefetching
// mul_add.
GF16_AFFINE_DECLARE_KERNELS(gf16_affine2x, gfni)
GF16_AFFINE_DECLARE_KERNELS(gf16_affine2x, avx2)
GF16_AFFINE_DECLARE_KERNELS(gf16_affine2x, avx512)
GF16_AFFINE_DECLARE_PACKERS(gf16_affine2x, gfni)
GF16_AFFINE_DECLARE_PACKERS(gf16_affine2x, avx2)
GF16_AFFINE_DECLARE_PACKERS(gf16_affine2x, avx512)

void gf16_affine2x_prepare_gfni(void* dst, const void* src, size_t srcLen);
void gf16_affine2x_prepare_avx2(void* dst, const void* src, size_t srcLen);
void gf16_affine2x_prepare_avx512(void* dst, const void* src, size_t srcLen);
void gf16_affine2x_finish_gfni(void* buf, size_t len);
void gf16_affine2x_finish_avx2(void* buf, size_t len);
void gf16_affine2x_finish_avx512(void* buf, size_t len);
void gf16_affine2x_finish_packed_gfni(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                      unsigned outputNum, size_t chunkLen);
void gf16_affine2x_finish_packed_avx2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                      unsigned outputNum, size_t chunkLen);
void gf16_affine2x_finish_packed_avx512(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                        unsigned outputNum, size_t chunkLen);
int gf16_affine2x_finish_packed_cksum_gfni(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                           unsigned outputNum, size_t chunkLen);
int gf16_affine2x_finish_packed_cksum_avx2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                           unsigned outputNum, size_t chunkLen);
int gf16_affine2x_finish_packed_cksum_avx512(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                             unsigned outputNum, size_t chunkLen);
int gf16_affine2x_finish_partial_packsum_gfni(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                              unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);
int gf16_affine2x_finish_partial_packsum_avx2(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                              unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);
int gf16_affine2x_finish_partial_packsum_avx512(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                                unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);

#undef GF16_AFFINE_DECLARE_KERNELS
#undef GF16_AFFINE_DECLARE_PACKERS
}
