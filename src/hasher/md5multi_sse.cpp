// Multi-buffer MD5 on SSE2: four regions per 128-bit lane set. SSE2 has no
// vector rotate, so a rotation is two shifts and an OR, the one by 16 a swap
// of 16-bit halves.
#include <emmintrin.h>
#include <cstring>

#include "hasher/md5multi_backends.h"
#include "hasher/md5multi_lanes128.h"

#define MD5V_NAMESPACE sse
#define MD5V __m128i
#define MD5V_LANES 4
#define MD5V_LOAD(p) _mm_load_si128(reinterpret_cast<const __m128i*>(p))
#define MD5V_STORE(p, v) _mm_store_si128(reinterpret_cast<__m128i*>(p), v)
#define MD5V_ADD(a, b) _mm_add_epi32(a, b)
#define MD5V_SET1(x) _mm_set1_epi32(x)
#define MD5V_STEP_CONSTANT(i) _mm_load_si128(reinterpret_cast<const __m128i*>(md5multi_stepVectors128[i]))
#define MD5V_BROADCAST_ONCE 0
#define MD5V_F(b, c, d) _mm_or_si128(_mm_and_si128(b, c), _mm_andnot_si128(b, d))
// G's two terms share no bit: the one without b is added before b is ready.
#define MD5V_G_EARLY(x, c, d) _mm_add_epi32(x, _mm_andnot_si128(d, c))
#define MD5V_G_LATE(b, c, d) _mm_and_si128(b, d)
#define MD5V_H(b, c, d) _mm_xor_si128(b, _mm_xor_si128(c, d))
#define MD5V_I(b, c, d) _mm_xor_si128(c, _mm_or_si128(b, _mm_xor_si128(d, _mm_set1_epi32(-1))))
#define MD5V_ROTL(x, s)                                                \
  ((s) == 16 ? _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1) \
             : _mm_or_si128(_mm_slli_epi32(x, (s)&31), _mm_srli_epi32(x, (32 - (s)) & 31)))
#define MD5V_MESSAGE_PARTS 4
#define MD5V_LOAD_MESSAGE(msg, ptrs, off, part) md5multi_load_message128(msg, ptrs, off, part)
#define MD5V_STORE_DIGESTS(rows, out) md5multi_store_digests128(rows, out)
#include "hasher/md5multi_lanes_impl.inc"

#define MD5MULTI_CLASS MD5Multi_SSE
#define MD5MULTI_REGIONS 4
#define MD5MULTI_TAIL_BLOCK(state, ptrs) sse::tailBlock<1>(state, ptrs)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) sse::blockRun<1>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) sse::reset<1>(state)
#define MD5MULTI_GET(state, out) sse::get<1>(state, out)
#include "hasher/md5multi_impl.inc"

#define MD5MULTI_CLASS MD5Multi2_SSE
#define MD5MULTI_REGIONS 8
#define MD5MULTI_TAIL_BLOCK(state, ptrs) sse::tailBlock<2>(state, ptrs)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) sse::blockRun<2>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) sse::reset<2>(state)
#define MD5MULTI_GET(state, out) sse::get<2>(state, out)
#include "hasher/md5multi_impl.inc"
