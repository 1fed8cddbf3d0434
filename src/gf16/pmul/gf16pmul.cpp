#include "gf16/pmul/gf16pmul.h"

#include "cpu/cpu_features.h"

extern "C" {
// The chosen kernel and the alignment and block length every call respects.
Gf16PointMulFunc gf16pmul = nullptr;
Galois16PointMulMethods gf16pmul_method = GF16PMUL_NONE;
size_t gf16pmul_alignment = 1, gf16pmul_blocklen = 1;

// Whether each kernel may be chosen, as the last setup_pmul found.
int gf16pmul_available_sse = 1, gf16pmul_available_avx2 = 1;
int gf16pmul_available_vpclmul = 1, gf16pmul_available_vpclgfni = 1;
}

namespace {

// One row per kernel, widest first: each step doubles the words per
// carry-less multiply. The first row whose features are present is chosen.
struct PointMulSetup {
  Galois16PointMulMethods method;
  Gf16PointMulFunc kernel;
  size_t alignment, blocklen;
  bool (*runs)(const Gf16PointMulFeatures& f);
  int* availableFlag;  // published by setup_pmul: whether the kernel may be chosen
};

const PointMulSetup kPointMulSetups[] = {
    {GF16PMUL_VPCLMUL_GFNI, gf16pmul_vpclgfni, 32, 64,
     [](const Gf16PointMulFeatures& f) { return f.vpclmul && f.gfni; }, &gf16pmul_available_vpclgfni},
    {GF16PMUL_VPCLMUL, gf16pmul_vpclmul, 32, 32, [](const Gf16PointMulFeatures& f) { return f.vpclmul; },
     &gf16pmul_available_vpclmul},
    {GF16PMUL_AVX2, gf16pmul_avx2, 32, 32, [](const Gf16PointMulFeatures& f) { return f.avx2 && f.pclmul; },
     &gf16pmul_available_avx2},
    {GF16PMUL_PCLMUL, gf16pmul_sse, 16, 16,
     [](const Gf16PointMulFeatures& f) { return f.pclmul && f.ssse3 && f.sse41; }, &gf16pmul_available_sse},
};

}  // namespace

Gf16PointMulFeatures gf16pmul_decode_features(const CpuIdentification& id) {
  const CpuFeatures cpu = cpu_decode_features(id);
  Gf16PointMulFeatures f{};
  f.pclmul = cpu.pclmul;
  f.ssse3 = cpu.ssse3;
  f.sse41 = cpu.sse41;
  f.avxUsable = cpu.avx;
  f.avx2 = cpu.avx2;
  f.vpclmul = cpu.vpclmul;
  f.gfni = cpu.gfni;
  return f;
}

Gf16PointMulFeatures gf16pmul_probe_features() {
  return gf16pmul_decode_features(cpu_identification());
}

void setup_pmul_with(const Gf16PointMulFeatures& f) {
  gf16pmul = nullptr;
  gf16pmul_method = GF16PMUL_NONE;
  gf16pmul_alignment = 1;
  gf16pmul_blocklen = 1;
  for (const PointMulSetup& row : kPointMulSetups) {
    *row.availableFlag = row.runs(f);
    if (gf16pmul || !*row.availableFlag) continue;
    gf16pmul = row.kernel;
    gf16pmul_method = row.method;
    gf16pmul_alignment = row.alignment;
    gf16pmul_blocklen = row.blocklen;
  }
}

void setup_pmul() {
  setup_pmul_with(gf16pmul_probe_features());
}

const char* gf16pmul_methodName(Galois16PointMulMethods method) {
  static const char* const names[] = {"None", "PCLMUL", "AVX2", "VPCLMUL", "VPCLMUL+GFNI", "NEON", "SVE2"};
  if (method < 0 || method > GF16PMUL_SVE2) return names[0];
  return names[method];
}
