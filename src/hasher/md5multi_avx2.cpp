// Multi-buffer MD5 on AVX2: eight regions per 256-bit lane set. AVX2 has no
// vector rotate, so a rotation is two shifts and an OR, the one by 16 a swap
// of 16-bit halves.
#include <immintrin.h>
#include <cstring>

#include "hasher/md5multi_backends.h"
#include "hasher/md5multi_lanes256.h"

#define MD5V_NAMESPACE avx2
#define MD5V __m256i
#define MD5V_LANES 8
#define MD5V_LOAD(p) _mm256_load_si256(reinterpret_cast<const __m256i*>(p))
#define MD5V_STORE(p, v) _mm256_store_si256(reinterpret_cast<__m256i*>(p), v)
#define MD5V_ADD(a, b) _mm256_add_epi32(a, b)
#define MD5V_SET1(x) _mm256_set1_epi32(x)
#define MD5V_STEP_CONSTANT(i) MD5V_SET1(static_cast<int>(md5multi_stepConstants[i]))
#define MD5V_BROADCAST_ONCE 1
#define MD5V_F(b, c, d) _mm256_or_si256(_mm256_and_si256(b, c), _mm256_andnot_si256(b, d))
// G's two terms share no bit: the one without b is added before b is ready.
#define MD5V_G_EARLY(x, c, d) _mm256_add_epi32(x, _mm256_andnot_si256(d, c))
#define MD5V_G_LATE(b, c, d) _mm256_and_si256(b, d)
#define MD5V_H(b, c, d) _mm256_xor_si256(b, _mm256_xor_si256(c, d))
#define MD5V_I(b, c, d) _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))))
#define MD5V_ROTL(x, s)                                                      \
  ((s) == 16 ? _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, 0xB1), 0xB1) \
             : _mm256_or_si256(_mm256_slli_epi32(x, (s)&31), _mm256_srli_epi32(x, (32 - (s)) & 31)))
#define MD5V_MESSAGE_PARTS 2
#define MD5V_LOAD_MESSAGE(msg, ptrs, off, part) md5multi_load_message256(msg, ptrs, off, part)
#define MD5V_STORE_DIGESTS(rows, out) md5multi_store_digests256(rows, out)
#include "hasher/md5multi_lanes_impl.inc"

#define MD5MULTI_CLASS MD5Multi_AVX2
#define MD5MULTI_REGIONS 8
#define MD5MULTI_TAIL_BLOCK(state, ptrs) avx2::tailBlock<1>(state, ptrs)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) avx2::blockRun<1>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) avx2::reset<1>(state)
#define MD5MULTI_GET(state, out) avx2::get<1>(state, out)
#include "hasher/md5multi_impl.inc"

#define MD5MULTI_CLASS MD5Multi2_AVX2
#define MD5MULTI_REGIONS 16
#define MD5MULTI_TAIL_BLOCK(state, ptrs) avx2::tailBlock<2>(state, ptrs)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) avx2::blockRun<2>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) avx2::reset<2>(state)
#define MD5MULTI_GET(state, out) avx2::get<2>(state, out)
#include "hasher/md5multi_impl.inc"
