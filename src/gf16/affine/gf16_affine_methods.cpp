// Set-up of the GFNI affine methods "Affine (GFNI)", "Affine (GFNI+AVX2)",
// "Affine2x (GFNI)" and "Affine2x (GFNI+AVX2)"; their table is the affine
// matrix table. The Affine methods compute in the shuffle byte-plane layouts
// and take the shuffle family's converters for everything but packing.
#include "gf16/add/gf_add.h"
#include "gf16/affine/gf16_affine.h"
#include "gf16/gf16_cksum_base.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace {

enum class Width { k128, k256, k512 };

// Whether this process can run the GFNI kernels of one width. The 512-bit
// members also use the AVX-512 shuffle converters, which need AVX-512BW.
bool gfniRunnable(Width width) {
  const CpuCapabilities caps = gf16_probe_cpu(true);
  const bool vectors = width == Width::k128 ? caps.ssse3 : width == Width::k256 ? caps.avx2 : caps.avx512bwvl;
  return gf16_kernels_run(caps.gfni && vectors);
}

// A method asked for by number on a processor without GFNI would stop on an
// illegal instruction: it is refused here and the set-up takes another.
bool buildTable128(void** scratch, int32_t) {
  if (!gfniRunnable(Width::k128)) return false;
  *scratch = gf16_affine_init_gfni(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

bool buildTable256(void** scratch, int32_t) {
  if (!gfniRunnable(Width::k256)) return false;
  *scratch = gf16_affine_init_avx2(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

// The 512-bit kernels read the same 32-byte aligned table.
bool buildTable512(void** scratch, int32_t) {
  if (!gfniRunnable(Width::k512)) return false;
  *scratch = gf16_affine_init_avx2(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

void wireAffineGfni(Galois16MulKernels& k) {
  k._mul = gf16_affine_mul_gfni;
  k._mul_add = gf16_affine_muladd_gfni;
  k._mul_add_pf = gf16_affine_muladd_prefetch_gfni;
  k._mul_add_multi = gf16_affine_muladd_multi_gfni;
  k._mul_add_multi_stridepf = gf16_affine_muladd_multi_stridepf_gfni;
  k._mul_add_multi_packed = gf16_affine_muladd_multi_packed_gfni;
  k._mul_add_multi_packpf = gf16_affine_muladd_multi_packpf_gfni;
  k.prepare = gf16_shuffle_prepare_ssse3;
  k.prepare_packed = gf16_affine_prepare_packed_gfni;
  k.prepare_packed_cksum = gf16_affine_prepare_packed_cksum_gfni;
  k.prepare_partial_packsum = gf16_affine_prepare_partial_packsum_gfni;
  k.finish = gf16_shuffle_finish_ssse3;
  k.finish_packed = gf16_shuffle_finish_packed_ssse3;
  k.finish_packed_cksum = gf16_shuffle_finish_packed_cksum_ssse3;
  k.finish_partial_packsum = gf16_shuffle_finish_partial_packsum_ssse3;
  k.replace_word = gf16_shuffle16_replace_word;
  k.add_multi = gf_add_multi_sse2;
  k.add_multi_packed = gf_add_multi_packed_v2i3_sse2;
  k.add_multi_packpf = gf_add_multi_packpf_v2i3_sse2;
  k.cksum_copy = gf16_cksum_copy_sse2;
  k.cksum_copy_check = gf16_cksum_copy_check_sse2;
}

void wireAffineAvx2(Galois16MulKernels& k) {
  k._mul = gf16_affine_mul_avx2;
  k._mul_add = gf16_affine_muladd_avx2;
  k._mul_add_pf = gf16_affine_muladd_prefetch_avx2;
  k._mul_add_multi = gf16_affine_muladd_multi_avx2;
  k._mul_add_multi_stridepf = gf16_affine_muladd_multi_stridepf_avx2;
  k._mul_add_multi_packed = gf16_affine_muladd_multi_packed_avx2;
  k._mul_add_multi_packpf = gf16_affine_muladd_multi_packpf_avx2;
  k.prepare = gf16_shuffle_prepare_avx2;
  k.prepare_packed = gf16_affine_prepare_packed_avx2;
  k.prepare_packed_cksum = gf16_affine_prepare_packed_cksum_avx2;
  k.prepare_partial_packsum = gf16_affine_prepare_partial_packsum_avx2;
  k.finish = gf16_shuffle_finish_avx2;
  k.finish_packed = gf16_shuffle_finish_packed_avx2;
  k.finish_packed_cksum = gf16_shuffle_finish_packed_cksum_avx2;
  k.finish_partial_packsum = gf16_shuffle_finish_partial_packsum_avx2;
  k.replace_word = gf16_shuffle32_replace_word;
  k.add_multi = gf_add_multi_avx2;
  k.add_multi_packed = gf_add_multi_packed_v2i3_avx2;
  k.add_multi_packpf = gf_add_multi_packpf_v2i3_avx2;
  k.cksum_copy = gf16_cksum_copy_avx2;
  k.cksum_copy_check = gf16_cksum_copy_check_avx2;
}

void wireAffineAvx512(Galois16MulKernels& k) {
  k._mul = gf16_affine_mul_avx512;
  k._mul_add = gf16_affine_muladd_avx512;
  k._mul_add_pf = gf16_affine_muladd_prefetch_avx512;
  k._mul_add_multi = gf16_affine_muladd_multi_avx512;
  k._mul_add_multi_stridepf = gf16_affine_muladd_multi_stridepf_avx512;
  k._mul_add_multi_packed = gf16_affine_muladd_multi_packed_avx512;
  k._mul_add_multi_packpf = gf16_affine_muladd_multi_packpf_avx512;
  k.prepare = gf16_shuffle_prepare_avx512;
  k.prepare_packed = gf16_affine_prepare_packed_avx512;
  k.prepare_packed_cksum = gf16_affine_prepare_packed_cksum_avx512;
  k.prepare_partial_packsum = gf16_affine_prepare_partial_packsum_avx512;
  k.finish = gf16_shuffle_finish_avx512;
  k.finish_packed = gf16_shuffle_finish_packed_avx512;
  k.finish_packed_cksum = gf16_shuffle_finish_packed_cksum_avx512;
  k.finish_partial_packsum = gf16_shuffle_finish_partial_packsum_avx512;
  k.replace_word = gf16_shuffle64_replace_word;
  k.add_multi = gf_add_multi_avx512;
  k.add_multi_packed = gf_add_multi_packed_v2i6_avx512;
  k.add_multi_packpf = gf_add_multi_packpf_v2i6_avx512;
  k.cksum_copy = gf16_cksum_copy_avx512;
  k.cksum_copy_check = gf16_cksum_copy_check_avx512;
}

// The Affine2x methods have no prefetching single-region kernel: mul_add_pf
// falls back to mul_add.
void wireAffine2xGfni(Galois16MulKernels& k) {
  k._mul = gf16_affine2x_mul_gfni;
  k._mul_add = gf16_affine2x_muladd_gfni;
  k._mul_add_multi = gf16_affine2x_muladd_multi_gfni;
  k._mul_add_multi_stridepf = gf16_affine2x_muladd_multi_stridepf_gfni;
  k._mul_add_multi_packed = gf16_affine2x_muladd_multi_packed_gfni;
  k._mul_add_multi_packpf = gf16_affine2x_muladd_multi_packpf_gfni;
  k.prepare = gf16_affine2x_prepare_gfni;
  k.prepare_packed = gf16_affine2x_prepare_packed_gfni;
  k.prepare_packed_cksum = gf16_affine2x_prepare_packed_cksum_gfni;
  k.prepare_partial_packsum = gf16_affine2x_prepare_partial_packsum_gfni;
  k.finish = gf16_affine2x_finish_gfni;
  k.finish_packed = gf16_affine2x_finish_packed_gfni;
  k.finish_packed_cksum = gf16_affine2x_finish_packed_cksum_gfni;
  k.finish_partial_packsum = gf16_affine2x_finish_partial_packsum_gfni;
  k.replace_word = gf16_affine2x_replace_word;
  k.add_multi = gf_add_multi_sse2;
  k.add_multi_packed = gf_add_multi_packed_v1i6_sse2;
  k.add_multi_packpf = gf_add_multi_packpf_v1i6_sse2;
  k.cksum_copy = gf16_cksum_copy_sse2;
  k.cksum_copy_check = gf16_cksum_copy_check_sse2;
}

void wireAffine2xAvx2(Galois16MulKernels& k) {
  k._mul = gf16_affine2x_mul_avx2;
  k._mul_add = gf16_affine2x_muladd_avx2;
  k._mul_add_multi = gf16_affine2x_muladd_multi_avx2;
  k._mul_add_multi_stridepf = gf16_affine2x_muladd_multi_stridepf_avx2;
  k._mul_add_multi_packed = gf16_affine2x_muladd_multi_packed_avx2;
  k._mul_add_multi_packpf = gf16_affine2x_muladd_multi_packpf_avx2;
  k.prepare = gf16_affine2x_prepare_avx2;
  k.prepare_packed = gf16_affine2x_prepare_packed_avx2;
  k.prepare_packed_cksum = gf16_affine2x_prepare_packed_cksum_avx2;
  k.prepare_partial_packsum = gf16_affine2x_prepare_partial_packsum_avx2;
  k.finish = gf16_affine2x_finish_avx2;
  k.finish_packed = gf16_affine2x_finish_packed_avx2;
  k.finish_packed_cksum = gf16_affine2x_finish_packed_cksum_avx2;
  k.finish_partial_packsum = gf16_affine2x_finish_partial_packsum_avx2;
  k.replace_word = gf16_affine2x_replace_word;
  k.add_multi = gf_add_multi_avx2;
  k.add_multi_packed = gf_add_multi_packed_v1i6_avx2;
  k.add_multi_packpf = gf_add_multi_packpf_v1i6_avx2;
  k.cksum_copy = gf16_cksum_copy_avx2;
  k.cksum_copy_check = gf16_cksum_copy_check_avx2;
}

void wireAffine2xAvx512(Galois16MulKernels& k) {
  k._mul = gf16_affine2x_mul_avx512;
  k._mul_add = gf16_affine2x_muladd_avx512;
  k._mul_add_multi = gf16_affine2x_muladd_multi_avx512;
  k._mul_add_multi_stridepf = gf16_affine2x_muladd_multi_stridepf_avx512;
  k._mul_add_multi_packed = gf16_affine2x_muladd_multi_packed_avx512;
  k._mul_add_multi_packpf = gf16_affine2x_muladd_multi_packpf_avx512;
  k.prepare = gf16_affine2x_prepare_avx512;
  k.prepare_packed = gf16_affine2x_prepare_packed_avx512;
  k.prepare_packed_cksum = gf16_affine2x_prepare_packed_cksum_avx512;
  k.prepare_partial_packsum = gf16_affine2x_prepare_partial_packsum_avx512;
  k.finish = gf16_affine2x_finish_avx512;
  k.finish_packed = gf16_affine2x_finish_packed_avx512;
  k.finish_packed_cksum = gf16_affine2x_finish_packed_cksum_avx512;
  k.finish_partial_packsum = gf16_affine2x_finish_partial_packsum_avx512;
  k.replace_word = gf16_affine2x_replace_word;
  k.add_multi = gf_add_multi_avx512;
  k.add_multi_packed = gf_add_multi_packed_v1i12_avx512;
  k.add_multi_packpf = gf_add_multi_packpf_v1i12_avx512;
  k.cksum_copy = gf16_cksum_copy_avx512;
  k.cksum_copy_check = gf16_cksum_copy_check_avx512;
}

const Galois16MethodSetup kAffineSetups[] = {
    {GF16_AFFINE_GFNI, buildTable128, wireAffineGfni, nullptr, nullptr},
    {GF16_AFFINE_AVX2, buildTable256, wireAffineAvx2, nullptr, nullptr},
    {GF16_AFFINE_AVX512, buildTable512, wireAffineAvx512, nullptr, nullptr},
    {GF16_AFFINE2X_GFNI, buildTable128, wireAffine2xGfni, nullptr, nullptr},
    {GF16_AFFINE2X_AVX2, buildTable256, wireAffine2xAvx2, nullptr, nullptr},
    {GF16_AFFINE2X_AVX512, buildTable512, wireAffine2xAvx512, nullptr, nullptr},
};

}  // namespace

const Galois16MethodFamily gf16_affine_family = {kAffineSetups, sizeof kAffineSetups / sizeof kAffineSetups[0]};
