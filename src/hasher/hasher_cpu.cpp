// The processor probe of the hash selection: the one place that asks the
// processor (CPUID, XGETBV) for the hashing features.
#include <cpuid.h>

#include "hasher/hasher.h"

namespace {

void cpuid(uint32_t leaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) {
  __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
}

constexpr uint32_t kOsxsave = 1u << 27;

bool inList(uint32_t value, std::initializer_list<uint32_t> list) {
  for (uint32_t v : list)
    if (v == value) return true;
  return false;
}

}  // namespace

uint32_t hasher_cpuFamilyCode(uint32_t eax) { return ((eax >> 16) & 0xFF0) | ((eax >> 8) & 0xF); }
uint32_t hasher_cpuModel(uint32_t eax) { return ((eax >> 12) & 0xF0) | ((eax >> 4) & 0xF); }

HasherCpuidValues hasher_readCpuid() {
  HasherCpuidValues v;
  uint32_t eax, ebx, ecx, edx;
  cpuid(0, eax, ebx, ecx, edx);
  v.maxLeaf = eax;
  if (v.maxLeaf >= 1) {
    cpuid(1, eax, ebx, ecx, edx);
    v.leaf1Eax = eax;
    v.leaf1Ecx = ecx;
    v.leaf1Edx = edx;
  }
  // Leaves above the highest one reported return unrelated data on some
  // processors, so they are asked only when they exist.
  if (v.maxLeaf >= 7) {
    cpuid(7, eax, ebx, ecx, edx);
    v.leaf7Ebx = ebx;
  }
  cpuid(0x80000000, eax, ebx, ecx, edx);
  v.maxExtendedLeaf = eax;
  if (v.maxExtendedLeaf >= 0x80000001) {
    cpuid(0x80000001, eax, ebx, ecx, edx);
    v.extended1Ecx = ecx;
  }
  // XGETBV faults unless the operating system enabled it (OSXSAVE).
  if (v.leaf1Ecx & kOsxsave) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    v.xcr0 = (uint64_t(hi) << 32) | lo;
  }
  return v;
}

HasherCpuFlags hasher_flagsFromCpuid(const HasherCpuidValues& v) {
  HasherCpuFlags f;
  const uint32_t ecx1 = v.maxLeaf >= 1 ? v.leaf1Ecx : 0;
  const uint32_t edx1 = v.maxLeaf >= 1 ? v.leaf1Edx : 0;
  const uint32_t eax1 = v.maxLeaf >= 1 ? v.leaf1Eax : 0;
  const uint32_t ebx7 = v.maxLeaf >= 7 ? v.leaf7Ebx : 0;
  const uint32_t ecxExt = v.maxExtendedLeaf >= 0x80000001 ? v.extended1Ecx : 0;
  const uint64_t xcr0 = (ecx1 & kOsxsave) ? v.xcr0 : 0;

  const bool avxUsable = (ecx1 & 0x1C000000) == 0x1C000000 && (xcr0 & 6) == 6;
  const bool avx512Usable = avxUsable && (xcr0 & 0xE0) == 0xE0;

  f.sse2 = (edx1 >> 26) & 1;
  f.clmul = (ecx1 & 0x80202) == 0x80202;
  f.xop = ((ecxExt >> 11) & 1) && avxUsable;
  f.bmi1 = ((ebx7 >> 3) & 1) && avxUsable;
  f.avx2 = ((ebx7 >> 5) & 1) && avxUsable;
  f.avx512f = ((ebx7 >> 16) & 1) && avx512Usable;
  f.avx512vlbw = (ebx7 & 0xC0010100) == 0xC0010100 && avx512Usable;

  const uint32_t family = hasher_cpuFamilyCode(eax1);
  const uint32_t model = hasher_cpuModel(eax1);
  // Models on which the SSE hashers beat the scalar ones.
  f.favourSSE = (family == 6 && inList(model, {0x1C, 0x26, 0x27, 0x35, 0x36, 0x37, 0x4A, 0x4C, 0x4D, 0x5A, 0x5D})) ||
                (family == 0x5F && model < 3) || (family == 0x6F && (model & 0xCF) == 0);
  // Models on which a three-operand LEA is slow.
  f.slowLEA = family == 6 && inList(model, {0x2A, 0x2D, 0x3A, 0x3C, 0x3D, 0x3E, 0x3F, 0x45, 0x46, 0x47, 0x4E,
                                            0x4F, 0x55, 0x56, 0x5E, 0x66, 0x67, 0x8E, 0x9E, 0xA5, 0xA6});
  f.avoidAVX512 = family == 0xAF;
  return f;
}

void hasher_detectCpu(HasherCpuFlags& flags, bool detect) {
  if (!detect) {
    flags = HasherCpuFlags();
    flags.sse2 = flags.clmul = flags.xop = flags.bmi1 = flags.avx2 = flags.avx512f = flags.avx512vlbw = true;
    return;
  }
  flags = hasher_flagsFromCpuid(hasher_readCpuid());
}
