// The two-plane nibble-shuffle methods "Shuffle2x (AVX2)" and "Shuffle2x
// (AVX512)": one block is one vector holding the low bytes of its words in
// order, then their high bytes. The kernels live in per-processor files and
// are reached only through a multiplier's kernel table once the method is set
// up; their scratch is the shuffle methods' (gf16_shuffle_init_x86).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Word `index` of a buffer in the two-plane layout of 32-byte (2x16) or
// 64-byte (2x32) blocks is replaced by newWord; the old word is returned.
uint16_t gf16_shuffle2x16_replace_word(void* buf, size_t index, uint16_t newWord);
// The index is not checked against the buffer, and bytes are accessed singly, so buf needs no
// alignment here. Word 37 lies in block 37 / 32 = 1 at position 5: its low byte is at 64 + 5 = 69
// and its high byte 32 further, at 101. The 2x16 version also finds the low byte at 69 but the
// high byte at 85, so using the wrong width for a buffer corrupts another word.
uint16_t gf16_shuffle2x32_replace_word(void* buf, size_t index, uint16_t newWord);

// "Shuffle2x (AVX2)": 32-byte blocks and alignment, two inputs per pass.
// The lookup vectors A, B, C, D of a coefficient, one vector each, 16-byte
// aligned.
void gf16_shuffle2x_setup_vec_avx2(const void* scratch, uint16_t coef, void* a, void* b, void* c, void* d);
// The scratch table must come from gf16_shuffle_init_x86; set-up reports failure when that returns
// null. Its nibble entries are indexed 16 * p + v for value v in coefficient nibble p.
// Multiplication distributes over XOR, so the products for coefficient 0x1234 are the XOR of
// entries 4, 19, 34 and 49.
void gf16_shuffle2x_mul_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                             void* mutScratch);
// Each data byte can affect both bytes of its product, but a byte shuffle looks up only within its
// own 16-byte lane, and here each plane fills one lane. swapHalves exists to carry results across:
// 0x4E exchanges the two lanes.
void gf16_shuffle2x_muladd_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                void* mutScratch);
void gf16_shuffle2x_muladd_multi_avx2(const void* scratch, unsigned regions, size_t offset, void* dst,
                                      const void* const* src, size_t len, const uint16_t* coefs, void* mutScratch);
void gf16_shuffle2x_muladd_multi_stridepf_avx2(const void* scratch, unsigned regions, size_t srcStride, void* dst,
                                               const void* src, size_t len, const uint16_t* coefs, void* mutScratch,
                                               const void* prefetch);
// The packed input must have the interleave of two that this method's packers and adds are wired
// for (v1i2); changing one of them means changing all.
void gf16_shuffle2x_muladd_multi_packed_avx2(const void* scratch, unsigned inputPackSize, unsigned regions, void* dst,
                                             const void* src, size_t len, const uint16_t* coefs, void* mutScratch);
void gf16_shuffle2x_muladd_multi_packpf_avx2(const void* scratch, unsigned inputPackSize, unsigned regions, void* dst,
                                             const void* src, size_t len, const uint16_t* coefs, void* mutScratch,
                                             const void* prefetchIn, const void* prefetchOut);
// In a block, word 9 starts as bytes 18 and 19 and ends with its low byte at 9 and its high byte
// at 9 + 16 = 25, where gf16_shuffle2x16_replace_word looks for them.
void gf16_shuffle2x_prepare_avx2(void* dst, const void* src, size_t srcLen);
// Works in place. The 64-bit reordering 0, 2, 1, 3 is its own inverse, so toPlain uses the same
// constant as toLayout, but applies it before the byte shuffle instead of after.
void gf16_shuffle2x_finish_avx2(void* buf, size_t len);
void gf16_shuffle2x_prepare_packed_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                        unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle2x_prepare_packed_cksum_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                              unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle2x_prepare_partial_packsum_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                                 unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                                 size_t partOffset, size_t partLen);
void gf16_shuffle2x_finish_packed_avx2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                       unsigned outputNum, size_t chunkLen);
int gf16_shuffle2x_finish_packed_cksum_avx2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                            unsigned outputNum, size_t chunkLen);
// Unlike the whole-slice version above, src is not const, so the packed data must be in writable
// memory.
int gf16_shuffle2x_finish_partial_packsum_avx2(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                               unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);

// "Shuffle2x (AVX512)": 64-byte blocks and alignment, six inputs per pass.
// The lookup vectors of a coefficient, 64-byte aligned.
void gf16_shuffle2x_setup_vec_avx512(const void* scratch, uint16_t coef, void* a, void* b, void* c, void* d);
void gf16_shuffle2x_mul_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                               void* mutScratch);
// The lower plane spans two 16-byte lanes and the upper plane the other two, so halves repeats
// each 16-byte table in both lanes of its half; otherwise words 16 to 31 would be looked up in
// different tables from words 0 to 15.
void gf16_shuffle2x_muladd_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                  void* mutScratch);
void gf16_shuffle2x_muladd_multi_avx512(const void* scratch, unsigned regions, size_t offset, void* dst,
                                        const void* const* src, size_t len, const uint16_t* coefs, void* mutScratch);
void gf16_shuffle2x_muladd_multi_stridepf_avx512(const void* scratch, unsigned regions, size_t srcStride, void* dst,
                                                 const void* src, size_t len, const uint16_t* coefs, void* mutScratch,
                                                 const void* prefetch);
// Packed data is not interchangeable with the AVX2 method's: the interleave here is six (v1i6) and
// the blocks are twice as long.
void gf16_shuffle2x_muladd_multi_packed_avx512(const void* scratch, unsigned inputPackSize, unsigned regions, void* dst,
                                               const void* src, size_t len, const uint16_t* coefs, void* mutScratch);
void gf16_shuffle2x_muladd_multi_packpf_avx512(const void* scratch, unsigned inputPackSize, unsigned regions, void* dst,
                                               const void* src, size_t len, const uint16_t* coefs, void* mutScratch,
                                               const void* prefetchIn, const void* prefetchOut);
// Word 9 of a block, bytes 18 and 19, goes to bytes 9 and 9 + 32 = 41.
void gf16_shuffle2x_prepare_avx512(void* dst, const void* src, size_t srcLen);
// The 64-bit order used by toLayout is not its own inverse at this width, so toPlain needs the
// separate order 0, 4, 1, 5, 2, 6, 3, 7; a change to one must be matched in the other.
void gf16_shuffle2x_finish_avx512(void* buf, size_t len);
void gf16_shuffle2x_prepare_packed_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                          unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle2x_prepare_packed_cksum_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                                unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_shuffle2x_prepare_partial_packsum_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                                   unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                                   size_t partOffset, size_t partLen);
void gf16_shuffle2x_finish_packed_avx512(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                         unsigned outputNum, size_t chunkLen);
int gf16_shuffle2x_finish_packed_cksum_avx512(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                              unsigned outputNum, size_t chunkLen);
// As in the AVX2 version, src must be writable.
int gf16_shuffle2x_finish_partial_packsum_avx512(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                                 unsigned outputNum, size_t chunkLen, size_t partOffset,
                                                 size_t partLen);
}
