// The multiplier framework's view of the processor, and the automatic choice
// of a multiply method as a pure function of what it found, so that the
// choice can be checked for processors other than the one running it.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/cpu_features.h"
#include "gf16/gf16_methods.h"

struct CpuCapabilities {
  bool sse2;
  bool ssse3;
  bool avx;
  bool avx2;
  bool avx512bwvl;
  bool avx512vbmi;
  bool gfni;
  uint64_t xorJitThreshold;
  bool xorJitAvx2Favoured;
  bool rwxMemory;
  bool emulated;
  int32_t codeWriteStrategy;
};

// Decodes an identification. translated: the system reports the process as
// translated; rwxMemory: an executable page could be mapped.
CpuCapabilities gf16_decode_cpu(const CpuIdentification& id, bool translated, bool rwxMemory);

// The probe: with checkCpu false every feature is taken as present. The live
// answer is decoded once per process.
CpuCapabilities gf16_probe_cpu(bool checkCpu);

// The automatic choice: the rows of the decision table that hold for this
// processor and whose method a family registered, best first. The last is
// always GF16_LOOKUP. Set-up takes the first one that it can build.
std::vector<Galois16Methods> gf16_default_method_order(const CpuCapabilities& caps, const Gf16MethodSet& registered,
                                                       uint64_t sizeHint, bool forInversion);
// The first of that order; never GF16_AUTO.
Galois16Methods gf16_choose_default_method(const CpuCapabilities& caps, const Gf16MethodSet& registered,
                                           uint64_t sizeHint, bool forInversion);

// The registered methods usable with these features, in listing order.
std::vector<Galois16Methods> gf16_list_available_methods(const CpuCapabilities& caps, const Gf16MethodSet& registered);
