/*
 * Asks the processor what it is, decodes the answers into feature flags and probes whether
 * writable, executable memory can be mapped. The identification and the probe each run once, on
 * first use, and stay in function-local statics, whose initialisation is thread-safe. Decoding
 * reads nothing but the identification passed in.
 */
#include "cpu/cpu_features.h"

#include <cpuid.h>
#include <sys/mman.h>

#include <cstring>

namespace {

bool bit(uint32_t reg, unsigned n) {
  return (reg >> n) & 1u;
}

constexpr unsigned kOsxsave = 27;

CpuIdentification readIdentification() {
  CpuIdentification id;
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  id.maxLeaf = a;
  std::memcpy(id.vendor, &b, 4);
  std::memcpy(id.vendor + 4, &d, 4);
  std::memcpy(id.vendor + 8, &c, 4);
  id.vendor[12] = '\0';
  if (id.maxLeaf >= 1) {
    __cpuid(1, a, b, c, d);
    id.leaf1Eax = a;
    id.leaf1Ecx = c;
    id.leaf1Edx = d;
  }
  // Leaves above the highest one reported return unrelated data on some
  // processors, so they are asked only when they exist.
  if (id.maxLeaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    id.leaf7Ebx = b;
    id.leaf7Ecx = c;
  }
  __cpuid(0x80000000, a, b, c, d);
  id.maxExtendedLeaf = a;
  if (id.maxExtendedLeaf >= 0x80000001) {
    __cpuid(0x80000001, a, b, c, d);
    id.extended1Ecx = c;
  }
  // XGETBV faults unless the operating system enabled it.
  if (bit(id.leaf1Ecx, kOsxsave)) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    id.xcr0 = (static_cast<uint64_t>(hi) << 32) | lo;
  }
  return id;
}

bool probeRwxPage() {
  void* page = mmap(nullptr, 256, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A system policy may refuse memory that is writable and executable at once; that counts as
  // unavailable.
  if (page == MAP_FAILED) return false;
  const bool aligned = (reinterpret_cast<uintptr_t>(page) & 63) == 0;
  munmap(page, 256);
  return aligned;
}

}  // namespace

const CpuIdentification& cpu_identification() {
  static const CpuIdentification id = readIdentification();
  return id;
}

unsigned cpu_family(uint32_t eax) {
  // The extended family lands above the base digit: EAX 0x00A20F10 gives 0x0A0 | 0xF = 0xAF, and
  // cpu_model makes 0x20 | 0x1 = 0x21 of it.
  return ((eax >> 16) & 0xFF0) | ((eax >> 8) & 0xF);
}
unsigned cpu_model(uint32_t eax) {
  return ((eax >> 12) & 0xF0) | ((eax >> 4) & 0xF);
}

CpuFeatures cpu_decode_features(const CpuIdentification& id) {
  // Fields of leaves that maxLeaf rules out count as zero whatever they hold, so an identification
  // filled in by hand cannot switch on their features.
  const uint32_t eax1 = id.maxLeaf >= 1 ? id.leaf1Eax : 0;
  const uint32_t ecx1 = id.maxLeaf >= 1 ? id.leaf1Ecx : 0;
  const uint32_t edx1 = id.maxLeaf >= 1 ? id.leaf1Edx : 0;
  const uint32_t ebx7 = id.maxLeaf >= 7 ? id.leaf7Ebx : 0;
  const uint32_t ecx7 = id.maxLeaf >= 7 ? id.leaf7Ecx : 0;
  const uint32_t ecxExt = id.maxExtendedLeaf >= 0x80000001 ? id.extended1Ecx : 0;
  const uint64_t xcr0 = bit(ecx1, kOsxsave) ? id.xcr0 : 0;

  CpuFeatures f;
  f.sse2 = bit(edx1, 26);
  f.ssse3 = bit(ecx1, 9);
  f.sse41 = bit(ecx1, 19);
  f.pclmul = bit(ecx1, 1);
  // XSAVE, OSXSAVE and AVX, with the XMM and YMM state saved.
  f.avx = bit(ecx1, 26) && bit(ecx1, 27) && bit(ecx1, 28) && (xcr0 & 6) == 6;
  // Bits 5 to 7 of XCR0 cover the opmask registers, the upper halves of ZMM0-15 and ZMM16-31. All
  // three must be set: 0xE7 passes, 0x67 does not.
  f.avx512State = f.avx && (xcr0 & 0xE0) == 0xE0;
  f.avx2 = f.avx && bit(ebx7, 5);
  f.bmi1 = f.avx && bit(ebx7, 3);
  f.bmi2 = f.avx && bit(ebx7, 8);
  f.xop = f.avx && bit(ecxExt, 11);
  f.avx512f = f.avx512State && bit(ebx7, 16);
  f.avx512bw = f.avx512State && bit(ebx7, 30);
  f.avx512vl = f.avx512State && bit(ebx7, 31);
  f.avx512vbmi = f.avx512State && bit(ecx7, 1);
  // Not tied to AVX, since GFNI also has SSE forms; code using the wider forms must check the AVX
  // flags as well.
  f.gfni = bit(ecx7, 8);
  f.vpclmul = f.avx2 && bit(ecx7, 10);
  f.family = cpu_family(eax1);
  f.model = cpu_model(eax1);
  return f;
}

bool cpu_vendor_is_emulator(const char* vendor) {
  return std::strcmp(vendor, "Virtual CPU ") == 0 || std::strcmp(vendor, "MicrosoftXTA") == 0 ||
         std::strcmp(vendor, "VirtualApple") == 0;
}

bool cpu_process_is_translated() {
  // Linux runs no translated x86 processes of its own.
  return false;
}

bool cpu_rwx_memory_available() {
  static const bool available = probeRwxPage();
  return available;
}
