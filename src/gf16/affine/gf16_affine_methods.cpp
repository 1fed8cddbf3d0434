// Set-up of the GFNI affine methods "Affine (GFNI)", "Affine (GFNI+AVX2)",
// "Affine2x (GFNI)" and "Affine2x (GFNI+AVX2)"; their table is the affine
// matrix table. The Affine methods compute in the shuffle byte-plane layouts
// and take the shuffle family's converters for everything but packing.
#include "gf16/add/gf_add.h"
#include "gf16/affine/gf16_affine.h"
#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_global.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/gf16_method_wiring.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace {

// The kernels of one width need GFNI and the width's vectors; the 512-bit
// members also use the AVX-512 shuffle converters, which need AVX-512BW. A
// method asked for by number on a processor without them would stop on an
// illegal instruction: its row refuses it and the set-up takes another.
bool runs128(const CpuCapabilities& c) {
  return c.gfni && c.ssse3;
}
bool runs256(const CpuCapabilities& c) {
  return c.gfni && c.avx2;
}
bool runs512(const CpuCapabilities& c) {
  return c.gfni && c.avx512bwvl;
}

bool buildTable128(void** scratch, int32_t) {
  *scratch = gf16_affine_init_gfni(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

// The 256- and 512-bit kernels read the same 32-byte aligned table.
bool buildTable256(void** scratch, int32_t) {
  *scratch = gf16_affine_init_avx2(static_cast<int>(GF16_POLYNOMIAL));
  return *scratch != nullptr;
}

// "Affine": its kernels and packers (interleave groups of three or six) with
// the converters and word accessor of the shuffle layout of its width.
#define AFFINE_WIRING(member, shuffleMember, words, width, pair) \
  [](Galois16MulKernels& k) {                                    \
    GF16_WIRE_MULTIPLY_PREFETCH(k, gf16_affine, member);         \
    GF16_WIRE_MULTI_REGION(k, gf16_affine, member);              \
    GF16_WIRE_PACKERS(k, gf16_affine, member);                   \
    GF16_WIRE_CONVERTERS(k, gf16_shuffle, shuffleMember);        \
    k.replace_word = gf16_shuffle##words##_replace_word;         \
    GF16_WIRE_ADDS(k, width, pair);                              \
  }

// "Affine2x": all of its own kernels and converters; no prefetching
// single-region kernel, so mul_add_pf falls back to mul_add.
#define AFFINE2X_WIRING(member, width, pair)          \
  [](Galois16MulKernels& k) {                         \
    GF16_WIRE_MULTIPLY(k, gf16_affine2x, member);     \
    GF16_WIRE_MULTI_REGION(k, gf16_affine2x, member); \
    GF16_WIRE_PACKERS(k, gf16_affine2x, member);      \
    GF16_WIRE_CONVERTERS(k, gf16_affine2x, member);   \
    k.replace_word = gf16_affine2x_replace_word;      \
    GF16_WIRE_ADDS(k, width, pair);                   \
  }

const Galois16MethodSetup kAffineSetups[] = {
    {GF16_AFFINE_GFNI, buildTable128, AFFINE_WIRING(gfni, ssse3, 16, sse2, v2i3), nullptr, nullptr, runs128},
    {GF16_AFFINE_AVX2, buildTable256, AFFINE_WIRING(avx2, avx2, 32, avx2, v2i3), nullptr, nullptr, runs256},
    {GF16_AFFINE_AVX512, buildTable256, AFFINE_WIRING(avx512, avx512, 64, avx512, v2i6), nullptr, nullptr, runs512},
    {GF16_AFFINE2X_GFNI, buildTable128, AFFINE2X_WIRING(gfni, sse2, v1i6), nullptr, nullptr, runs128},
    {GF16_AFFINE2X_AVX2, buildTable256, AFFINE2X_WIRING(avx2, avx2, v1i6), nullptr, nullptr, runs256},
    {GF16_AFFINE2X_AVX512, buildTable256, AFFINE2X_WIRING(avx512, avx512, v1i12), nullptr, nullptr, runs512},
};

}  // namespace

const Galois16MethodFamily gf16_affine_family = {kAffineSetups, sizeof kAffineSetups / sizeof kAffineSetups[0]};
