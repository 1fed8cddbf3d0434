#include "gf16/gf16_cpu_caps.h"

#include <cpuid.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace {

bool inList(unsigned model, const unsigned* list, size_t count) {
  for(size_t i = 0; i < count; ++i)
    if(list[i] == model) return true;
  return false;
}

template<size_t N>
bool inList(unsigned model, const unsigned (&list)[N]) {
  return inList(model, list, N);
}

// Family 6 models (combined numbering) that steer the Xor-Jit choices.
const unsigned kThreshold8192[] = {0x0F, 0x16};
const unsigned kThreshold2048[] = {0x1C, 0x26, 0x27, 0x35, 0x36, 0x37, 0x4A, 0x4C, 0x4D, 0x5A, 0x5D};
const unsigned kWriteList1[] = {0x1A, 0x1E, 0x25, 0x2A, 0x2C, 0x2D, 0x2E, 0x2F, 0x3A, 0x3C, 0x3D, 0x3E, 0x3F, 0x45,
                                0x46, 0x47, 0x4E, 0x4F, 0x55, 0x56, 0x5E, 0x66, 0x67, 0x8E, 0x9E, 0xA5, 0xA6};
const unsigned kWriteList2[] = {0x6A, 0x6C, 0x7D, 0x7E, 0x8A, 0x8C, 0x8D, 0x8F, 0xA7};
const unsigned kWriteList3[] = {0x1C, 0x26, 0x27, 0x35, 0x36, 0x37, 0x4A, 0x4C, 0x4D,
                                0x5A, 0x5C, 0x5D, 0x5F, 0x7A, 0x86, 0x8A, 0x96, 0x9C};
// Code-write strategy of the AMD families 0x1F + 16k, k = 0..9.
const int32_t kAmdWriteStrategy[] = {1, 0, 0, 0, 0, 1, 0, 3, 3, 3};

bool bit(uint32_t reg, unsigned n) {
  return (reg >> n) & 1u;
}

CpuCapabilities allFeatures() {
  CpuCapabilities caps{};
  caps.sse2 = caps.ssse3 = caps.avx = caps.avx2 = caps.avx512bwvl = caps.avx512vbmi = caps.gfni = true;
  caps.xorJitThreshold = 0;
  caps.xorJitAvx2Favoured = false;
  caps.rwxMemory = true;
  caps.emulated = false;
  caps.codeWriteStrategy = 0;
  return caps;
}

}  // namespace

unsigned gf16_cpu_family(uint32_t eax) {
  return ((eax >> 16) & 0xFF0) | ((eax >> 8) & 0xF);
}

unsigned gf16_cpu_model(uint32_t eax) {
  return ((eax >> 12) & 0xF0) | ((eax >> 4) & 0xF);
}

CpuIdentification gf16_read_cpu_identification() {
  CpuIdentification id{};
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  id.maxLeaf = a;
  std::memcpy(id.vendor, &b, 4);
  std::memcpy(id.vendor + 4, &d, 4);
  std::memcpy(id.vendor + 8, &c, 4);
  id.vendor[12] = '\0';
  if(id.maxLeaf >= 1) {
    __cpuid(1, a, b, c, d);
    id.leaf1Eax = a;
    id.leaf1Ecx = c;
    id.leaf1Edx = d;
  }
  // Leaf 7 exists only when the highest leaf reaches it.
  if(id.maxLeaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    id.leaf7Ebx = b;
    id.leaf7Ecx = c;
  }
  if(bit(id.leaf1Ecx, 26) && bit(id.leaf1Ecx, 27)) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    id.xcr0 = (static_cast<uint64_t>(hi) << 32) | lo;
  }
  return id;
}

CpuCapabilities gf16_decode_cpu(const CpuIdentification& id, bool translated, bool rwxMemory) {
  CpuCapabilities caps = allFeatures();
  caps.sse2 = bit(id.leaf1Edx, 26);
  caps.ssse3 = bit(id.leaf1Ecx, 9);
  caps.xorJitThreshold = 32768;

  const unsigned family = gf16_cpu_family(id.leaf1Eax);
  const unsigned model = gf16_cpu_model(id.leaf1Eax);
  if(family == 6) {
    if(inList(model, kThreshold8192)) caps.xorJitThreshold = 8192;
    if(inList(model, kThreshold2048)) caps.xorJitThreshold = 2048;
  }
  if(family == 0x5F && model <= 2) {
    caps.xorJitThreshold = 4096;
    caps.xorJitAvx2Favoured = false;
  } else {
    caps.xorJitAvx2Favoured = family == 0x6F || family == 0x7F || family == 0x8F || family == 0xAF;
    if(family == 0x6F && (model & 0xCF) == 0) caps.xorJitThreshold = 4096;
  }

  caps.avx = caps.avx2 = caps.avx512bwvl = caps.avx512vbmi = false;
  if(bit(id.leaf1Ecx, 26) && bit(id.leaf1Ecx, 27) && bit(id.leaf1Ecx, 28)) {
    if((id.xcr0 & 6) == 6) {
      caps.avx = true;
      caps.avx2 = bit(id.leaf7Ebx, 5);
      if((id.xcr0 & 0xE0) == 0xE0) {
        caps.avx512bwvl = bit(id.leaf7Ebx, 16) && bit(id.leaf7Ebx, 30) && bit(id.leaf7Ebx, 31);
        caps.avx512vbmi = caps.avx512bwvl && bit(id.leaf7Ecx, 1);
      }
    }
  }
  caps.gfni = bit(id.leaf7Ecx, 8);

  caps.emulated = std::strcmp(id.vendor, "Virtual CPU ") == 0 || std::strcmp(id.vendor, "MicrosoftXTA") == 0 ||
                  std::strcmp(id.vendor, "VirtualApple") == 0 || translated;
  caps.rwxMemory = rwxMemory;

  caps.codeWriteStrategy = 0;
  if(family == 6) {
    if(inList(model, kWriteList1))
      caps.codeWriteStrategy = 3;
    else if(inList(model, kWriteList2) || inList(model, kWriteList3))
      caps.codeWriteStrategy = 1;
  } else if(family >= 0x1F && (family - 0x1F) % 16 == 0 && (family - 0x1F) / 16 < 10) {
    caps.codeWriteStrategy = kAmdWriteStrategy[(family - 0x1F) / 16];
  }
  return caps;
}

bool gf16_process_is_translated() {
  // Linux runs no translated x86 processes of its own.
  return false;
}

bool gf16_rwx_memory_available() {
  void* page = mmap(nullptr, 256, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if(page == MAP_FAILED) return false;
  const bool aligned = (reinterpret_cast<uintptr_t>(page) & 63) == 0;
  munmap(page, 256);
  return aligned;
}

CpuCapabilities gf16_probe_cpu(bool checkCpu) {
  if(!checkCpu) return allFeatures();
  const CpuIdentification id = gf16_read_cpu_identification();
  return gf16_decode_cpu(id, gf16_process_is_translated(), gf16_rwx_memory_available());
}

Galois16Methods gf16_choose_default_method(const CpuCapabilities& caps, const Gf16FamilyAvailability& f,
                                           uint64_t sizeHint, bool forInversion) {
  // Widest first. GFNI affine transforms beat nibble shuffles wherever present.
  if(caps.gfni && f.affine_avx512 && caps.avx512bwvl) return GF16_AFFINE_AVX512;
  if(caps.gfni && f.affine_avx2 && caps.avx2) return GF16_AFFINE_AVX2;
  if(caps.avx512bwvl && f.shuffle_vbmi && caps.avx512vbmi) return GF16_SHUFFLE_VBMI;
  if(caps.avx512bwvl && f.shuffle_avx512) return GF16_SHUFFLE_AVX512;
  // AMD families whose shuffles are slow run generated XOR code faster; the
  // inverter never uses generated code, and translators handle it badly.
  if(caps.avx2 && f.xor_avx2 && caps.rwxMemory && caps.xorJitAvx2Favoured && !caps.emulated && !forInversion)
    return GF16_XOR_JIT_AVX2;
  if(caps.avx2 && f.shuffle_avx2) return GF16_SHUFFLE_AVX2;
  if(f.affine_gfni && caps.gfni && f.shuffle_ssse3 && caps.ssse3) return GF16_AFFINE2X_GFNI;
  // Generated SSE2 code pays off only for regions above the model's threshold.
  if(!caps.emulated && caps.xorJitThreshold < sizeHint && !forInversion && f.xor_sse2 && caps.sse2 &&
     caps.rwxMemory)
    return GF16_XOR_JIT_SSE2;
  if(f.shuffle_avx && caps.avx) return GF16_SHUFFLE_AVX;
  if(f.shuffle_ssse3 && caps.ssse3) return GF16_SHUFFLE_SSSE3;
  if(f.xor_sse2 && caps.sse2) return GF16_XOR_SSE2;
  return GF16_LOOKUP;
}
