// Packed-buffer kernels of the lookup methods: plain words with interleave 1
// in 8-byte ("Lookup", "3-part Lookup") or 16-byte ("Lookup (SSE2)") blocks;
// "3-part Lookup" stores its packed inputs bit-rearranged.
#include "gf16/gf16_global.h"
#include "gf16/gf16_lookup.h"
#include "gf16/gf16_packed_generic.h"

namespace {

// Works in place on eight bytes, or two 32-bit units, at a time, so len must be a multiple of 8; a
// shorter rest would still be read and written as a full eight bytes.
void rearrangeBlock(void* block, size_t len) {
  char* bytes = static_cast<char*>(block);
  for (size_t i = 0; i < len; i += 8) gf16_store_u64(bytes + i, gf16_lookup3_rearrange(gf16_load_u64(bytes + i)));
}

// Needed when a later partial pack resumes: loadChecksum takes the running sum back out of the
// packed buffer, and further blocks can be folded in only as plain words. The finishers here use
// kPlain8 or kPlain16 and do not call it.
void unrearrangeBlock(void* block, size_t len) {
  char* bytes = static_cast<char*>(block);
  for (size_t i = 0; i < len; i += 8) gf16_store_u64(bytes + i, gf16_lookup3_unrearrange(gf16_load_u64(bytes + i)));
}

// Eight bytes per block and per checksum give four 16-bit lanes, which foldRun handles as one
// 64-bit word; null converters mean that blocks are copied unchanged.
constexpr Gf16PackedLayout kPlain8{8, 8, 1, nullptr, nullptr};
// The block size decides where blocks and checksum lie, so a buffer packed with this layout must
// also be finished with it.
constexpr Gf16PackedLayout kPlain16{16, 16, 1, nullptr, nullptr};
// Same geometry as kPlain8, so outputs of the 3-part kernel can be unpacked with kPlain8; just the
// order of bits within each 32-bit unit differs.
constexpr Gf16PackedLayout kLookup3{8, 8, 1, rearrangeBlock, unrearrangeBlock};

}  // namespace

extern "C" {

// Adds one checksum block after the slice: with sliceLen 32 the stream is 40 bytes and the
// checksum is block 4, counting from 0.
void gf16_lookup_prepare_packed_cksum_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                              unsigned inputPackSize, unsigned inputNum, size_t chunkLen) {
  gf16_prepare_packed(kPlain8, Gf16PackMode::Checksum, dst, src, srcLen, sliceLen, inputPackSize, inputNum, chunkLen, 0,
                      0);
}

// Pieces of one input go in ascending order from offset 0, as each later call picks up the sum
// that the previous one left in dst. With srcLen 20 and sliceLen 32, pieces (0, 16) and (16, 4)
// work, and the second also writes the zero padding.
void gf16_lookup_prepare_partial_packsum_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                                 unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                                 size_t partOffset, size_t partLen) {
  gf16_prepare_packed(kPlain8, Gf16PackMode::Partial, dst, src, srcLen, sliceLen, inputPackSize, inputNum, chunkLen,
                      partOffset, partLen);
}

void gf16_lookup_finish_packed_generic(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                       unsigned outputNum, size_t chunkLen) {
  // The cast just fits the shared signature; finishing writes to src in partial mode alone.
  gf16_finish_packed(kPlain8, Gf16PackMode::Plain, dst, const_cast<void*>(src), sliceLen, numOutputs, outputNum,
                     chunkLen, 0, 0);
}

int gf16_lookup_finish_packed_cksum_generic(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                            unsigned outputNum, size_t chunkLen) {
  // Checksum mode only reads the source.
  return gf16_finish_packed(kPlain8, Gf16PackMode::Checksum, dst, const_cast<void*>(src), sliceLen, numOutputs,
                            outputNum, chunkLen, 0, 0);
}

// src is not const: a piece that stops short of sliceLen writes its running sum over the checksum
// block and returns 1. The piece that ends the slice returns the verdict, 1 for a match and 0
// otherwise.
int gf16_lookup_finish_partial_packsum_generic(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                               unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen) {
  return gf16_finish_packed(kPlain8, Gf16PackMode::Partial, dst, src, sliceLen, numOutputs, outputNum, chunkLen,
                            partOffset, partLen);
}

void gf16_lookup3_prepare_packed_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                         unsigned inputPackSize, unsigned inputNum, size_t chunkLen) {
  gf16_prepare_packed(kLookup3, Gf16PackMode::Plain, dst, src, srcLen, sliceLen, inputPackSize, inputNum, chunkLen, 0,
                      0);
}

void gf16_lookup3_prepare_packed_cksum_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                               unsigned inputPackSize, unsigned inputNum, size_t chunkLen) {
  gf16_prepare_packed(kLookup3, Gf16PackMode::Checksum, dst, src, srcLen, sliceLen, inputPackSize, inputNum, chunkLen,
                      0, 0);
}

// A resumed piece loads the sum through unrearrangeBlock and stores it through rearrangeBlock, so
// the checksum block keeps the bit order that the packed kernel reads.
void gf16_lookup3_prepare_partial_packsum_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                                  unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                                  size_t partOffset, size_t partLen) {
  gf16_prepare_packed(kLookup3, Gf16PackMode::Partial, dst, src, srcLen, sliceLen, inputPackSize, inputNum, chunkLen,
                      partOffset, partLen);
}

// sliceLen and chunkLen must be multiples of 16 here, and the checksum lengthens the stream by 16
// bytes.
void gf16_lookup_prepare_packed_cksum_sse2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                           unsigned inputPackSize, unsigned inputNum, size_t chunkLen) {
  gf16_prepare_packed(kPlain16, Gf16PackMode::Checksum, dst, src, srcLen, sliceLen, inputPackSize, inputNum, chunkLen,
                      0, 0);
}

void gf16_lookup_prepare_partial_packsum_sse2(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                              unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                              size_t partOffset, size_t partLen) {
  gf16_prepare_packed(kPlain16, Gf16PackMode::Partial, dst, src, srcLen, sliceLen, inputPackSize, inputNum, chunkLen,
                      partOffset, partLen);
}

void gf16_lookup_finish_packed_sse2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                    unsigned outputNum, size_t chunkLen) {
  gf16_finish_packed(kPlain16, Gf16PackMode::Plain, dst, const_cast<void*>(src), sliceLen, numOutputs, outputNum,
                     chunkLen, 0, 0);
}

int gf16_lookup_finish_packed_cksum_sse2(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                         unsigned outputNum, size_t chunkLen) {
  return gf16_finish_packed(kPlain16, Gf16PackMode::Checksum, dst, const_cast<void*>(src), sliceLen, numOutputs,
                            outputNum, chunkLen, 0, 0);
}

// partOffset must be a multiple of 16, and so must partLen unless the piece ends the slice.
int gf16_lookup_finish_partial_packsum_sse2(void* dst, void* src, size_t sliceLen, unsigned numOutputs,
                                            unsigned outputNum, size_t chunkLen, size_t partOffset, size_t partLen) {
  return gf16_finish_packed(kPlain16, Gf16PackMode::Partial, dst, src, sliceLen, numOutputs, outputNum, chunkLen,
                            partOffset, partLen);
}
}
