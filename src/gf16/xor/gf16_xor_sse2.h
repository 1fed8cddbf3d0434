// The bit-sliced methods for 16-byte vectors: "Xor (SSE2)", which walks
// per-coefficient lists of input planes, and "Xor-Jit (SSE2)", which writes
// an XOR program for each coefficient into the calling thread's code page.
// Both work on 256-byte blocks of the bit-plane layout (gf16_xor.h) with
// buffers aligned to 16; len is a positive multiple of 256. mul accepts
// dst == src; otherwise the regions must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gf16/xor/gf16_xor.h"

extern "C" {

// "Xor (SSE2)". The table: for nibble value v at nibble position p, the 16
// rows of the matrix of the product by v*x^(4p) as 16-bit words at
// 128v + 32p + 2j (row j: output plane j; bit q set when input plane q
// feeds it). 2048 bytes aligned to 16, null without memory.
void* gf16_xor_init_sse2(int polynomial);
void gf16_xor_mul_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch);
void gf16_xor_muladd_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch);

// Fills the natural-order row table of "Xor (SSE2)" for the low 16 bits of
// polynomial.
void gf16_xor_fill_matrix_rows(uint8_t* table, int polynomial);

// "Xor-Jit (SSE2)". Its scratch holds the matrices as pair codes: entry
// (v, p) is eight 32-bit words, word i for output planes 2i and 2i+1, bits
// 2q and 2q+1 set when input plane q feeds the even and the odd plane.
XorJitScratch* gf16_xor_jit_init_sse2(int polynomial, int jitOpt);
XorJitPage* gf16_xor_jit_init_mut_sse2();
void gf16_xor_jit_mul_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                           void* mutScratch);
void gf16_xor_jit_muladd_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                              void* mutScratch);
void gf16_xor_jit_muladd_prefetch_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                       void* mutScratch, const void* prefetch);

// The generator: the body for coef (never 0) at out, returning the position
// after it; mode 1 multiply-add, else multiply; prefetchHint 0 none. It ends
// with cmp rdx, rcx and the opcode of jl rel32, and may store up to 16 bytes
// past the position it returns.
uint8_t* gf16_xor_jit_emit_sse2(const XorJitScratch* scratch, uint8_t* out, uint16_t coef, int mode, int prefetchHint);
// Writes both loop heads and reports their lengths.
void gf16_xor_jit_write_prologue_sse2(uint8_t* outOfPlace, uint8_t* inPlace, uint16_t* outOfPlaceLen,
                                      uint16_t* inPlaceLen);
}
