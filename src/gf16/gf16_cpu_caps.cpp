/*
 * Turns a processor identification into a capability record and picks multiply methods from it.
 * gf16_probe_cpu supplies either the live record or one with all features set;
 * gf16_default_method_order then runs through a fixed table of conditions and keeps the methods
 * that qualify and are registered, and gf16_choose_default_method takes the head of that list.
 * Apart from the cached live record, nothing is kept between calls.
 */
#include "gf16/gf16_cpu_caps.h"

#include "cpu/cpu_models.h"

namespace {

// Code-write strategy of the AMD families 0x1F + 16k, k = 0..9.
const int32_t kAmdWriteStrategy[] = {1, 0, 0, 0, 0, 1, 0, 3, 3, 3};

CpuCapabilities allFeatures() {
  CpuCapabilities caps{};
  caps.sse2 = caps.ssse3 = caps.avx = caps.avx2 = caps.avx512bwvl = caps.avx512vbmi = caps.gfni = true;
  // With threshold 0 any non-zero size hint qualifies for the generated SSE2 code, while the false
  // flag below keeps the generated AVX2 code out of the order.
  caps.xorJitThreshold = 0;
  caps.xorJitAvx2Favoured = false;
  caps.rwxMemory = true;
  caps.emulated = false;
  caps.codeWriteStrategy = 0;
  return caps;
}

int32_t codeWriteStrategy(unsigned family, unsigned model) {
  if (family == 6) {
    if (cpu_intel_nehalem_model(model) || cpu_intel_sandy_bridge_model(model)) return 3;
    if (cpu_intel_ice_lake_model(model) || cpu_intel_atom_model(model) || cpu_intel_later_atom_model(model)) return 1;
    return 0;
  }
  // Family 0x8F gives (0x8F - 0x1F) / 16 = 7 and so strategy 3. Families between the steps of 16
  // or beyond the table get 0.
  if (family >= 0x1F && (family - 0x1F) % 16 == 0 && (family - 0x1F) / 16 < 10)
    return kAmdWriteStrategy[(family - 0x1F) / 16];
  return 0;
}

}  // namespace

CpuCapabilities gf16_decode_cpu(const CpuIdentification& id, bool translated, bool rwxMemory) {
  const CpuFeatures cpu = cpu_decode_features(id);
  CpuCapabilities caps = allFeatures();
  caps.sse2 = cpu.sse2;
  caps.ssse3 = cpu.ssse3;
  caps.avx = cpu.avx;
  caps.avx2 = cpu.avx2;
  // The three AVX-512 features count as one, since a method needs them together; VBMI is reported
  // only on top of them.
  caps.avx512bwvl = cpu.avx512f && cpu.avx512bw && cpu.avx512vl;
  caps.avx512vbmi = caps.avx512bwvl && cpu.avx512vbmi;
  caps.gfni = cpu.gfni;

  const unsigned family = cpu.family, model = cpu.model;
  // The starting value; the model tests below lower it, and the last one that matches wins.
  caps.xorJitThreshold = 32768;
  if (family == 6) {
    if (cpu_intel_core2_model(model)) caps.xorJitThreshold = 8192;
    if (cpu_intel_atom_model(model)) caps.xorJitThreshold = 2048;
  }
  if (cpu_amd_favours_sse(family, model)) caps.xorJitThreshold = 4096;
  caps.xorJitAvx2Favoured = cpu_amd_favours_xor_jit_avx2(family);

  caps.emulated = cpu_vendor_is_emulator(id.vendor) || translated;
  caps.rwxMemory = rwxMemory;
  caps.codeWriteStrategy = codeWriteStrategy(family, model);
  return caps;
}

CpuCapabilities gf16_probe_cpu(bool checkCpu) {
  if (!checkCpu) return allFeatures();
  // Initialised by the first call that gets here, so calls with checkCpu false never trigger the
  // live probe.
  static const CpuCapabilities live =
      gf16_decode_cpu(cpu_identification(), cpu_process_is_translated(), cpu_rwx_memory_available());
  return live;
}

// For example, with every method registered, a processor with AVX2 and the older sets but no GFNI
// or AVX-512, not favouring XOR code, with executable memory, threshold 32768 and a size hint of 1
// MiB, gets SHUFFLE_AVX2, XOR_JIT_SSE2, SHUFFLE_AVX, SHUFFLE_SSSE3, XOR_SSE2, LOOKUP.
std::vector<Galois16Methods> gf16_default_method_order(const CpuCapabilities& caps, const Gf16MethodSet& r,
                                                       uint64_t sizeHint, bool forInversion) {
  std::vector<Galois16Methods> order;
  auto row = [&](bool holds, Galois16Methods method) {
    if (holds && r.test(method)) order.push_back(method);
  };
  // Widest first. GFNI affine transforms beat nibble shuffles wherever present.
  row(caps.gfni && caps.avx512bwvl, GF16_AFFINE_AVX512);
  row(caps.gfni && caps.avx2, GF16_AFFINE_AVX2);
  row(caps.avx512bwvl && caps.avx512vbmi, GF16_SHUFFLE_VBMI);
  row(caps.avx512bwvl, GF16_SHUFFLE_AVX512);
  // AMD families whose shuffles are slow run generated XOR code faster; the
  // inverter never uses generated code, and translators handle it badly.
  row(caps.avx2 && caps.rwxMemory && caps.xorJitAvx2Favoured && !caps.emulated && !forInversion, GF16_XOR_JIT_AVX2);
  row(caps.avx2, GF16_SHUFFLE_AVX2);
  // The 128-bit affine method works in the SSSE3 shuffle layout.
  row(caps.gfni && caps.ssse3 && r.test(GF16_SHUFFLE_SSSE3), GF16_AFFINE2X_GFNI);
  // Generated SSE2 code pays off only for regions above the model's threshold.
  row(!caps.emulated && caps.xorJitThreshold < sizeHint && !forInversion && caps.sse2 && caps.rwxMemory,
      GF16_XOR_JIT_SSE2);
  row(caps.avx, GF16_SHUFFLE_AVX);
  row(caps.ssse3, GF16_SHUFFLE_SSSE3);
  row(caps.sse2, GF16_XOR_SSE2);
  // Added without asking r, so the list is never empty and front() on it is valid.
  order.push_back(GF16_LOOKUP);
  return order;
}

Galois16Methods gf16_choose_default_method(const CpuCapabilities& caps, const Gf16MethodSet& registered,
                                           uint64_t sizeHint, bool forInversion) {
  return gf16_default_method_order(caps, registered, sizeHint, forInversion).front();
}
