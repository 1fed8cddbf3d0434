// Multi-buffer MD5 with AVX-512F on 512-bit vectors: sixteen regions per
// lane set, each rotation one VPROLD, each step function one VPTERNLOGD on
// d, c and b. No mask registers and no BW or VL forms.
// GCC 12 reports the deliberately undefined vector that its 512-bit unpack
// intrinsics start from as used uninitialised; the value is never read.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#include <cstring>

#include "hasher/md5multi_backends.h"
#include "hasher/md5multi_lanes512.h"

// Result bit = bit (4d + 2c + b) of the immediate.
#define MD5_TERNLOG_F 0xD8
#define MD5_TERNLOG_G 0xAC
#define MD5_TERNLOG_H 0x96
#define MD5_TERNLOG_I 0x63

#define MD5V_NAMESPACE avx512
#define MD5V __m512i
#define MD5V_LANES 16
#define MD5V_LOAD(p) _mm512_load_si512(p)
#define MD5V_STORE(p, v) _mm512_store_si512(p, v)
#define MD5V_ADD(a, b) _mm512_add_epi32(a, b)
#define MD5V_SET1(x) _mm512_set1_epi32(x)
#define MD5V_STEP_CONSTANT(i) MD5V_SET1(static_cast<int>(md5multi_stepConstants[i]))
#define MD5V_BROADCAST_ONCE 1
#define MD5V_F(b, c, d) _mm512_ternarylogic_epi32(d, c, b, MD5_TERNLOG_F)
#define MD5V_G_EARLY(x, c, d) (x)
#define MD5V_G_LATE(b, c, d) _mm512_ternarylogic_epi32(d, c, b, MD5_TERNLOG_G)
#define MD5V_H(b, c, d) _mm512_ternarylogic_epi32(d, c, b, MD5_TERNLOG_H)
#define MD5V_I(b, c, d) _mm512_ternarylogic_epi32(d, c, b, MD5_TERNLOG_I)
#define MD5V_ROTL(x, s) _mm512_rol_epi32(x, s)
#define MD5V_MESSAGE_PARTS 1
#define MD5V_LOAD_MESSAGE(msg, ptrs, off, part) md5multi_load_message512(msg, ptrs, off)
#define MD5V_STORE_DIGESTS(rows, out) md5multi_store_digests512(rows, out)
#include "hasher/md5multi_lanes_impl.inc"

#define MD5MULTI_CLASS MD5Multi_AVX512
#define MD5MULTI_REGIONS 16
#define MD5MULTI_TAIL_BLOCK(state, ptrs) avx512::tailBlock<1>(state, ptrs)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) avx512::blockRun<1>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) avx512::reset<1>(state)
#define MD5MULTI_GET(state, out) avx512::get<1>(state, out)
#include "hasher/md5multi_impl.inc"

#define MD5MULTI_CLASS MD5Multi2_AVX512
#define MD5MULTI_REGIONS 32
#define MD5MULTI_TAIL_BLOCK(state, ptrs) avx512::tailBlock<2>(state, ptrs)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) avx512::blockRun<2>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) avx512::reset<2>(state)
#define MD5MULTI_GET(state, out) avx512::get<2>(state, out)
#include "hasher/md5multi_impl.inc"
