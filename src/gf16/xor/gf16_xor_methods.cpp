// Set-up of the bit-sliced methods. Built in: "Xor-Jit (AVX2)", the
// automatic choice of the processor families that run generated XOR code
// faster than byte shuffles; "Xor-Jit (SSE2)" and "Xor (SSE2)" for the
// processors without AVX2; "Xor-Jit (AVX512)".
#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/gf16_method_wiring.h"
#include "gf16/add/gf_add.h"
#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_sse2.h"
#include "gf16/xor/gf16_xor_avx512.h"

namespace {

// Generated code runs only where pages may be writable and executable at
// once and the processor is not emulated (translators handle code written
// at run time badly), and, for "Xor-Jit (AVX2)" and "Xor-Jit (AVX512)", on
// processors with AVX2 or AVX-512 BW and VL.
bool runsGeneratedCode(const CpuCapabilities& c) {
  return c.rwxMemory && !c.emulated;
}
bool runsJitSse2(const CpuCapabilities& c) {
  return c.sse2 && runsGeneratedCode(c);
}
bool runsJitAvx2(const CpuCapabilities& c) {
  return c.avx2 && runsGeneratedCode(c);
}
bool runsJitAvx512(const CpuCapabilities& c) {
  return c.avx512bwvl && runsGeneratedCode(c);
}
bool runsSse2(const CpuCapabilities& c) {
  return c.sse2;
}

bool buildXorSse2(void** scratch, int32_t) {
  *scratch = gf16_xor_init_sse2(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

bool buildXorJitSse2(void** scratch, int32_t jitOpt) {
  *scratch = gf16_xor_jit_init_sse2(static_cast<int>(GF16_POLYNOMIAL), jitOpt);
  return *scratch != nullptr;
}

bool buildXorJitAvx2(void** scratch, int32_t jitOpt) {
  *scratch = gf16_xor_jit_init_avx2(static_cast<int>(GF16_POLYNOMIAL), jitOpt);
  return *scratch != nullptr;
}

bool buildXorJitAvx512(void** scratch, int32_t jitOpt) {
  *scratch = gf16_xor_jit_init_avx512(static_cast<int>(GF16_POLYNOMIAL), jitOpt);
  return *scratch != nullptr;
}

void* allocPageSse2() {
  return gf16_xor_jit_init_mut_sse2();
}

void* allocPageAvx2() {
  return gf16_xor_jit_init_mut_avx2();
}

void* allocPageAvx512() {
  return gf16_xor_jit_init_mut_avx512();
}

void freePage(void* page) {
  gf16_xor_jit_uninit(static_cast<XorJitPage*>(page));
}

// The bit-plane layout of one width: its converters and packers, its word
// accessor and the adds of its width (blocks of 16 vectors).
#define XOR_LAYOUT_ENTRIES(k, member, words, pair)   \
  GF16_WIRE_PACKERS(k, gf16_xor, member);            \
  GF16_WIRE_CONVERTERS(k, gf16_xor, member);         \
  (k).replace_word = gf16_xor##words##_replace_word; \
  GF16_WIRE_ADDS(k, member, pair)

const Galois16MethodSetup kXorSetups[] = {
    {GF16_XOR_JIT_AVX2, buildXorJitAvx2,
     [](Galois16MulKernels& k) {
       GF16_WIRE_MULTIPLY_PREFETCH(k, gf16_xor_jit, avx2);
       XOR_LAYOUT_ENTRIES(k, avx2, 32, v16i1);
     },
     allocPageAvx2, freePage, runsJitAvx2},
    // No multiply-add with prefetch: the kernel table falls back to mul_add.
    {GF16_XOR_SSE2, buildXorSse2,
     [](Galois16MulKernels& k) {
       GF16_WIRE_MULTIPLY(k, gf16_xor, sse2);
       XOR_LAYOUT_ENTRIES(k, sse2, 16, v16i1);
     },
     nullptr, nullptr, runsSse2},
    {GF16_XOR_JIT_SSE2, buildXorJitSse2,
     [](Galois16MulKernels& k) {
       GF16_WIRE_MULTIPLY_PREFETCH(k, gf16_xor_jit, sse2);
       XOR_LAYOUT_ENTRIES(k, sse2, 16, v16i1);
     },
     allocPageSse2, freePage, runsJitSse2},
    // Multi-region kernels by pointer and from the packed input buffer only.
    {GF16_XOR_JIT_AVX512, buildXorJitAvx512,
     [](Galois16MulKernels& k) {
       GF16_WIRE_MULTIPLY_PREFETCH(k, gf16_xor_jit, avx512);
       k._mul_add_multi = gf16_xor_jit_muladd_multi_avx512;
       k._mul_add_multi_packed = gf16_xor_jit_muladd_multi_packed_avx512;
       XOR_LAYOUT_ENTRIES(k, avx512, 64, v16i6);
     },
     allocPageAvx512, freePage, runsJitAvx512},
};

}  // namespace

const Galois16MethodFamily gf16_xor_family = {kXorSetups, sizeof kXorSetups / sizeof kXorSetups[0]};
