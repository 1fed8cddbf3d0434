// The nibble-shuffle multiply methods: their reduction table, word access in
// the byte-plane layouts, and the kernels of "Shuffle (SSSE3)", "Shuffle (AVX)",
// "Shuffle (AVX2)" and "Shuffle (AVX512)". The kernels live in per-processor files and are
// reached only through a multiplier's kernel table once the method is set up.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the scratch holds the entry of coefficient nibble p (0..3) of value v
// (0..15): kShuffleNibbleTables + kShuffleNibbleEntry * (16p + v). The entry
// holds, for j = 0..3, the low then the high bytes of (v << 4p) * k * x^(4j)
// for k = 0..15 (32 bytes per j).
constexpr size_t kShuffleNibbleTables = 64;
constexpr size_t kShuffleNibbleEntry = 128;
constexpr size_t kShuffleScratchBytes = kShuffleNibbleTables + 64 * kShuffleNibbleEntry;

extern "C" {

// The shuffle methods' scratch, aligned to 64; the caller frees it with
// free(). Bytes 0-15: the reduction table (entry n: low byte of the
// carry-less product of n and poly). From byte kShuffleNibbleTables: the
// nibble tables of every coefficient nibble (see gf16_shuffle_tables.h), from
// which a kernel puts together the tables of any coefficient with a few loads
// and XORs instead of building them afresh on every call. Null for a
// polynomial outside 0x11000..0x1101F, or when no memory can be had.
void* gf16_shuffle_init_x86(int poly);

// Read word `index` of a buffer in the byte-plane layout of 32-byte (16),
// 64-byte (32) or 128-byte (64) blocks and store newWord in its place; return
// the old word.
uint16_t gf16_shuffle16_replace_word(void* buf, size_t index, uint16_t newWord);
uint16_t gf16_shuffle32_replace_word(void* buf, size_t index, uint16_t newWord);
uint16_t gf16_shuffle64_replace_word(void* buf, size_t index, uint16_t newWord);

// "Shuffle (SSSE3)" and "Shuffle (AVX)": 32-byte blocks, 16-byte aligned
// buffers; the two members give the same bytes.
void gf16_shuffle_mul_ssse3(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                            void* mutScratch);
void gf16_shuffle_muladd_ssse3(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                               void* mutScratch);
void gf16_shuffle_muladd_prefetch_ssse3(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                        void* mutScratch, const void* prefetch);
// Region i at dst + i * dstStride ^= coefs[i] * src, the source split into
// nibbles once for all regions (the same bytes as a multiply-add per region).
void gf16_shuffle_muladd_fanout_ssse3(const void* scratch, unsigned regions, size_t dstStride, void* dst,
                                      const void* src, size_t len, const uint16_t* coefs, void* mutScratch);

void gf16_shuffle_prepare_ssse3(void* dst, const void* src, size_t srcLen);
void gf16_shuffle_finish_ssse3(void* buf, size_t len);

void gf16_shuffle_prepare_packed_ssse3(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                       unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle_prepare_packed_cksum_ssse3(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                             unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle_prepare_partial_packsum_ssse3(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                                unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                                size_t partOffset, size_t partLen);
void gf16_shuffle_finish_packed_ssse3(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                      unsigned outputNum, size_t chunkLen);
int gf16_shuffle_finish_packed_cksum_ssse3(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                           unsigned outputNum, size_t chunkLen);
int gf16_shuffle_finish_partial_packsum_ssse3(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                              unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);

void gf16_shuffle_mul_avx(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch);
void gf16_shuffle_muladd_avx(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                             void* mutScratch);
void gf16_shuffle_muladd_prefetch_avx(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                      void* mutScratch, const void* prefetch);
void gf16_shuffle_muladd_fanout_avx(const void* scratch, unsigned regions, size_t dstStride, void* dst, const void* src,
                                    size_t len, const uint16_t* coefs, void* mutScratch);

void gf16_shuffle_prepare_avx(void* dst, const void* src, size_t srcLen);
void gf16_shuffle_finish_avx(void* buf, size_t len);

void gf16_shuffle_prepare_packed_avx(void* dst, const void* src, size_t srcLen, size_t sliceLen, unsigned inputPackSize,
                                     unsigned inputNum, size_t chunkLen);
void gf16_shuffle_prepare_packed_cksum_avx(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                           unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle_prepare_partial_packsum_avx(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                              unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                              size_t partOffset, size_t partLen);
void gf16_shuffle_finish_packed_avx(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                    unsigned outputNum, size_t chunkLen);
int gf16_shuffle_finish_packed_cksum_avx(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                         unsigned outputNum, size_t chunkLen);
int gf16_shuffle_finish_partial_packsum_avx(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                            unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);

// "Shuffle (AVX2)": 64-byte blocks, 32-byte aligned buffers.
void gf16_shuffle_mul_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                           void* mutScratch);
void gf16_shuffle_muladd_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                              void* mutScratch);
void gf16_shuffle_muladd_prefetch_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                       void* mutScratch, const void* prefetch);
void gf16_shuffle_muladd_fanout_avx2(const void* scratch, unsigned regions, size_t dstStride, void* dst,
                                     const void* src, size_t len, const uint16_t* coefs, void* mutScratch);

void gf16_shuffle_prepare_avx2(void* dst, const void* src, size_t srcLen);
void gf16_shuffle_finish_avx2(void* buf, size_t len);

void gf16_shuffle_prepare_packed_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                      unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle_prepare_packed_cksum_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                            unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle_prepare_partial_packsum_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                               unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                               size_t partOffset, size_t partLen);
void gf16_shuffle_finish_packed_avx2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                     unsigned outputNum, size_t chunkLen);
int gf16_shuffle_finish_packed_cksum_avx2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                          unsigned outputNum, size_t chunkLen);
int gf16_shuffle_finish_partial_packsum_avx2(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                             unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);

// "Shuffle (AVX512)": 128-byte blocks, 64-byte aligned buffers, packed
// inputs in interleave groups of three.
void gf16_shuffle_mul_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                             void* mutScratch);
void gf16_shuffle_muladd_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                void* mutScratch);
void gf16_shuffle_muladd_prefetch_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                         void* mutScratch, const void* prefetch);
void gf16_shuffle_muladd_fanout_avx512(const void* scratch, unsigned regions, size_t dstStride, void* dst,
                                       const void* src, size_t len, const uint16_t* coefs, void* mutScratch);

// dst ^= the sum of coefs[i] times input i, three inputs per pass: inputs by
// pointer (at offset), at a stride, or from one chunk group of the packed
// input buffer; the prefetching forms name len bytes of the next output (and
// of prefetchIn, when set, for passes after the first two) in prefetch hints.
void gf16_shuffle_muladd_multi_avx512(const void* scratch, unsigned regions, size_t offset, void* dst,
                                      const void* const* src, size_t len, const uint16_t* coefs, void* mutScratch);
void gf16_shuffle_muladd_multi_stridepf_avx512(const void* scratch, unsigned regions, size_t srcStride, void* dst,
                                               const void* src, size_t len, const uint16_t* coefs, void* mutScratch,
                                               const void* prefetch);
void gf16_shuffle_muladd_multi_packed_avx512(const void* scratch, unsigned packRegions, unsigned regions, void* dst,
                                             const void* src, size_t len, const uint16_t* coefs, void* mutScratch);
void gf16_shuffle_muladd_multi_packpf_avx512(const void* scratch, unsigned packRegions, unsigned regions, void* dst,
                                             const void* src, size_t len, const uint16_t* coefs, void* mutScratch,
                                             const void* prefetchIn, const void* prefetchOut);

void gf16_shuffle_prepare_avx512(void* dst, const void* src, size_t srcLen);
void gf16_shuffle_finish_avx512(void* buf, size_t len);

void gf16_shuffle_prepare_packed_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                        unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle_prepare_packed_cksum_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                              unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle_prepare_partial_packsum_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                                 unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                                 size_t partOffset, size_t partLen);
void gf16_shuffle_finish_packed_avx512(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                       unsigned outputNum, size_t chunkLen);
int gf16_shuffle_finish_packed_cksum_avx512(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                            unsigned outputNum, size_t chunkLen);
int gf16_shuffle_finish_partial_packsum_avx512(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                               unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);
}
