// Multi-buffer MD5 with AVX-512F and AVX-512VL on 128-bit (four regions) and
// 256-bit (eight regions) vectors: each rotation one VPROLD, each step
// function one VPTERNLOGD on d, c and b (no all-ones vector for I).
#include <immintrin.h>
#include <cstring>

#include "hasher/md5multi_backends.h"
#include "hasher/md5multi_lanes128.h"
#include "hasher/md5multi_lanes256.h"

// Result bit = bit (4d + 2c + b) of the immediate.
#define MD5_TERNLOG_F 0xD8
// Bits 2, 3, 5 and 7 are set: with d = 0 the result is c, with d = 1 it is b. For example d = 1, c
// = 0, b = 1 selects bit 5, which is 1.
#define MD5_TERNLOG_G 0xAC
// Bits 1, 2, 4 and 7 are set, the indexes with an odd number of ones, which makes this the XOR of
// all three inputs.
#define MD5_TERNLOG_H 0x96
// Bits 0, 1, 5 and 6 are set, giving c ^ (b | ~d): d = 1, c = 1, b = 0 selects bit 6, which is 1.
#define MD5_TERNLOG_I 0x63

#define MD5V_NAMESPACE vl128
#define MD5V __m128i
#define MD5V_LANES 4
// An aligned load, so p must be a multiple of 16.
#define MD5V_LOAD(p) _mm_load_si128(reinterpret_cast<const __m128i*>(p))
#define MD5V_STORE(p, v) _mm_store_si128(reinterpret_cast<__m128i*>(p), v)
#define MD5V_ADD(a, b) _mm_add_epi32(a, b)
#define MD5V_SET1(x) _mm_set1_epi32(x)
// Reads a row that already holds the constant in all four lanes, so no broadcast is needed; the
// table's 16-byte alignment permits the aligned load.
#define MD5V_STEP_CONSTANT(i) _mm_load_si128(reinterpret_cast<const __m128i*>(md5multi_stepVectors128[i]))
#define MD5V_BROADCAST_ONCE 0
#define MD5V_F(b, c, d) _mm_ternarylogic_epi32(d, c, b, MD5_TERNLOG_F)
// G is a single operation here and needs b, so nothing can be added ahead of it: x passes through
// and MD5V_G_LATE supplies the whole function.
#define MD5V_G_EARLY(x, c, d) (x)
#define MD5V_G_LATE(b, c, d) _mm_ternarylogic_epi32(d, c, b, MD5_TERNLOG_G)
#define MD5V_H(b, c, d) _mm_ternarylogic_epi32(d, c, b, MD5_TERNLOG_H)
#define MD5V_I(b, c, d) _mm_ternarylogic_epi32(d, c, b, MD5_TERNLOG_I)
#define MD5V_ROTL(x, s) _mm_rol_epi32(x, s)
// A 128-bit vector holds 16 bytes, so a region's 64-byte block spans four of them.
#define MD5V_MESSAGE_PARTS 4
#define MD5V_LOAD_MESSAGE(msg, ptrs, off, part) md5multi_load_message128(msg, ptrs, off, part)
#define MD5V_STORE_DIGESTS(rows, out) md5multi_store_digests128(rows, out)
#include "hasher/md5multi_lanes_impl.inc"

#define MD5V_NAMESPACE vl256
#define MD5V __m256i
#define MD5V_LANES 8
// Here p must be a multiple of 32.
#define MD5V_LOAD(p) _mm256_load_si256(reinterpret_cast<const __m256i*>(p))
#define MD5V_STORE(p, v) _mm256_store_si256(reinterpret_cast<__m256i*>(p), v)
#define MD5V_ADD(a, b) _mm256_add_epi32(a, b)
#define MD5V_SET1(x) _mm256_set1_epi32(x)
#define MD5V_STEP_CONSTANT(i) MD5V_SET1(static_cast<int>(md5multi_stepConstants[i]))
#define MD5V_BROADCAST_ONCE 1
#define MD5V_F(b, c, d) _mm256_ternarylogic_epi32(d, c, b, MD5_TERNLOG_F)
#define MD5V_G_EARLY(x, c, d) (x)
#define MD5V_G_LATE(b, c, d) _mm256_ternarylogic_epi32(d, c, b, MD5_TERNLOG_G)
#define MD5V_H(b, c, d) _mm256_ternarylogic_epi32(d, c, b, MD5_TERNLOG_H)
#define MD5V_I(b, c, d) _mm256_ternarylogic_epi32(d, c, b, MD5_TERNLOG_I)
#define MD5V_ROTL(x, s) _mm256_rol_epi32(x, s)
// Two 32-byte vectors cover one 64-byte block.
#define MD5V_MESSAGE_PARTS 2
#define MD5V_LOAD_MESSAGE(msg, ptrs, off, part) md5multi_load_message256(msg, ptrs, off, part)
#define MD5V_STORE_DIGESTS(rows, out) md5multi_store_digests256(rows, out)
#include "hasher/md5multi_lanes_impl.inc"

// The region count must equal the lanes per vector times the template argument, here 4 * 1, and
// vl128 must already have been defined by the lane include above.
#define MD5MULTI_CLASS MD5Multi_AVX512_128
#define MD5MULTI_REGIONS 4
#define MD5MULTI_TAIL_BLOCK(state, ptrs) vl128::tailBlock<1>(state, ptrs)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) vl128::blockRun<1>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) vl128::reset<1>(state)
#define MD5MULTI_GET(state, out) vl128::get<1>(state, out)
#include "hasher/md5multi_impl.inc"

#define MD5MULTI_CLASS MD5Multi_AVX512_256
#define MD5MULTI_REGIONS 8
#define MD5MULTI_TAIL_BLOCK(state, ptrs) vl256::tailBlock<1>(state, ptrs)
#define MD5MULTI_BLOCKS(state, ptrs, offset, count) vl256::blockRun<1>(state, ptrs, offset, count)
#define MD5MULTI_RESET_STATE(state) vl256::reset<1>(state)
#define MD5MULTI_GET(state, out) vl256::get<1>(state, out)
#include "hasher/md5multi_impl.inc"
