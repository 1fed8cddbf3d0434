// Set-up of the two-plane shuffle methods. They are never the automatic
// choice: a multiplier gets one only when asked for it by number, and only on
// a processor that runs its kernels (the row's condition refuses otherwise,
// and set-up falls back).
#include "gf16/add/gf_add.h"
#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/gf16_method_wiring.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "gf16/shuffle/gf16_shuffle2x.h"

namespace {

bool buildReductionTable(void** scratch, int32_t) {
  *scratch = gf16_shuffle_init_x86(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

bool runsAvx2(const CpuCapabilities& c) {
  return c.avx2;
}
bool runsAvx512(const CpuCapabilities& c) {
  return c.avx512bwvl;
}

// A two-plane method of one width: all of its own kernels and converters,
// the word accessor of its block and the adds of its width with the pair of
// its block and interleave; no prefetching single-region kernel.
#define SHUFFLE2X_WIRING(member, words, pair)              \
  [](Galois16MulKernels& k) {                              \
    GF16_WIRE_MULTIPLY(k, gf16_shuffle2x, member);         \
    GF16_WIRE_MULTI_REGION(k, gf16_shuffle2x, member);     \
    GF16_WIRE_PACKERS(k, gf16_shuffle2x, member);          \
    GF16_WIRE_CONVERTERS(k, gf16_shuffle2x, member);       \
    k.replace_word = gf16_shuffle2x##words##_replace_word; \
    GF16_WIRE_ADDS(k, member, pair);                       \
  }

const Galois16MethodSetup kShuffle2xSetups[] = {
    {GF16_SHUFFLE2X_AVX2, buildReductionTable, SHUFFLE2X_WIRING(avx2, 16, v1i2), nullptr, nullptr, runsAvx2},
    {GF16_SHUFFLE2X_AVX512, buildReductionTable, SHUFFLE2X_WIRING(avx512, 32, v1i6), nullptr, nullptr, runsAvx512},
};

}  // namespace

const Galois16MethodFamily gf16_shuffle2x_family = {kShuffle2xSetups,
                                                    sizeof kShuffle2xSetups / sizeof kShuffle2xSetups[0]};
