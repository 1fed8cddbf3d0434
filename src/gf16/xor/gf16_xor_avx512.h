// "Xor-Jit (AVX512)": the 64-byte member of the bit-plane layout (1024-byte
// blocks of 16 planes of 64 bytes, inputs packed in interleave groups of six)
// and the generator that writes, for each multiply call, a program of
// three-input plane XORs into the calling thread's 8192-byte code page.
//
// Generated code, per block: rax points at the destination block, rdx at
// the source block; the loop head adds 1024 to both and loads source planes
// 1-15 into zmm17-zmm31, the body loads plane 0 into zmm16 (single input).
// Output plane k is stored at [rax + 64k]. The body ends with cmp rax, rcx /
// jl <loop head>, then ret.
//
// The generator and the program drivers are plain code (they only write
// bytes); the kernels that copy code into the page and run it need AVX-512F
// and are reached only once the processor is known to have AVX-512 BW and VL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gf16/xor/gf16_xor.h"

extern "C" {

// Bit-plane converters, AVX-512 members: buffers in the layout aligned to 64.
void gf16_xor_prepare_avx512(void* dst, const void* src, size_t srcLen);
void gf16_xor_prepare_packed_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen, unsigned inputPackSize,
                                    unsigned inputNum, size_t chunkLen);
void gf16_xor_prepare_packed_cksum_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                          unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_xor_prepare_partial_packsum_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                             unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                             size_t partOffset, size_t partLen);
void gf16_xor_finish_block_avx512(void* block);
void gf16_xor_finish_copy_block_avx512(void* dst, const void* src);
void gf16_xor_finish_copy_blocku_avx512(void* dst, const void* src, size_t len);
void gf16_xor_finish_avx512(void* buf, size_t len);
void gf16_xor_finish_packed_avx512(void* dst, const void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum,
                                   size_t chunkLen);
int gf16_xor_finish_packed_cksum_avx512(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                        unsigned outputNum, size_t chunkLen);
int gf16_xor_finish_partial_packsum_avx512(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                           unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);
uint16_t gf16_xor64_replace_word(void* buf, size_t index, uint16_t newWord);

// The scratch (null without memory); jitOpt as for "Xor-Jit (AVX2)".
XorJitScratch* gf16_xor_jit_init_avx512(int polynomial, int jitOpt);
// A thread's 8192-byte page with its loop head written; null when none can
// be made. Released with gf16_xor_jit_uninit.
XorJitPage* gf16_xor_jit_init_mut_avx512();
// Writes the loop head (118 bytes) and returns its length.
size_t gf16_xor_jit_write_prologue_avx512(uint8_t* out);

// The body for coef (never 0): mode 1 multiply-add, else multiply;
// prefetchHint 0 none, else prefetches with that hint. Ends with cmp rax, rcx
// and the opcode of jl rel32, whose displacement the caller writes. Writes
// nothing past the position it returns.
uint8_t* gf16_xor_jit_emit_avx512(const XorJitScratch* scratch, uint8_t* out, uint16_t coef, int mode,
                                  int prefetchHint);
// The code that adds coef times the input based on register `reg` (2 rdx,
// 6 rsi, 7 rdi, 8 r8, 9 r9, 10 r10; its planes 1-15 already in zmm17-zmm31)
// into the accumulators zmm0-zmm15 (output plane k in zmm(k/2 + 8(k%2))).
// mode 2: the first input of a group, the accumulators start from the
// destination planes; 1: a further input.
uint8_t* gf16_xor_jit_emit_multi_avx512(const XorJitScratch* scratch, uint8_t* out, int reg, uint16_t coef, int mode);

// Kernels: len a positive multiple of 1024, buffers aligned to 64,
// mutScratch the calling thread's page. mul accepts dst == src; otherwise
// the regions must not overlap.
void gf16_xor_jit_mul_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                             void* mutScratch);
void gf16_xor_jit_muladd_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                void* mutScratch);
void gf16_xor_jit_muladd_prefetch_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                         void* mutScratch, const void* prefetch);
// dst[offset, offset + len) ^= sum of coefs[i] * src[i][offset, offset + len).
void gf16_xor_jit_muladd_multi_avx512(const void* scratch, unsigned regions, size_t offset, void* dst,
                                      const void* const* src, size_t len, const uint16_t* coefs, void* mutScratch);
// The same over one chunk group of a packed input buffer of packRegions
// inputs of len bytes (interleave groups of six); the first `regions` count.
void gf16_xor_jit_muladd_multi_packed_avx512(const void* scratch, unsigned packRegions, unsigned regions, void* dst,
                                             const void* src, size_t len, const uint16_t* coefs, void* mutScratch);

// Copies `bytes` (a multiple of 64) of code to `to` (32-byte aligned) in
// 64-byte steps, non-temporal when asked, and fences those stores.
void gf16_xor_jit_copy_code_avx512(uint8_t* to, const uint8_t* from, size_t bytes, int nonTemporal);

// Runs generated code with rax, rcx, rdx, rsi, rdi, r8, r9, r10 set from
// registers[0..7]; an ordinary call, so the calling convention protects the
// caller.
void gf16_xor_jit_enter_registers(const void* code, const uint64_t* registers);
}

// How a program reaches the page and runs. The kernels pass the copy above
// and the real entry; tests pass stand-ins that model them.
struct XorJit512Platform {
  void (*copyCode)(uint8_t* to, const uint8_t* from, size_t bytes, int nonTemporal);
  void (*enter)(const void* code, const uint64_t* registers);
};

enum class XorJit512Body { Mul, MulAdd, MulAddPrefetch };

// The program drivers behind the kernels (coefficient 0 handled by them too).
void gf16_xor_jit512_run(const XorJit512Platform& platform, const XorJitScratch* scratch, void* dst, const void* src,
                         size_t len, uint16_t coef, XorJitPage* page, XorJit512Body body, const void* prefetch);
void gf16_xor_jit512_run_multi(const XorJit512Platform& platform, const XorJitScratch* scratch, unsigned regions,
                               size_t offset, void* dst, const void* const* src, size_t len, const uint16_t* coefs,
                               XorJitPage* page);
void gf16_xor_jit512_run_packed(const XorJit512Platform& platform, const XorJitScratch* scratch, unsigned packRegions,
                                unsigned regions, void* dst, const void* src, size_t len, const uint16_t* coefs,
                                XorJitPage* page);

// Writes the program of one group of 1 to 6 inputs (coefs[0..n-1]) after
// the loop head at `out`, up to and including its cmp/jl opcode; packed:
// every input comes from rdx, whose interleave group is `width` wide.
uint8_t* gf16_xor_jit512_write_group(const XorJitScratch* scratch, uint8_t* out, const uint16_t* coefs, unsigned n,
                                     bool packed, unsigned width);

constexpr size_t kXorJit512PageLength = 8192;
// The staging buffer of jitOpt 1 and 2 holds the longest group program
// (six inputs) and the loop-head tail copied in front of it.
constexpr size_t kXorJit512Staging = 4096;
