// Shapes of the kernel entry points and the table a multiplier holds.
// Kernels take the method's read-only scratch first and the calling thread's
// mutable scratch after the fixed arguments; lengths are byte counts that are
// multiples of the method's stride.
#pragma once

#include <cstddef>
#include <cstdint>

// The overwriting and the adding kernels share this type, so the compiler can't catch one being
// stored in the other's slot.
typedef void (*Galois16MulFunc)(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                void* mutScratch);
typedef void (*Galois16MulPfFunc)(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                  void* mutScratch, const void* prefetch);
// The lookup version adds src * coef^(o + 1) to dst[o], with offset applied to the source and the
// destinations alike. There is no mutable scratch argument, so working tables have to live
// elsewhere, such as on the stack.
typedef void (*Galois16PowAddFunc)(const void* scratch, unsigned outputs, size_t offset, void** dst, const void* src,
                                   size_t len, uint16_t coef);
// Sources come as an array of pointers and coefs as an array, where Galois16MulFunc takes one of
// each.
typedef void (*Galois16MulMultiFunc)(const void* scratch, unsigned regions, size_t offset, void* dst,
                                     const void* const* src, size_t len, const uint16_t* coefs, void* mutScratch);
// Sources are reached from one base pointer by srcStride, so they must lie evenly spaced in a
// single buffer.
typedef void (*Galois16MulStridePfFunc)(const void* scratch, unsigned regions, size_t srcStride, void* dst,
                                        const void* src, size_t len, const uint16_t* coefs, void* mutScratch,
                                        const void* prefetch);
// packRegions and regions are neighbours of the same type, so swapping them compiles without
// complaint.
typedef void (*Galois16MulPackedFunc)(const void* scratch, unsigned packRegions, unsigned regions, void* dst,
                                      const void* src, size_t len, const uint16_t* coefs, void* mutScratch);
typedef void (*Galois16MulPackPfFunc)(const void* scratch, unsigned packRegions, unsigned regions, void* dst,
                                      const void* src, size_t len, const uint16_t* coefs, void* mutScratch,
                                      const void* prefetchIn, const void* prefetchOut);

// One source into many destinations: region i at dst + i * dstStride.
typedef void (*Galois16MulFanoutFunc)(const void* scratch, unsigned regions, size_t dstStride, void* dst,
                                      const void* src, size_t len, const uint16_t* coefs, void* mutScratch);

// Receives no slice length, unlike the packed forms, so it knows nothing of padding up to one.
typedef void (*Galois16PrepareFunc)(void* dst, const void* src, size_t srcLen);
typedef void (*Galois16PreparePackedFunc)(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                          unsigned inputPackSize, unsigned inputNum, size_t chunkLen);
// partOffset and partLen let a slice be prepared over several calls.
typedef void (*Galois16PreparePartialFunc)(void* dst, const void* src, size_t srcLen, size_t sliceLen,
                                           unsigned inputPackSize, unsigned inputNum, size_t chunkLen,
                                           size_t partOffset, size_t partLen);
// Works in place, with one buffer for input and output, where the packed form writes to a separate
// dst.
typedef void (*Galois16FinishFunc)(void* buf, size_t len);
typedef void (*Galois16FinishPackedFunc)(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                         unsigned outputNum, size_t chunkLen);
// Takes the arguments of Galois16FinishPackedFunc but returns the verdict of the check, so callers
// must not drop the result.
typedef int (*Galois16FinishPackedCksumFunc)(void* dst, const void* src, size_t sliceLen, unsigned numOutputs,
                                             unsigned outputNum, size_t chunkLen);
// The running check lives in the output's checksum block, hence a writable source.
typedef int (*Galois16FinishPartialFunc)(void* dst, void* src, size_t sliceLen, unsigned numOutputs, unsigned outputNum,
                                         size_t chunkLen, size_t partOffset, size_t partLen);
typedef uint16_t (*Galois16ReplaceWordFunc)(void* buf, size_t index, uint16_t newWord);

// No coefficient and no scratch: addition in GF(2^16) is XOR, which needs no tables.
typedef void (*Galois16AddMultiFunc)(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len);
typedef void (*Galois16AddPackedFunc)(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len);
typedef void (*Galois16AddPackPfFunc)(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len,
                                      const void* prefetchIn, const void* prefetchOut);
// dst needs room for sliceLen bytes plus one checksum block, and srcLen may not exceed sliceLen.
typedef void (*Galois16CksumCopyFunc)(void* dst, const void* src, size_t srcLen, size_t sliceLen);
// Returns 1 on a match. The bytes are copied to dst before the result is known, so on 0 the caller
// has to treat dst as bad data.
typedef int (*Galois16CksumCheckFunc)(void* dst, const void* src, size_t len);

// The kernel table of a multiplier. Multiply entries carry a leading
// underscore: callers go through the guarded operations of Galois16Mul. The
// layout, add and copy entries are called directly. Null means "none".
struct Galois16MulKernels {
  // _mul overwrites dst, while _mul_add XORs the product into what is there.
  Galois16MulFunc _mul = nullptr;
  Galois16MulFunc _mul_add = nullptr;
  Galois16MulPfFunc _mul_add_pf = nullptr;
  Galois16PowAddFunc _pow_add = nullptr;
  Galois16MulMultiFunc _mul_add_multi = nullptr;
  Galois16MulStridePfFunc _mul_add_multi_stridepf = nullptr;
  Galois16MulPackedFunc _mul_add_multi_packed = nullptr;
  Galois16MulPackPfFunc _mul_add_multi_packpf = nullptr;
  Galois16MulFanoutFunc _mul_add_fanout = nullptr;

  // The layout entries belong with the multiply entries of the same method: input arranged for one
  // method, such as the bit order of 3-part Lookup, gives wrong products in a kernel that expects
  // another.
  Galois16PrepareFunc prepare = nullptr;
  Galois16PreparePackedFunc prepare_packed = nullptr;
  // Has the same type as prepare_packed, so assigning one to the other's slot goes unnoticed until
  // a checksum is missing or fails.
  Galois16PreparePackedFunc prepare_packed_cksum = nullptr;
  Galois16PreparePartialFunc prepare_partial_packsum = nullptr;
  Galois16FinishFunc finish = nullptr;
  Galois16FinishPackedFunc finish_packed = nullptr;
  Galois16FinishPackedCksumFunc finish_packed_cksum = nullptr;
  Galois16FinishPartialFunc finish_partial_packsum = nullptr;
  Galois16ReplaceWordFunc replace_word = nullptr;

  Galois16AddMultiFunc add_multi = nullptr;
  Galois16AddPackedFunc add_multi_packed = nullptr;
  Galois16AddPackPfFunc add_multi_packpf = nullptr;
  // This and cksum_copy_check must use the same block size: the generic form stores 8 checksum
  // bytes and the SSE2 form 16, folded over different lanes.
  Galois16CksumCopyFunc cksum_copy = nullptr;
  Galois16CksumCheckFunc cksum_copy_check = nullptr;
};
