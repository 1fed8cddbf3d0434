// Set-up of the nibble-shuffle methods "Shuffle (SSSE3)", "Shuffle (AVX)" and
// "Shuffle (AVX2)"; their table is the shuffle reduction table.
#include <cstdlib>

#include "gf16/add/gf_add.h"
#include "gf16/gf16_cksum_base.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/gf_add_generic.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace {

// Whether the automatic choice and the method list may offer the methods.
constexpr bool kShuffleAvx2Offered = true;
constexpr bool kShuffle128Offered = true;

bool buildShuffleTable(void** scratch, int32_t) {
  *scratch = gf16_shuffle_init_x86(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

void wireShuffleAvx2(Galois16MulKernels& k) {
  k._mul = gf16_shuffle_mul_avx2;
  k._mul_add = gf16_shuffle_muladd_avx2;
  k._mul_add_pf = gf16_shuffle_muladd_prefetch_avx2;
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

// The add entries of the 128-bit layout: the portable routines, which XOR
// any layout with interleave 1 alike.
void wireShuffle128Adds(Galois16MulKernels& k) {
  k.add_multi = gf_add_multi_generic;
  k.add_multi_packed = gf_add_multi_packed_generic;
  k.add_multi_packpf = gf_add_multi_packpf_generic;
  k.cksum_copy = gf16_cksum_copy_sse2;
  k.cksum_copy_check = gf16_cksum_copy_check_sse2;
}

void wireShuffleSsse3(Galois16MulKernels& k) {
  k._mul = gf16_shuffle_mul_ssse3;
  k._mul_add = gf16_shuffle_muladd_ssse3;
  k._mul_add_pf = gf16_shuffle_muladd_prefetch_ssse3;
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

const Galois16MethodSetup kShuffleSetups[] = {
    {GF16_SHUFFLE_SSSE3, buildShuffleTable, wireShuffleSsse3, nullptr, nullptr},
    {GF16_SHUFFLE_AVX, buildShuffleTable, wireShuffleAvx, nullptr, nullptr},
    {GF16_SHUFFLE_AVX2, buildShuffleTable, wireShuffleAvx2, nullptr, nullptr},
};

void markShuffleAvailable(Gf16FamilyAvailability& families) {
  families.shuffle_ssse3 = kShuffle128Offered;
  families.shuffle_avx = kShuffle128Offered;
  families.shuffle_avx2 = kShuffleAvx2Offered;
}

}  // namespace

const Galois16MethodFamily gf16_shuffle_family = {kShuffleSetups, sizeof kShuffleSetups / sizeof kShuffleSetups[0],
                                                  markShuffleAvailable};
