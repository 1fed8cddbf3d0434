// The multiplier: one object per user, bound to one multiply method for its
// life. It owns the method's read-only table and a table of kernel entry
// points; the guarded operations below check their preconditions and pick a
// fallback where the method has no kernel of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gf16/gf16_global.h"
#include "gf16/gf16_kernels.h"
#include "gf16/gf16_methods.h"

struct CpuCapabilities;
struct Galois16MethodCatalogue;
struct Galois16MethodSetup;

class Galois16Mul : public Galois16MulKernels {
 public:
  // Sets up method from the built-in methods for this processor. GF16_AUTO,
  // or a method that cannot be set up here, takes the automatic choice (the
  // next row of the decision table whenever one fails); a value outside the
  // numbering is "Lookup".
  explicit Galois16Mul(Galois16Methods method = GF16_AUTO);
  // The same from another catalogue of methods (tests use one whose methods
  // fail on purpose).
  Galois16Mul(Galois16Methods method, const Galois16MethodCatalogue& catalogue);
  // The same as on the described processor: the automatic choice, each
  // set-up row's condition and the way code is written for the
  // code-generating methods follow `processor`, not this machine. A method is
  // set up when the description says it runs there, so kernels set up for a
  // processor this machine is not must not be called here.
  Galois16Mul(Galois16Methods method, const Galois16MethodCatalogue& catalogue, const CpuCapabilities& processor);
  ~Galois16Mul();
  Galois16Mul(const Galois16Mul&) = delete;
  Galois16Mul& operator=(const Galois16Mul&) = delete;

  // Takes over other's table and entries; other must then only be destroyed.
  void move(Galois16Mul& other);

  static Galois16Methods default_method(uint64_t sizeHint = 1048576, unsigned inputs = 0, unsigned outputs = 0,
                                        bool forInversion = false);
  static Galois16MulInfo info(Galois16Methods method);
  static std::vector<Galois16Methods> availableMethods(bool checkCpu);

  const Galois16MulInfo& info() const { return _info; }
  const void* getScratch() const { return scratch; }

  // Per-thread scratch of the code-generating methods. Null for every other
  // method, and null when it cannot be made: check mutScratch_needed().
  void* mutScratch_alloc() const;
  void mutScratch_free(void* mutScratch) const;
  bool mutScratch_needed() const { return mutScratchAllocFn != nullptr; }

  bool isMultipleOfStride(size_t len) const { return (len & (_info.stride - 1)) == 0; }
  // Whether mul_add_fanout has a kernel of its own rather than a multiply-add per region.
  bool has_mul_add_fanout() const { return _mul_add_fanout != nullptr; }

  // Default entries.
  static void _prepare_none(void* dst, const void* src, size_t srcLen);
  static void _prepare_packed_none(void* dst, const void* src, size_t srcLen, size_t sliceLen, unsigned inputPackSize,
                                   unsigned inputNum, size_t chunkLen);
  static void _finish_none(void* buf, size_t len);
  static uint16_t _replace_word(void* buf, size_t index, uint16_t newWord);

  // Guarded operations.
  void mul(void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch) const {
    GF16_ASSERT(isMultipleOfStride(len));
    GF16_ASSERT(len > 0);
    if (coef == 0)
      std::memset(dst, 0, len);
    else if (coef == 1) {
      // The multiplier's product by 1 is the source itself: copy it over.
      if (dst != src) std::memmove(dst, src, len);
    } else
      _mul(scratch, dst, src, len, coef, mutScratch);
  }

  void mul_add(void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch) const {
    GF16_ASSERT(isMultipleOfStride(len));
    GF16_ASSERT(len > 0);
    if (coef == 0) return;
    _mul_add(scratch, dst, src, len, coef, mutScratch);
  }

  void mul_add_pf(void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch, const void* prefetch) const {
    GF16_ASSERT(isMultipleOfStride(len));
    GF16_ASSERT(len > 0);
    if (coef == 0) return;
    if (_mul_add_pf)
      _mul_add_pf(scratch, dst, src, len, coef, mutScratch, prefetch);
    else
      _mul_add(scratch, dst, src, len, coef, mutScratch);
  }

  void mul_add_multi(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len,
                     const uint16_t* coefficients, void* mutScratch) const {
    GF16_ASSERT(isMultipleOfStride(len));
    GF16_ASSERT(len > 0);
    GF16_ASSERT(regions > 0);
    if (_mul_add_multi) {
      _mul_add_multi(scratch, regions, offset, dst, src, len, coefficients, mutScratch);
      return;
    }
    char* out = static_cast<char*>(dst) + offset;
    for (unsigned i = 0; i < regions; ++i)
      _mul_add(scratch, out, static_cast<const char*>(src[i]) + offset, len, coefficients[i], mutScratch);
  }

  void mul_add_multi_stridepf(unsigned regions, size_t srcStride, void* dst, const void* src, size_t len,
                              const uint16_t* coefficients, void* mutScratch, const void* prefetch) const {
    GF16_ASSERT(isMultipleOfStride(len));
    GF16_ASSERT(len > 0);
    GF16_ASSERT(srcStride > 0);
    GF16_ASSERT(regions > 0);
    if (_mul_add_multi_stridepf) {
      _mul_add_multi_stridepf(scratch, regions, srcStride, dst, src, len, coefficients, mutScratch, prefetch);
      return;
    }
    const char* in = static_cast<const char*>(src);
    const char* pf = static_cast<const char*>(prefetch);
    const size_t pfStep = len >> _info.prefetchDownscale;
    const unsigned pfRegions = 1u << _info.prefetchDownscale;
    unsigned i = 0;
    for (; i < regions && i < pfRegions; ++i) {
      prefetchingMulAdd(dst, in + i * srcStride, len, coefficients[i], mutScratch, pf);
      pf += pfStep;
    }
    for (; i < regions; ++i) _mul_add(scratch, dst, in + i * srcStride, len, coefficients[i], mutScratch);
  }

  // Region i of `regions`, at dst + i * dstStride, ^= coefficients[i] * src:
  // one source row into many, as the matrix inverter adds a row to every
  // other. A zero coefficient leaves its region as it is.
  void mul_add_fanout(unsigned regions, size_t dstStride, void* dst, const void* src, size_t len,
                      const uint16_t* coefficients, void* mutScratch) const {
    GF16_ASSERT(isMultipleOfStride(len));
    GF16_ASSERT(len > 0);
    GF16_ASSERT(regions > 0);
    if (_mul_add_fanout) {
      _mul_add_fanout(scratch, regions, dstStride, dst, src, len, coefficients, mutScratch);
      return;
    }
    char* out = static_cast<char*>(dst);
    for (unsigned i = 0; i < regions; ++i)
      if (coefficients[i] != 0) _mul_add(scratch, out + i * dstStride, src, len, coefficients[i], mutScratch);
  }

  void mul_add_multi_packed(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len,
                            const uint16_t* coefficients, void* mutScratch) const {
    GF16_ASSERT(isMultipleOfStride(len));
    GF16_ASSERT(len > 0);
    GF16_ASSERT(regions > 0);
    if (_mul_add_multi_packed) {
      _mul_add_multi_packed(scratch, packRegions, regions, dst, src, len, coefficients, mutScratch);
      return;
    }
    const char* in = static_cast<const char*>(src);
    for (unsigned i = 0; i < regions; ++i) _mul_add(scratch, dst, in + i * len, len, coefficients[i], mutScratch);
  }

  void mul_add_multi_packpf(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len,
                            const uint16_t* coefficients, void* mutScratch, const void* prefetchIn,
                            const void* prefetchOut) const {
    GF16_ASSERT(isMultipleOfStride(len));
    GF16_ASSERT(len > 0);
    GF16_ASSERT(regions > 0);
    if (_mul_add_multi_packpf) {
      _mul_add_multi_packpf(scratch, packRegions, regions, dst, src, len, coefficients, mutScratch, prefetchIn,
                            prefetchOut);
      return;
    }
    if (_mul_add_multi_packed) {
      _mul_add_multi_packed(scratch, packRegions, regions, dst, src, len, coefficients, mutScratch);
      return;
    }
    const char* in = static_cast<const char*>(src);
    if (!_mul_add_pf) {
      for (unsigned i = 0; i < regions; ++i) _mul_add(scratch, dst, in + i * len, len, coefficients[i], mutScratch);
      return;
    }
    const size_t pfStep = len >> _info.prefetchDownscale;
    const unsigned outRegions = 1u << _info.prefetchDownscale;
    const char* pfOut = static_cast<const char*>(prefetchOut);
    const char* pfIn = static_cast<const char*>(prefetchIn);
    unsigned i = 0;
    for (; i < regions && i < outRegions; ++i) {
      _mul_add_pf(scratch, dst, in + i * len, len, coefficients[i], mutScratch, pfOut);
      pfOut += pfStep;
    }
    for (; i < regions; ++i) {
      if (pfIn) {
        _mul_add_pf(scratch, dst, in + i * len, len, coefficients[i], mutScratch, pfIn);
        pfIn += pfStep;
      } else
        _mul_add(scratch, dst, in + i * len, len, coefficients[i], mutScratch);
    }
  }

 private:
  void setupMethod(Galois16Methods method, const Galois16MethodCatalogue& catalogue, const CpuCapabilities& processor);
  bool trySetup(Galois16Methods method, const Galois16MethodCatalogue& catalogue, const CpuCapabilities& processor);
  void releaseScratch();

  void prefetchingMulAdd(void* dst, const void* src, size_t len, uint16_t coef, void* mutScratch,
                         const void* prefetch) const {
    if (_mul_add_pf)
      _mul_add_pf(scratch, dst, src, len, coef, mutScratch, prefetch);
    else
      _mul_add(scratch, dst, src, len, coef, mutScratch);
  }

  void* scratch = nullptr;
  Galois16MulInfo _info{};
  void* (*mutScratchAllocFn)() = nullptr;
  void (*mutScratchFreeFn)(void*) = nullptr;
};
