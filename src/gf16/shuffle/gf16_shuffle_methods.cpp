// Set-up of the nibble-shuffle methods "Shuffle (SSSE3)", "Shuffle (AVX)",
// "Shuffle (AVX2)" and "Shuffle (AVX512)", whose table is the shuffle
// reduction table, and of "Shuffle (VBMI)", whose table holds the reductions
// of six bits pushed out of a word.
#include <cstdlib>

#include "gf16/add/gf_add.h"
#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/gf16_method_wiring.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "gf16/shuffle/gf16_shuffle_vbmi.h"

namespace {

bool buildShuffleTable(void** scratch, int32_t) {
  *scratch = gf16_shuffle_init_x86(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

bool buildVbmiTable(void** scratch, int32_t) {
  *scratch = gf16_shuffle_init_vbmi(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

bool runsSsse3(const CpuCapabilities& c) {
  return c.ssse3;
}
bool runsAvx(const CpuCapabilities& c) {
  return c.avx;
}
bool runsAvx2(const CpuCapabilities& c) {
  return c.avx2;
}
bool runsAvx512(const CpuCapabilities& c) {
  return c.avx512bwvl;
}
bool runsVbmi(const CpuCapabilities& c) {
  return c.avx512bwvl && c.avx512vbmi;
}

// A shuffle method of one width: its kernels, the converters and packers of
// its layout, the word accessor of its block and the adds of its width with
// the pair of its block and interleave.
#define SHUFFLE_ENTRIES(k, member, words, width, pair)   \
  GF16_WIRE_MULTIPLY_PREFETCH(k, gf16_shuffle, member);  \
  GF16_WIRE_PACKERS(k, gf16_shuffle, member);            \
  GF16_WIRE_CONVERTERS(k, gf16_shuffle, member);         \
  (k).replace_word = gf16_shuffle##words##_replace_word; \
  GF16_WIRE_ADDS(k, width, pair)

// The fan-out of the members that build their tables from the shuffle
// reduction table (not "Shuffle (VBMI)", whose table is another).
#define SHUFFLE_FANOUT(k, member) (k)._mul_add_fanout = gf16_shuffle_muladd_fanout_##member

const Galois16MethodSetup kShuffleSetups[] = {
    {GF16_SHUFFLE_SSSE3, buildShuffleTable,
     [](Galois16MulKernels& k) {
       SHUFFLE_ENTRIES(k, ssse3, 16, sse2, v2i1);
       SHUFFLE_FANOUT(k, ssse3);
     },
     nullptr, nullptr, runsSsse3},
    {GF16_SHUFFLE_AVX, buildShuffleTable,
     [](Galois16MulKernels& k) {
       SHUFFLE_ENTRIES(k, avx, 16, sse2, v2i1);
       SHUFFLE_FANOUT(k, avx);
     },
     nullptr, nullptr, runsAvx},
    {GF16_SHUFFLE_AVX2, buildShuffleTable,
     [](Galois16MulKernels& k) {
       SHUFFLE_ENTRIES(k, avx2, 32, avx2, v2i1);
       SHUFFLE_FANOUT(k, avx2);
     },
     nullptr, nullptr, runsAvx2},
    {GF16_SHUFFLE_AVX512, buildShuffleTable,
     [](Galois16MulKernels& k) {
       SHUFFLE_ENTRIES(k, avx512, 64, avx512, v2i3);
       GF16_WIRE_MULTI_REGION(k, gf16_shuffle, avx512);
       SHUFFLE_FANOUT(k, avx512);
     },
     nullptr, nullptr, runsAvx512},
    // The VBMI kernels and packers (interleave groups of four) with the
    // converters and word accessor of the 512-bit layout.
    {GF16_SHUFFLE_VBMI, buildVbmiTable,
     [](Galois16MulKernels& k) {
       SHUFFLE_ENTRIES(k, avx512, 64, avx512, v2i4);
       GF16_WIRE_MULTIPLY_PREFETCH(k, gf16_shuffle, vbmi);
       GF16_WIRE_MULTI_REGION(k, gf16_shuffle, vbmi);
       GF16_WIRE_PACKERS(k, gf16_shuffle, vbmi);
     },
     nullptr, nullptr, runsVbmi},
};

}  // namespace

const Galois16MethodFamily gf16_shuffle_family = {kShuffleSetups, sizeof kShuffleSetups / sizeof kShuffleSetups[0]};
