// Point multiply: dst[i] = a[i] * b[i] for every 16-bit word, on the
// processor's carry-less multiply instructions. setup_pmul chooses the widest
// kernel the processor runs, once, before any user calls it.
#pragma once

#include <cstddef>
#include <cstdint>

enum Galois16PointMulMethods {
  GF16PMUL_NONE = 0,
  GF16PMUL_PCLMUL = 1,
  GF16PMUL_AVX2 = 2,
  GF16PMUL_VPCLMUL = 3,
  GF16PMUL_VPCLMUL_GFNI = 4,
  GF16PMUL_NEON = 5,
  GF16PMUL_SVE2 = 6,
};

typedef void (*Gf16PointMulFunc)(void* dst, const void* src1, const void* src2, size_t len);

extern "C" {
// The chosen kernel (null when none), its method, and the alignment and block
// length every call must respect.
extern Gf16PointMulFunc gf16pmul;
extern Galois16PointMulMethods gf16pmul_method;
extern size_t gf16pmul_alignment;
extern size_t gf16pmul_blocklen;

// Whether each kernel may be chosen on this processor: written by every
// setup_pmul from the features it was given, never read back.
extern int gf16pmul_available_sse;
extern int gf16pmul_available_avx2;
extern int gf16pmul_available_vpclmul;
extern int gf16pmul_available_vpclgfni;

// Kernels: len a multiple of the kernel's block length, buffers aligned to its
// alignment; dst may be a source.
void gf16pmul_sse(void* dst, const void* src1, const void* src2, size_t len);
void gf16pmul_avx2(void* dst, const void* src1, const void* src2, size_t len);
void gf16pmul_vpclmul(void* dst, const void* src1, const void* src2, size_t len);
void gf16pmul_vpclgfni(void* dst, const void* src1, const void* src2, size_t len);
}

// Processor features the choice depends on.
struct Gf16PointMulFeatures {
  bool pclmul, ssse3, sse41, avxUsable, avx2, vpclmul, gfni;
};

struct CpuIdentification;
// Pure: the features of an identification; the probe decodes this processor's.
Gf16PointMulFeatures gf16pmul_decode_features(const CpuIdentification& id);
Gf16PointMulFeatures gf16pmul_probe_features();
// Chooses from given features (setup_pmul passes the live probe).
void setup_pmul_with(const Gf16PointMulFeatures& features);
void setup_pmul();
const char* gf16pmul_methodName(Galois16PointMulMethods method);
