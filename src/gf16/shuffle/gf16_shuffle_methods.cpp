// Set-up of the nibble-shuffle methods "Shuffle (SSSE3)", "Shuffle (AVX)",
// "Shuffle (AVX2)" and "Shuffle (AVX512)", whose table is the shuffle
// reduction table, and of "Shuffle (VBMI)", whose table holds the reductions
// of six bits pushed out of a word.
#include <cstdlib>

#include "gf16/add/gf_add.h"
#include "gf16/gf16_cksum_base.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "gf16/shuffle/gf16_shuffle_vbmi.h"

namespace {

bool buildShuffleTable(void** scratch) {
  *scratch = gf16_shuffle_init_x86(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

bool buildShuffleSsse3(void** scratch, int32_t) {
  return gf16_kernels_run(gf16_probe_cpu(true).ssse3) && buildShuffleTable(scratch);
}

bool buildShuffleAvx(void** scratch, int32_t) {
  return gf16_kernels_run(gf16_probe_cpu(true).avx) && buildShuffleTable(scratch);
}

bool buildShuffleAvx2(void** scratch, int32_t) {
  return gf16_kernels_run(gf16_probe_cpu(true).avx2) && buildShuffleTable(scratch);
}

bool buildShuffleAvx512(void** scratch, int32_t) {
  return gf16_kernels_run(gf16_probe_cpu(true).avx512bwvl) && buildShuffleTable(scratch);
}

bool buildShuffleVbmi(void** scratch, int32_t) {
  const CpuCapabilities caps = gf16_probe_cpu(true);
  if (!gf16_kernels_run(caps.avx512bwvl && caps.avx512vbmi)) return false;
  *scratch = gf16_shuffle_init_vbmi(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

void wireShuffleAvx2(Galois16MulKernels& k) {
  k._mul = gf16_shuffle_mul_avx2;
  k._mul_add = gf16_shuffle_muladd_avx2;
  k._mul_add_pf = gf16_shuffle_muladd_prefetch_avx2;
  k._mul_add_fanout = gf16_shuffle_muladd_fanout_avx2;
  k.prepare = gf16_shuffle_prepare_avx2;
  k.prepare_packed = gf16_shuffle_prepare_packed_avx2;
  k.prepare_packed_cksum = gf16_shuffle_prepare_packed_cksum_avx2;
  k.prepare_partial_packsum = gf16_shuffle_prepare_partial_packsum_avx2;
  k.finish = gf16_shuffle_finish_avx2;
  k.finish_packed = gf16_shuffle_finish_packed_avx2;
  k.finish_packed_cksum = gf16_shuffle_finish_packed_cksum_avx2;
  k.finish_partial_packsum = gf16_shuffle_finish_partial_packsum_avx2;
  k.replace_word = gf16_shuffle32_replace_word;
  k.add_multi = gf_add_multi_avx2;
  k.add_multi_packed = gf_add_multi_packed_v2i1_avx2;
  k.add_multi_packpf = gf_add_multi_packpf_v2i1_avx2;
  k.cksum_copy = gf16_cksum_copy_avx2;
  k.cksum_copy_check = gf16_cksum_copy_check_avx2;
}

// The add entries of the 128-bit layout.
void wireShuffle128Adds(Galois16MulKernels& k) {
  k.add_multi = gf_add_multi_sse2;
  k.add_multi_packed = gf_add_multi_packed_v2i1_sse2;
  k.add_multi_packpf = gf_add_multi_packpf_v2i1_sse2;
  k.cksum_copy = gf16_cksum_copy_sse2;
  k.cksum_copy_check = gf16_cksum_copy_check_sse2;
}

void wireShuffleSsse3(Galois16MulKernels& k) {
  k._mul = gf16_shuffle_mul_ssse3;
  k._mul_add = gf16_shuffle_muladd_ssse3;
  k._mul_add_pf = gf16_shuffle_muladd_prefetch_ssse3;
  k._mul_add_fanout = gf16_shuffle_muladd_fanout_ssse3;
  k.prepare = gf16_shuffle_prepare_ssse3;
  k.prepare_packed = gf16_shuffle_prepare_packed_ssse3;
  k.prepare_packed_cksum = gf16_shuffle_prepare_packed_cksum_ssse3;
  k.prepare_partial_packsum = gf16_shuffle_prepare_partial_packsum_ssse3;
  k.finish = gf16_shuffle_finish_ssse3;
  k.finish_packed = gf16_shuffle_finish_packed_ssse3;
  k.finish_packed_cksum = gf16_shuffle_finish_packed_cksum_ssse3;
  k.finish_partial_packsum = gf16_shuffle_finish_partial_packsum_ssse3;
  k.replace_word = gf16_shuffle16_replace_word;
  wireShuffle128Adds(k);
}

void wireShuffleAvx(Galois16MulKernels& k) {
  k._mul = gf16_shuffle_mul_avx;
  k._mul_add = gf16_shuffle_muladd_avx;
  k._mul_add_pf = gf16_shuffle_muladd_prefetch_avx;
  k._mul_add_fanout = gf16_shuffle_muladd_fanout_avx;
  k.prepare = gf16_shuffle_prepare_avx;
  k.prepare_packed = gf16_shuffle_prepare_packed_avx;
  k.prepare_packed_cksum = gf16_shuffle_prepare_packed_cksum_avx;
  k.prepare_partial_packsum = gf16_shuffle_prepare_partial_packsum_avx;
  k.finish = gf16_shuffle_finish_avx;
  k.finish_packed = gf16_shuffle_finish_packed_avx;
  k.finish_packed_cksum = gf16_shuffle_finish_packed_cksum_avx;
  k.finish_partial_packsum = gf16_shuffle_finish_partial_packsum_avx;
  k.replace_word = gf16_shuffle16_replace_word;
  wireShuffle128Adds(k);
}

void wireShuffleAvx512(Galois16MulKernels& k) {
  k._mul = gf16_shuffle_mul_avx512;
  k._mul_add = gf16_shuffle_muladd_avx512;
  k._mul_add_pf = gf16_shuffle_muladd_prefetch_avx512;
  k._mul_add_fanout = gf16_shuffle_muladd_fanout_avx512;
  k._mul_add_multi = gf16_shuffle_muladd_multi_avx512;
  k._mul_add_multi_stridepf = gf16_shuffle_muladd_multi_stridepf_avx512;
  k._mul_add_multi_packed = gf16_shuffle_muladd_multi_packed_avx512;
  k._mul_add_multi_packpf = gf16_shuffle_muladd_multi_packpf_avx512;
  k.prepare = gf16_shuffle_prepare_avx512;
  k.prepare_packed = gf16_shuffle_prepare_packed_avx512;
  k.prepare_packed_cksum = gf16_shuffle_prepare_packed_cksum_avx512;
  k.prepare_partial_packsum = gf16_shuffle_prepare_partial_packsum_avx512;
  k.finish = gf16_shuffle_finish_avx512;
  k.finish_packed = gf16_shuffle_finish_packed_avx512;
  k.finish_packed_cksum = gf16_shuffle_finish_packed_cksum_avx512;
  k.finish_partial_packsum = gf16_shuffle_finish_partial_packsum_avx512;
  k.replace_word = gf16_shuffle64_replace_word;
  k.add_multi = gf_add_multi_avx512;
  k.add_multi_packed = gf_add_multi_packed_v2i3_avx512;
  k.add_multi_packpf = gf_add_multi_packpf_v2i3_avx512;
  k.cksum_copy = gf16_cksum_copy_avx512;
  k.cksum_copy_check = gf16_cksum_copy_check_avx512;
}

// The VBMI kernels with the converters and word accessor of the 512-bit
// layout; its own packers and adds follow its interleave groups of four.
void wireShuffleVbmi(Galois16MulKernels& k) {
  k._mul = gf16_shuffle_mul_vbmi;
  k._mul_add = gf16_shuffle_muladd_vbmi;
  k._mul_add_pf = gf16_shuffle_muladd_prefetch_vbmi;
  k._mul_add_multi = gf16_shuffle_muladd_multi_vbmi;
  k._mul_add_multi_stridepf = gf16_shuffle_muladd_multi_stridepf_vbmi;
  k._mul_add_multi_packed = gf16_shuffle_muladd_multi_packed_vbmi;
  k._mul_add_multi_packpf = gf16_shuffle_muladd_multi_packpf_vbmi;
  k.prepare = gf16_shuffle_prepare_avx512;
  k.prepare_packed = gf16_shuffle_prepare_packed_vbmi;
  k.prepare_packed_cksum = gf16_shuffle_prepare_packed_cksum_vbmi;
  k.prepare_partial_packsum = gf16_shuffle_prepare_partial_packsum_vbmi;
  k.finish = gf16_shuffle_finish_avx512;
  k.finish_packed = gf16_shuffle_finish_packed_avx512;
  k.finish_packed_cksum = gf16_shuffle_finish_packed_cksum_avx512;
  k.finish_partial_packsum = gf16_shuffle_finish_partial_packsum_avx512;
  k.replace_word = gf16_shuffle64_replace_word;
  k.add_multi = gf_add_multi_avx512;
  k.add_multi_packed = gf_add_multi_packed_v2i4_avx512;
  k.add_multi_packpf = gf_add_multi_packpf_v2i4_avx512;
  k.cksum_copy = gf16_cksum_copy_avx512;
  k.cksum_copy_check = gf16_cksum_copy_check_avx512;
}

const Galois16MethodSetup kShuffleSetups[] = {
    {GF16_SHUFFLE_SSSE3, buildShuffleSsse3, wireShuffleSsse3, nullptr, nullptr},
    {GF16_SHUFFLE_AVX, buildShuffleAvx, wireShuffleAvx, nullptr, nullptr},
    {GF16_SHUFFLE_AVX2, buildShuffleAvx2, wireShuffleAvx2, nullptr, nullptr},
    {GF16_SHUFFLE_AVX512, buildShuffleAvx512, wireShuffleAvx512, nullptr, nullptr},
    {GF16_SHUFFLE_VBMI, buildShuffleVbmi, wireShuffleVbmi, nullptr, nullptr},
};

}  // namespace

const Galois16MethodFamily gf16_shuffle_family = {kShuffleSetups, sizeof kShuffleSetups / sizeof kShuffleSetups[0]};
