/*
 * Picks the widest point-multiply kernel that the CPU and operating system can run, and publishes
 * it in globals: function pointer, method, alignment and block length. A CPUID probe fills a
 * feature record and setup turns that into the choice, so setup must finish before anyone reads
 * the globals. When no kernel qualifies the pointer stays null, which callers have to test.
 */
#include "gf16/gf16pmul.h"

#include <cpuid.h>

extern "C" {
Gf16PointMulFunc gf16pmul = nullptr;
Galois16PointMulMethods gf16pmul_method = GF16PMUL_NONE;
size_t gf16pmul_alignment = 1;
size_t gf16pmul_blocklen = 1;

int gf16pmul_available_sse = 1;
int gf16pmul_available_avx2 = 1;
int gf16pmul_available_vpclmul = 1;
int gf16pmul_available_vpclgfni = 1;
}

Gf16PointMulFeatures gf16pmul_probe_features() {
  Gf16PointMulFeatures f{};
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  const unsigned maxLeaf = a;
  unsigned ecx1 = 0, ebx7 = 0, ecx7 = 0;
  if(maxLeaf >= 1) {
    __cpuid(1, a, b, c, d);
    ecx1 = c;
  }
  // Leaf 7 exists only when the highest leaf reaches it.
  if(maxLeaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    ebx7 = b;
    ecx7 = c;
  }
  f.pclmul = (ecx1 >> 1) & 1;
  f.ssse3 = (ecx1 >> 9) & 1;
  f.sse41 = (ecx1 >> 19) & 1;
  // XGETBV faults unless the OS has set OSXSAVE, so bits 26 to 28 (XSAVE, OSXSAVE, AVX) are tested
  // together first. Bits 1 and 2 of XCR0 then show that the OS preserves the XMM and YMM
  // registers.
  if(((ecx1 >> 26) & 7) == 7) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    f.avxUsable = (lo & 6) == 6;
  }
  f.avx2 = f.avxUsable && ((ebx7 >> 5) & 1);
  f.vpclmul = f.avx2 && ((ecx7 >> 10) & 1);
  f.gfni = (ecx7 >> 8) & 1;
  return f;
}

void setup_pmul_with(const Gf16PointMulFeatures& f) {
  gf16pmul = nullptr;
  gf16pmul_method = GF16PMUL_NONE;
  gf16pmul_alignment = 1;
  gf16pmul_blocklen = 1;

  // The flags are only ever cleared here: one that is already 0 keeps its kernel out, and a later
  // call with richer features does not bring it back.
  if(!f.gfni) gf16pmul_available_vpclgfni = 0;
  if(!f.vpclmul) gf16pmul_available_vpclmul = gf16pmul_available_vpclgfni = 0;
  if(!f.avx2 || !f.pclmul) gf16pmul_available_avx2 = 0;
  if(!(f.pclmul && f.ssse3 && f.sse41)) gf16pmul_available_sse = 0;

  // Widest first: each step doubles the words per carry-less multiply.
  if(gf16pmul_available_vpclgfni) {
    gf16pmul = gf16pmul_vpclgfni;
    gf16pmul_method = GF16PMUL_VPCLMUL_GFNI;
    gf16pmul_alignment = 32;
    gf16pmul_blocklen = 64;
  } else if(gf16pmul_available_vpclmul) {
    gf16pmul = gf16pmul_vpclmul;
    gf16pmul_method = GF16PMUL_VPCLMUL;
    gf16pmul_alignment = 32;
    gf16pmul_blocklen = 32;
  } else if(gf16pmul_available_avx2) {
    gf16pmul = gf16pmul_avx2;
    gf16pmul_method = GF16PMUL_AVX2;
    gf16pmul_alignment = 32;
    gf16pmul_blocklen = 32;
  } else if(gf16pmul_available_sse) {
    gf16pmul = gf16pmul_sse;
    gf16pmul_method = GF16PMUL_PCLMUL;
    gf16pmul_alignment = 16;
    gf16pmul_blocklen = 16;
  }
}

void setup_pmul() {
  setup_pmul_with(gf16pmul_probe_features());
}

const char* gf16pmul_methodName(Galois16PointMulMethods method) {
  static const char* const names[] = {"None", "PCLMUL", "AVX2", "VPCLMUL", "VPCLMUL+GFNI", "NEON", "SVE2"};
  // An out-of-range value reads as "None" instead of indexing past the table.
  if(method < 0 || method > GF16PMUL_SVE2) return names[0];
  return names[method];
}
