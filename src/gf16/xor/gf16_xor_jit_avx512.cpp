// "Xor-Jit (AVX512)" kernels: the programs are written by the plain code of
// gf16_xor_jit512_program.cpp; this file adds what needs AVX-512: copying a
// staged program into the page in 64-byte steps, and leaving the upper
// vector state clean after running it.
#include <immintrin.h>

#include <cstdint>

#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_avx512.h"
#include "gf16/xor/gf16_xor_jit_place.h"

namespace {

const XorJit512Platform kPlatform = {gf16_xor_jit_copy_code_avx512, gf16_xor_jit_enter_registers};

inline const XorJitScratch* scratchOf(const void* scratch) {
  return static_cast<const XorJitScratch*>(scratch);
}

inline XorJitPage* pageOf(void* mutScratch) {
  return static_cast<XorJitPage*>(mutScratch);
}

}  // namespace

extern "C" {

void gf16_xor_jit_copy_code_avx512(uint8_t* to, const uint8_t* from, size_t bytes, int nonTemporal) {
  // The copy starts at the loop head's last 32-byte boundary, so the
  // destination is not 64-byte aligned.
  gf16_xor_jit_copy_staged(to, from, bytes, nonTemporal != 0, [](uint8_t* step, const uint8_t* staged) {
    _mm512_storeu_si512(step, _mm512_load_si512(staged));
  });
}

void gf16_xor_jit_mul_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                             void* mutScratch) {
  gf16_xor_jit512_run(kPlatform, scratchOf(scratch), dst, src, len, coef, pageOf(mutScratch), XorJit512Body::Mul,
                      nullptr);
  _mm256_zeroupper();
}

void gf16_xor_jit_muladd_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                void* mutScratch) {
  gf16_xor_jit512_run(kPlatform, scratchOf(scratch), dst, src, len, coef, pageOf(mutScratch), XorJit512Body::MulAdd,
                      nullptr);
  _mm256_zeroupper();
}

void gf16_xor_jit_muladd_prefetch_avx512(const void* scratch, void* dst, const void* src, size_t len, uint16_t coef,
                                         void* mutScratch, const void* prefetch) {
  gf16_xor_jit512_run(kPlatform, scratchOf(scratch), dst, src, len, coef, pageOf(mutScratch),
                      XorJit512Body::MulAddPrefetch, prefetch);
  _mm256_zeroupper();
}

void gf16_xor_jit_muladd_multi_avx512(const void* scratch, unsigned regions, size_t offset, void* dst,
                                      const void* const* src, size_t len, const uint16_t* coefs, void* mutScratch) {
  gf16_xor_jit512_run_multi(kPlatform, scratchOf(scratch), regions, offset, dst, src, len, coefs, pageOf(mutScratch));
  _mm256_zeroupper();
}

void gf16_xor_jit_muladd_multi_packed_avx512(const void* scratch, unsigned packRegions, unsigned regions, void* dst,
                                             const void* src, size_t len, const uint16_t* coefs, void* mutScratch) {
  gf16_xor_jit512_run_packed(kPlatform, scratchOf(scratch), packRegions, regions, dst, src, len, coefs,
                             pageOf(mutScratch));
  _mm256_zeroupper();
}

}  // extern "C"
