// Set-up of the nibble-shuffle methods. Only "Shuffle (AVX2)" is built in;
// its table is the shuffle reduction table.
#include <cstdlib>

#include "gf16/add/gf_add.h"
#include "gf16/gf16_cksum_base.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace {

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

const Galois16MethodSetup kShuffleSetups[] = {
    {GF16_SHUFFLE_AVX2, buildShuffleTable, wireShuffleAvx2, nullptr, nullptr},
};

}  // namespace

const Galois16MethodFamily gf16_shuffle_family = {kShuffleSetups, sizeof kShuffleSetups / sizeof kShuffleSetups[0]};
