// The bit-sliced ("xor") multiply methods: the bit-plane layout and its
// converters, and "Xor-Jit (AVX2)", which writes an XOR program for each
// coefficient into an executable page of the calling thread.
//
// Bit-plane layout, vector width V (16 bytes SSE2, 32 bytes AVX2): a block of
// 16*V bytes holds 8*V words as 16 planes of V bytes; plane k holds bit 15-k
// of every word, word w of the block at bit w%8 of byte w/8 of each plane.
// The processing checksum of a packed input or output is V/2 16-bit lanes,
// K <- K*x ^ (XOR of the block's 16 V-byte vectors) per plain block.
//
// Every function is reached only through a multiplier's kernel table; the
// *_avx2 ones only once the processor is known to run AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

// The method-wide table of a Xor-Jit method, read-only after its init.
struct XorJitScratch {
  // 16 nibble values v x 4 nibble positions p, 32 bytes each at 128v + 32p:
  // the rows of the bit matrix of the product by v*x^(4p), even output planes
  // first (rows of planes 0, 2, .., 14, then 1, 3, .., 15); bit q of a row is
  // set when input plane q feeds that output plane. ("Xor-Jit (SSE2)" keeps
  // the same matrices as pair codes, see gf16_xor_sse2.h.)
  uint8_t matrices[2048];
  int32_t jitOpt;               // how a body reaches the page (0 to 3)
  uint16_t prologueLen;         // loop head of the out-of-place area
  uint16_t prologueLenInPlace;  // loop head of the in-place area
};
static_assert(sizeof(XorJitScratch) == 2056, "scratch layout");

// One thread's code page. Both views are the same read/write/execute mapping
// here; the release still accepts records whose views differ.
struct XorJitPage {
  void* writeView;
  void* execView;
  size_t length;
};

extern "C" {

// Bit-plane converters, SSE2 members: 256-byte blocks; destination and packed
// buffers aligned to 16, plain sources and destinations at any alignment.
void gf16_xor_prepare_sse2(void* dst, const void* src, size_t srcLen);
void gf16_xor_prepare_packed_sse2(void* dst, const void* src, size_t srcLen, size_t sliceLen, unsigned inputPackSize,
                                  unsigned inputNum, size_t chunkLen);
void gf16_xor_prepare_packed_cksum_sse2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                        unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_xor_prepare_partial_packsum_sse2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                           unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                           size_t partOffset, size_t partLen);
void gf16_xor_finish_block_sse2(void* block);
void gf16_xor_finish_copy_block_sse2(void* dst, const void* src);
void gf16_xor_finish_copy_blocku_sse2(void* dst, const void* src, size_t len);
void gf16_xor_finish_sse2(void* buf, size_t len);
void gf16_xor_finish_packed_sse2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum,
                                 size_t chunkLen);
int gf16_xor_finish_packed_cksum_sse2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                      unsigned outputNum, size_t chunkLen);
int gf16_xor_finish_partial_packsum_sse2(void* dst, void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum,
                                         size_t chunkLen, size_t partOffset, size_t partLen);

// The same for AVX2: 512-byte blocks, buffers in the layout aligned to 32.
void gf16_xor_prepare_avx2(void* dst, const void* src, size_t srcLen);
void gf16_xor_prepare_packed_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen, unsigned inputPackSize,
                                  unsigned inputNum, size_t chunkLen);
void gf16_xor_prepare_packed_cksum_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                        unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_xor_prepare_partial_packsum_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                           unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                           size_t partOffset, size_t partLen);
void gf16_xor_finish_block_avx2(void* block);
void gf16_xor_finish_copy_block_avx2(void* dst, const void* src);
void gf16_xor_finish_copy_blocku_avx2(void* dst, const void* src, size_t len);
void gf16_xor_finish_avx2(void* buf, size_t len);
void gf16_xor_finish_packed_avx2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum,
                                 size_t chunkLen);
int gf16_xor_finish_packed_cksum_avx2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                      unsigned outputNum, size_t chunkLen);
int gf16_xor_finish_partial_packsum_avx2(void* dst, void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum,
                                         size_t chunkLen, size_t partOffset, size_t partLen);

// Word `index` of a buffer in the layout (the word it would be in plain
// words) is replaced by newWord; returns the old word. Any alignment.
uint16_t gf16_xor16_replace_word(void* buf, size_t index, uint16_t newWord);
uint16_t gf16_xor32_replace_word(void* buf, size_t index, uint16_t newWord);

// "Xor-Jit (AVX2)". The init builds the method's scratch (null without
// memory) for the low 16 bits of polynomial; jitOpt 1 and 2 stage each body
// on the stack and copy it into the page with non-temporal or plain stores,
// 3 touches the body's lines first, anything else writes it straight.
XorJitScratch* gf16_xor_jit_init_avx2(int polynomial, int jitOpt);
// A thread's page with its two loop heads written; null when none can be made.
XorJitPage* gf16_xor_jit_init_mut_avx2();
void gf16_xor_jit_uninit(XorJitPage* page);
// A page record over a new mapping of `length` bytes, nothing written; null
// when the mapping fails or is not aligned to 64 (nothing is left behind).
XorJitPage* gf16_xor_jit_map_page(size_t length);

// Kernels: len a positive multiple of 512, buffers aligned to 32, mutScratch
// the calling thread's page. mul accepts dst == src; otherwise the regions
// must not overlap.
void gf16_xor_jit_mul_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                           void* mutScratch);
void gf16_xor_jit_muladd_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                              void* mutScratch);
void gf16_xor_jit_muladd_prefetch_avx2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                       void* mutScratch, const void* prefetch);

// The generator: writes the body for coef (never 0) at out and returns the
// position after it. mode 1: multiply-add body, else multiply; prefetchHint
// 0: no prefetch step, else prefetches with that hint. The body ends with
// cmp rdx, rcx and the opcode of jl rel32, whose displacement the caller
// writes. It may store up to 32 bytes past the position it returns.
uint8_t* gf16_xor_jit_emit_avx2(const XorJitScratch* scratch, uint8_t* out, uint16_t coef, int mode, int prefetchHint);
// The first instruction(s) of accumulator ymm `acc` from input planes low
// and high (low >= 16: none; high < 0: no second plane).
uint8_t* gf16_xor_jit_emit_op_avx2(uint8_t* out, int acc, int low, int high);
// Writes both loop heads and reports their lengths.
void gf16_xor_jit_write_prologue_avx2(uint8_t* outOfPlace, uint8_t* inPlace, uint16_t* outOfPlaceLen,
                                      uint16_t* inPlaceLen);

// Runs generated code: an ordinary call, so the calling convention protects
// the caller. The program is entered with rax, rdx, rcx and rsi set to the
// given values and returns with ret.
void gf16_xor_jit_enter(const void* code, const void* rax, void* rdx, const void* rcx, const void* rsi);

// Fills the 2048-byte matrix table of a scratch (even/odd rows) for the low
// 16 bits of polynomial.
void gf16_xor_jit_fill_rows(uint8_t* table, int polynomial);
}

// Code page geometry shared by the page maker and the kernels.
constexpr size_t kXorJitPageLength = 4096;
constexpr size_t kXorJitInPlaceArea = 2048;
