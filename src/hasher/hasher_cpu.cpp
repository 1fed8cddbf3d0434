// The hash selection's view of the processor: the shared identification
// decoded into the flags the hashing rules test.
#include "hasher/hasher.h"

#include "cpu/cpu_models.h"

// Maps decoded processor features to the flags the hash selection tests, requiring whole
// instruction groups where a flag stands for several; the live answer is computed once and copied
// out on later calls.
HasherCpuFlags hasher_flagsFromCpuid(const HasherCpuidValues& v) {
  const CpuFeatures cpu = cpu_decode_features(v);
  HasherCpuFlags f;
  f.sse2 = cpu.sse2;
  f.clmul = cpu.pclmul && cpu.ssse3 && cpu.sse41;
  f.xop = cpu.xop;
  f.bmi1 = cpu.bmi1;
  f.avx2 = cpu.avx2;
  f.avx512f = cpu.avx512f;
  f.avx512vlbw = cpu.avx512f && cpu.avx512vl && cpu.avx512bw && cpu.bmi2;

  const unsigned family = cpu.family, model = cpu.model;
  // Model numbers repeat across families, so the Atom test counts only together with family 6.
  f.favourSSE = (family == 6 && cpu_intel_atom_model(model)) || cpu_amd_favours_sse(family, model);
  f.slowLEA = family == 6 && cpu_intel_sandy_bridge_model(model);
  f.avoidAVX512 = family == 0xAF;
  return f;
}

void hasher_detectCpu(HasherCpuFlags& flags, bool detect) {
  if (!detect) {
    flags = HasherCpuFlags();
    // The flags drawn from family and model stay false here; only features are assumed.
    flags.sse2 = flags.clmul = flags.xop = flags.bmi1 = flags.avx2 = flags.avx512f = flags.avx512vlbw = true;
    return;
  }
  static const HasherCpuFlags live = hasher_flagsFromCpuid(cpu_identification());
  flags = live;
}
