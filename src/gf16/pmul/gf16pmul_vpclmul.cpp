// Point multiply with VPCLMULQDQ: whole 256-bit carry-less multiplies,
// sixteen words per block.
#include <immintrin.h>

#include "gf16/pmul/gf16pmul.h"
#include "gf16/pmul/gf16pmul_vpclmul_vector.inc"
#include "gf16/pmul/gf16pmul_impl.inc"

extern "C" void gf16pmul_vpclmul(void* dst, const void* src1, const void* src2, size_t len) {
  multiplyBlocks(dst, src1, src2, len);
}
