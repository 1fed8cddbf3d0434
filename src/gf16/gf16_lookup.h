// The portable multiply kernels: "Lookup" (two 256-entry product tables per
// call), "3-part Lookup" (tables over 11, 10 and 11 bits of a word pair) and
// "Lookup (SSE2)" (the first scheme on 16-byte blocks). They need no scratch;
// every table lives on the stack of the call.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Overwrites dst with src * coef, word by word. Neither scratch pointer is read, so null will do;
// len has to be a multiple of 8.
void gf16_lookup_mul(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch);
// XORs the product into dst, so dst must hold initialised data beforehand.
void gf16_lookup_muladd(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch);
// With coef 2 and a source word 0x8000, dst[0] is XORed with 0x100B and dst[1] with 0x2016, the
// product by coef squared. offset is in bytes and applies to src and to each dst[o].
void gf16_lookup_powadd(const void* scratch, unsigned outputs, size_t offset, void** dst, const void* src, size_t len,
                        uint16_t coef);
// Gives the bytes handled per loop step, which len must be a multiple of.
size_t gf16_lookup_stride();

// Lengths for these kernels follow gf16_lookup3_stride(), not the stride of the plain lookup.
void gf16_lookup3_mul(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch);
void gf16_lookup3_muladd(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch);
// Expects its sources in the bit order of gf16_lookup3_rearrange, which splits a word pair into
// table indices; plain words would index the tables with the wrong bits.
void gf16_lookup3_muladd_multi_packed(const void* scratch, unsigned packRegions, unsigned regions, void* dst,
                                      const void* src, size_t len, const uint16_t* coefs, void* mutScratch);
size_t gf16_lookup3_stride();

// Has the signature of the portable kernel, so either one fits the same slot of the kernel table.
void gf16_lookup_mul_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch);
void gf16_lookup_muladd_sse2(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                             void* mutScratch);

// Layout kernels of the three methods (plain words, interleave 1).
void gf16_lookup_prepare_packed_cksum_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                              unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
// Takes a window, partOffset and partLen, so that a slice can be packed in pieces.
void gf16_lookup_prepare_partial_packsum_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                                 unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                                 size_t partOffset, size_t partLen);
void gf16_lookup_finish_packed_generic(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                       unsigned outputNum, size_t chunkLen);
// The return value carries the checksum verdict, which gf16_lookup_finish_packed_generic has no
// way to report.
int gf16_lookup_finish_packed_cksum_generic(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                            unsigned outputNum, size_t chunkLen);
// src is written as well as read, because the check is carried in it from part to part; calls for
// the same output must therefore not overlap in time.
int gf16_lookup_finish_partial_packsum_generic(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                               unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);

// 3-part Lookup has prepare kernels of its own because its packed input is rearranged, whereas the
// plain lookup works on unchanged words.
void gf16_lookup3_prepare_packed_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                         unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_lookup3_prepare_packed_cksum_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                               unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_lookup3_prepare_partial_packsum_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                                  unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                                  size_t partOffset, size_t partLen);

void gf16_lookup_prepare_packed_cksum_sse2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                           unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
void gf16_lookup_prepare_partial_packsum_sse2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                              unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                              size_t partOffset, size_t partLen);
void gf16_lookup_finish_packed_sse2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                    unsigned outputNum, size_t chunkLen);
int gf16_lookup_finish_packed_cksum_sse2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                         unsigned outputNum, size_t chunkLen);
int gf16_lookup_finish_partial_packsum_sse2(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                            unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen);
}

// The packed-input bit arrangement of "3-part Lookup", on two 32-bit units:
// per unit (w0, w1): w0 bits 0-10, w1 bits 0-10, w0 bits 11-15, w1 bits 11-15.
static inline uint64_t gf16_lookup3_rearrange(uint64_t v) {
  // The first mask keeps w0 bits 0-10 and w1 bits 11-15, which are already in place. The shifts
  // bring w1's low part down to bit 11 and w0's high part up to bit 22, and their masks also drop
  // bits that a 64-bit shift carries into the other unit. A unit 0x00010800 (w0 = 0x0800, w1 =
  // 0x0001) becomes 0x00400800.
  return (v & 0xF80007FFF80007FFull) | ((v >> 5) & 0x003FF800003FF800ull) | ((v << 11) & 0x07C0000007C00000ull);
}

static inline uint64_t gf16_lookup3_unrearrange(uint64_t v) {
  // The same bits stay in place and the two shifts run the other way, so 0x00400800 gives
  // 0x00010800 again.
  return (v & 0xF80007FFF80007FFull) | ((v << 5) & 0x07FF000007FF0000ull) | ((v >> 11) & 0x0000F8000000F800ull);
}
