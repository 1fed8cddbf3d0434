// Set-up of the bit-sliced methods. Built in: "Xor-Jit (AVX2)", the
// automatic choice of the processor families that run generated XOR code
// faster than byte shuffles; "Xor-Jit (SSE2)" and "Xor (SSE2)" for the
// processors without AVX2; "Xor-Jit (AVX512)".
#include "gf16/gf16_cksum_base.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/add/gf_add.h"
#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_sse2.h"
#include "gf16/xor/gf16_xor_avx512.h"

namespace {

// Usable only where its code can run: AVX2, pages that are writable and
// executable at once, and a processor that is not emulated (translators
// handle code written at run time badly).
bool buildXorJitAvx2(void** scratch, int32_t jitOpt) {
  const CpuCapabilities caps = gf16_probe_cpu(true);
  if (!caps.avx2 || !caps.rwxMemory || caps.emulated) return false;
  *scratch = gf16_xor_jit_init_avx2(static_cast<int>(GF16_POLYNOMIAL), jitOpt);
  return *scratch != nullptr;
}

void wireXorJitAvx2(Galois16MulKernels& k) {
  k._mul = gf16_xor_jit_mul_avx2;
  k._mul_add = gf16_xor_jit_muladd_avx2;
  k._mul_add_pf = gf16_xor_jit_muladd_prefetch_avx2;
  k.prepare = gf16_xor_prepare_avx2;
  k.prepare_packed = gf16_xor_prepare_packed_avx2;
  k.prepare_packed_cksum = gf16_xor_prepare_packed_cksum_avx2;
  k.prepare_partial_packsum = gf16_xor_prepare_partial_packsum_avx2;
  k.finish = gf16_xor_finish_avx2;
  k.finish_packed = gf16_xor_finish_packed_avx2;
  k.finish_packed_cksum = gf16_xor_finish_packed_cksum_avx2;
  k.finish_partial_packsum = gf16_xor_finish_partial_packsum_avx2;
  k.replace_word = gf16_xor32_replace_word;
  k.add_multi = gf_add_multi_avx2;
  k.add_multi_packed = gf_add_multi_packed_v16i1_avx2;
  k.add_multi_packpf = gf_add_multi_packpf_v16i1_avx2;
  k.cksum_copy = gf16_cksum_copy_avx2;
  k.cksum_copy_check = gf16_cksum_copy_check_avx2;
}

void* allocPage() {
  return gf16_xor_jit_init_mut_avx2();
}

void freePage(void* page) {
  gf16_xor_jit_uninit(static_cast<XorJitPage*>(page));
}

bool buildXorSse2(void** scratch, int32_t) {
  if (!gf16_probe_cpu(true).sse2) return false;
  *scratch = gf16_xor_init_sse2(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

// The SSE2 members of the layout, its adds and checksums.
void wireSse2Layout(Galois16MulKernels& k) {
  k.prepare = gf16_xor_prepare_sse2;
  k.prepare_packed = gf16_xor_prepare_packed_sse2;
  k.prepare_packed_cksum = gf16_xor_prepare_packed_cksum_sse2;
  k.prepare_partial_packsum = gf16_xor_prepare_partial_packsum_sse2;
  k.finish = gf16_xor_finish_sse2;
  k.finish_packed = gf16_xor_finish_packed_sse2;
  k.finish_packed_cksum = gf16_xor_finish_packed_cksum_sse2;
  k.finish_partial_packsum = gf16_xor_finish_partial_packsum_sse2;
  k.replace_word = gf16_xor16_replace_word;
  k.add_multi = gf_add_multi_sse2;
  k.add_multi_packed = gf_add_multi_packed_v16i1_sse2;
  k.add_multi_packpf = gf_add_multi_packpf_v16i1_sse2;
  k.cksum_copy = gf16_cksum_copy_sse2;
  k.cksum_copy_check = gf16_cksum_copy_check_sse2;
}

// No multiply-add with prefetch: the kernel table falls back to mul_add.
void wireXorSse2(Galois16MulKernels& k) {
  wireSse2Layout(k);
  k._mul = gf16_xor_mul_sse2;
  k._mul_add = gf16_xor_muladd_sse2;
}

// Like "Xor-Jit (AVX2)": only where generated SSE2 code can run.
bool buildXorJitSse2(void** scratch, int32_t jitOpt) {
  const CpuCapabilities caps = gf16_probe_cpu(true);
  if (!caps.sse2 || !caps.rwxMemory || caps.emulated) return false;
  *scratch = gf16_xor_jit_init_sse2(static_cast<int>(GF16_POLYNOMIAL), jitOpt);
  return *scratch != nullptr;
}

void wireXorJitSse2(Galois16MulKernels& k) {
  wireSse2Layout(k);
  k._mul = gf16_xor_jit_mul_sse2;
  k._mul_add = gf16_xor_jit_muladd_sse2;
  k._mul_add_pf = gf16_xor_jit_muladd_prefetch_sse2;
}

void* allocPageSse2() {
  return gf16_xor_jit_init_mut_sse2();
}

// "Xor-Jit (AVX512)", set up only when asked for by number: its generated
// code needs AVX-512 BW and VL, pages that are writable and executable, and
// a processor that is not emulated.
bool buildXorJitAvx512(void** scratch, int32_t jitOpt) {
  const CpuCapabilities caps = gf16_probe_cpu(true);
  if (!caps.avx512bwvl || !caps.rwxMemory || caps.emulated) return false;
  *scratch = gf16_xor_jit_init_avx512(static_cast<int>(GF16_POLYNOMIAL), jitOpt);
  return *scratch != nullptr;
}

void wireXorJitAvx512(Galois16MulKernels& k) {
  k._mul = gf16_xor_jit_mul_avx512;
  k._mul_add = gf16_xor_jit_muladd_avx512;
  k._mul_add_pf = gf16_xor_jit_muladd_prefetch_avx512;
  k._mul_add_multi = gf16_xor_jit_muladd_multi_avx512;
  k._mul_add_multi_packed = gf16_xor_jit_muladd_multi_packed_avx512;
  k.prepare = gf16_xor_prepare_avx512;
  k.prepare_packed = gf16_xor_prepare_packed_avx512;
  k.prepare_packed_cksum = gf16_xor_prepare_packed_cksum_avx512;
  k.prepare_partial_packsum = gf16_xor_prepare_partial_packsum_avx512;
  k.finish = gf16_xor_finish_avx512;
  k.finish_packed = gf16_xor_finish_packed_avx512;
  k.finish_packed_cksum = gf16_xor_finish_packed_cksum_avx512;
  k.finish_partial_packsum = gf16_xor_finish_partial_packsum_avx512;
  k.replace_word = gf16_xor64_replace_word;
  k.add_multi = gf_add_multi_avx512;
  k.add_multi_packed = gf_add_multi_packed_v16i6_avx512;
  k.add_multi_packpf = gf_add_multi_packpf_v16i6_avx512;
  k.cksum_copy = gf16_cksum_copy_avx512;
  k.cksum_copy_check = gf16_cksum_copy_check_avx512;
}

void* allocPage512() {
  return gf16_xor_jit_init_mut_avx512();
}

const Galois16MethodSetup kXorSetups[] = {
    {GF16_XOR_JIT_AVX2, buildXorJitAvx2, wireXorJitAvx2, allocPage, freePage},
    {GF16_XOR_SSE2, buildXorSse2, wireXorSse2, nullptr, nullptr},
    {GF16_XOR_JIT_SSE2, buildXorJitSse2, wireXorJitSse2, allocPageSse2, freePage},
    {GF16_XOR_JIT_AVX512, buildXorJitAvx512, wireXorJitAvx512, allocPage512, freePage},
};

}  // namespace

const Galois16MethodFamily gf16_xor_family = {kXorSetups, sizeof kXorSetups / sizeof kXorSetups[0]};
