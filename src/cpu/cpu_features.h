// The processor, asked once per process: the raw identification (CPUID,
// XGETBV), its decoding into feature bits, and the page probe for generated
// code. Every other layer reads the processor through this module; the
// decoding functions are pure, so choices can be checked for processors
// other than the one running the tests.
#pragma once

#include <cstdint>

// What CPUID and XGETBV answered. Leaves above the highest one reported stay
// zero, and XCR0 stays zero unless the operating system enabled XGETBV.
struct CpuIdentification {
  uint32_t maxLeaf = 0;  // leaf 0 EAX
  char vendor[13] = {};  // leaf 0 EBX, EDX, ECX
  uint32_t leaf1Eax = 0, leaf1Ecx = 0, leaf1Edx = 0;
  uint32_t leaf7Ebx = 0, leaf7Ecx = 0;  // leaf 7 subleaf 0
  uint32_t maxExtendedLeaf = 0;         // leaf 0x80000000 EAX
  uint32_t extended1Ecx = 0;            // leaf 0x80000001 ECX
  uint64_t xcr0 = 0;
};

// The feature bits, with the operating-system state folded in: a vector
// extension counts only when the registers it needs are saved.
struct CpuFeatures {
  bool sse2 = false, ssse3 = false, sse41 = false, pclmul = false;
  bool avx = false;          // AVX instructions with the YMM state enabled
  bool avx512State = false;  // ...and the opmask and ZMM state as well
  bool avx2 = false, bmi1 = false, bmi2 = false, xop = false;
  bool avx512f = false, avx512bw = false, avx512vl = false, avx512vbmi = false;
  bool gfni = false, vpclmul = false;
  unsigned family = 0, model = 0;  // combined numbering, see cpu_family
};

// This processor's identification, read on first use and kept.
const CpuIdentification& cpu_identification();

// Pure decoding of an identification.
CpuFeatures cpu_decode_features(const CpuIdentification& id);

// Combined family and model numbers of CPUID leaf 1 EAX (the extended field
// shifted above the base field, not added to it).
unsigned cpu_family(uint32_t leaf1Eax);
unsigned cpu_model(uint32_t leaf1Eax);

// Whether the vendor text is that of a translating emulator.
bool cpu_vendor_is_emulator(const char* vendor);

// Platform layer: whether the process runs translated (always false on
// Linux), and whether a 64-byte aligned read/write/execute page can be
// mapped (tried once per process).
bool cpu_process_is_translated();
bool cpu_rwx_memory_available();
