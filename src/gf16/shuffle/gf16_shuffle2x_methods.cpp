// Set-up of the two-plane shuffle methods. They are never the automatic
// choice: a multiplier gets one only when asked for it by number, and only on
// a processor that runs its kernels (the table builder refuses otherwise, and
// set-up falls back).
#include "gf16/add/gf_add.h"
#include "gf16/gf16_cksum_base.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "gf16/shuffle/gf16_shuffle2x.h"

namespace {

bool buildReductionTable(void** scratch) {
  *scratch = gf16_shuffle_init_x86(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

bool buildShuffle2xAvx2(void** scratch, int32_t) {
  return gf16_kernels_run(gf16_probe_cpu(true).avx2) && buildReductionTable(scratch);
}

bool buildShuffle2xAvx512(void** scratch, int32_t) {
  return gf16_kernels_run(gf16_probe_cpu(true).avx512bwvl) && buildReductionTable(scratch);
}

void wireShuffle2xAvx2(Galois16MulKernels& k) {
  k._mul = gf16_shuffle2x_mul_avx2;
  k._mul_add = gf16_shuffle2x_muladd_avx2;
  k._mul_add_multi = gf16_shuffle2x_muladd_multi_avx2;
  k._mul_add_multi_stridepf = gf16_shuffle2x_muladd_multi_stridepf_avx2;
  k._mul_add_multi_packed = gf16_shuffle2x_muladd_multi_packed_avx2;
  k._mul_add_multi_packpf = gf16_shuffle2x_muladd_multi_packpf_avx2;
  k.prepare = gf16_shuffle2x_prepare_avx2;
  k.prepare_packed = gf16_shuffle2x_prepare_packed_avx2;
  k.prepare_packed_cksum = gf16_shuffle2x_prepare_packed_cksum_avx2;
  k.prepare_partial_packsum = gf16_shuffle2x_prepare_partial_packsum_avx2;
  k.finish = gf16_shuffle2x_finish_avx2;
  k.finish_packed = gf16_shuffle2x_finish_packed_avx2;
  k.finish_packed_cksum = gf16_shuffle2x_finish_packed_cksum_avx2;
  k.finish_partial_packsum = gf16_shuffle2x_finish_partial_packsum_avx2;
  k.replace_word = gf16_shuffle2x16_replace_word;
  k.add_multi = gf_add_multi_avx2;
  k.add_multi_packed = gf_add_multi_packed_v1i2_avx2;
  k.add_multi_packpf = gf_add_multi_packpf_v1i2_avx2;
  k.cksum_copy = gf16_cksum_copy_avx2;
  k.cksum_copy_check = gf16_cksum_copy_check_avx2;
}

void wireShuffle2xAvx512(Galois16MulKernels& k) {
  k._mul = gf16_shuffle2x_mul_avx512;
  k._mul_add = gf16_shuffle2x_muladd_avx512;
  k._mul_add_multi = gf16_shuffle2x_muladd_multi_avx512;
  k._mul_add_multi_stridepf = gf16_shuffle2x_muladd_multi_stridepf_avx512;
  k._mul_add_multi_packed = gf16_shuffle2x_muladd_multi_packed_avx512;
  k._mul_add_multi_packpf = gf16_shuffle2x_muladd_multi_packpf_avx512;
  k.prepare = gf16_shuffle2x_prepare_avx512;
  k.prepare_packed = gf16_shuffle2x_prepare_packed_avx512;
  k.prepare_packed_cksum = gf16_shuffle2x_prepare_packed_cksum_avx512;
  k.prepare_partial_packsum = gf16_shuffle2x_prepare_partial_packsum_avx512;
  k.finish = gf16_shuffle2x_finish_avx512;
  k.finish_packed = gf16_shuffle2x_finish_packed_avx512;
  k.finish_packed_cksum = gf16_shuffle2x_finish_packed_cksum_avx512;
  k.finish_partial_packsum = gf16_shuffle2x_finish_partial_packsum_avx512;
  k.replace_word = gf16_shuffle2x32_replace_word;
  k.add_multi = gf_add_multi_avx512;
  k.add_multi_packed = gf_add_multi_packed_v1i6_avx512;
  k.add_multi_packpf = gf_add_multi_packpf_v1i6_avx512;
  k.cksum_copy = gf16_cksum_copy_avx512;
  k.cksum_copy_check = gf16_cksum_copy_check_avx512;
}

const Galois16MethodSetup kShuffle2xSetups[] = {
    {GF16_SHUFFLE2X_AVX2, buildShuffle2xAvx2, wireShuffle2xAvx2, nullptr, nullptr},
    {GF16_SHUFFLE2X_AVX512, buildShuffle2xAvx512, wireShuffle2xAvx512, nullptr, nullptr},
};

}  // namespace

const Galois16MethodFamily gf16_shuffle2x_family = {kShuffle2xSetups,
                                                    sizeof kShuffle2xSetups / sizeof kShuffle2xSetups[0]};
