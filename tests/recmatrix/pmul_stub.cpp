// Stand-in for the point multiply until its kernels are in the gf16 layer:
// no kernel, so the construction computes every coefficient directly.
// Test-local; to be removed when the real one lands.
#include "gf16/gf16pmul.h"
extern "C" {
Gf16PointMulFunc gf16pmul = nullptr;
Galois16PointMulMethods gf16pmul_method = GF16PMUL_NONE;
size_t gf16pmul_alignment = 1;
size_t gf16pmul_blocklen = 1;
}
void setup_pmul() {}
const char* gf16pmul_methodName(Galois16PointMulMethods) { return "None"; }
