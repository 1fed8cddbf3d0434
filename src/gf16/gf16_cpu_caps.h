// The processor probe of the multiplier framework, and the automatic choice
// of a multiply method as a pure function of what the probe found, so that
// the choice can be checked for processors other than the one running it.
#pragma once

#include <cstdint>
#include <vector>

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

// The raw processor identification the probe decodes. Leaves above the
// highest one reported stay zero.
struct CpuIdentification {
  uint32_t maxLeaf;             // leaf 0 EAX
  char vendor[13];              // leaf 0 EBX, EDX, ECX
  uint32_t leaf1Eax, leaf1Ecx, leaf1Edx;
  uint32_t leaf7Ebx, leaf7Ecx;  // leaf 7 subleaf 0
  uint64_t xcr0;                // 0 unless XSAVE and OSXSAVE are set
};

// Reads the processor's identification (CPUID, XGETBV).
CpuIdentification gf16_read_cpu_identification();

// Decodes an identification. translated: the system reports the process as
// translated; rwxMemory: an executable page could be mapped.
CpuCapabilities gf16_decode_cpu(const CpuIdentification& id, bool translated, bool rwxMemory);

// The probe: with checkCpu false every feature is taken as present.
CpuCapabilities gf16_probe_cpu(bool checkCpu);

// Combined family and model numbers of CPUID leaf 1 EAX (extended family
// shifted above the base family, not added to it).
unsigned gf16_cpu_family(uint32_t leaf1Eax);
unsigned gf16_cpu_model(uint32_t leaf1Eax);

// Platform layer: whether the process runs translated (always false on Linux),
// and whether a 64-byte aligned read/write/execute page can be mapped.
bool gf16_process_is_translated();
bool gf16_rwx_memory_available();

// Which kernel families are built into the program. A family sets its flags
// when it registers (gf16_method_registry.cpp); the rest stay false.
struct Gf16FamilyAvailability {
  bool shuffle_ssse3, shuffle_avx, shuffle_avx2, shuffle_avx512, shuffle_vbmi;
  bool xor_sse2, xor_avx2, xor_avx512;
  bool affine_gfni, affine_avx2, affine_avx512;
  bool neon, neon_sha3, sve, sve2, rvv;
};

// The automatic choice; never GF16_AUTO.
Galois16Methods gf16_choose_default_method(const CpuCapabilities& caps, const Gf16FamilyAvailability& families,
                                           uint64_t sizeHint, bool forInversion);

// The methods usable with these features and families, in listing order.
std::vector<Galois16Methods> gf16_list_available_methods(const CpuCapabilities& caps,
                                                         const Gf16FamilyAvailability& families, bool lookup3Built);
