// Multi-buffer MD5 on XOP: the 128-bit lane sets of the SSE2 member with a
// native rotate (VPROTD) and F and G as one bit select each (VPCMOV).
#include <x86intrin.h>
#include <cstring>

#include "hasher/md5multi_backends.h"
#include "hasher/md5multi_lanes128.h"

#define MD5V_NAMESPACE xop
#define MD5V __m128i
#define MD5V_LANES 4
#define MD5V_LOAD(p) _mm_load_si128(reinterpret_cast<const __m128i*>(p))
#define MD5V_STORE(p, v) _mm_store_si128(reinterpret_cast<__m128i*>(p), v)
#define MD5V_ADD(a, b) _mm_add_epi32(a, b)
#define MD5V_SET1(x) _mm_set1_epi32(x)
#define MD5V_STEP_CONSTANT(i) _mm_load_si128(reinterpret_cast<const __m128i*>(md5multi_stepVectors128[i]))
#define MD5V_BROADCAST_ONCE 0
// VPCMOV(x, y, selector): x where the selector bit is set, y elsewhere.
#define MD5V_F(b, c, d) _mm_cmov_si128(c, d, b)
#define MD5V_G_EARLY(x, c, d) (x)
#define MD5V_G_LATE(b, c, d) _mm_cmov_si128(b, c, d)
#define MD5V_H(b, c, d) _mm_xor_si128(b, _mm_xor_si128(c, d))
#define MD5V_I(b, c, d) _mm_xor_si128(c, _mm_or_si128(b, _mm_xor_si128(d, _mm_set1_epi32(-1))))
#define MD5V_ROTL(x, s) _mm_roti_epi32(x, s)
#define MD5V_MESSAGE_PARTS 4
#define MD5V_LOAD_MESSAGE(msg, ptrs, off, part) md5multi_load_message128(msg, ptrs, off, part)
#define MD5V_STORE_DIGESTS(rows, out) md5multi_store_digests128(rows, out)
#include "hasher/md5multi_lanes_impl.inc"

#define MD5MULTI_CLASS MD5Multi_XOP
#define MD5MULTI_REGIONS 4
#define MD5MULTI_TAIL_BLOCK(state, ptrs) xop::tailBlock<1>(state, ptrs)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) xop::blockRun<1>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) xop::reset<1>(state)
#define MD5MULTI_GET(state, out) xop::get<1>(state, out)
#include "hasher/md5multi_impl.inc"

#define MD5MULTI_CLASS MD5Multi2_XOP
#define MD5MULTI_REGIONS 8
#define MD5MULTI_TAIL_BLOCK(state, ptrs) xop::tailBlock<2>(state, ptrs)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) xop::blockRun<2>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) xop::reset<2>(state)
#define MD5MULTI_GET(state, out) xop::get<2>(state, out)
#include "hasher/md5multi_impl.inc"
