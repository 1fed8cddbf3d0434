// The entries of a method's kernel table, set from the names of its members.
// Every kernel of a family is named <family>_<role>_<member>
// (gf16_shuffle_muladd_avx2, gf16_xor_prepare_packed_sse2), so a group of
// entries follows from the family prefix and the member suffix; the adds of a
// vector width from the width and the v<V>i<I> pair that reads the method's
// packed input buffer (gf_add_multi_packed_v2i3_avx512). A family's methods
// file declares each method's table with these groups in the set-up row's
// wiring; entries no group names keep the multiplier's defaults.
#pragma once

// mul and mul_add.
#define GF16_WIRE_MULTIPLY(k, family, member) \
  (k)._mul = family##_mul_##member;           \
  (k)._mul_add = family##_muladd_##member

// mul, mul_add and mul_add with prefetch.
#define GF16_WIRE_MULTIPLY_PREFETCH(k, family, member) \
  GF16_WIRE_MULTIPLY(k, family, member);               \
  (k)._mul_add_pf = family##_muladd_prefetch_##member

// The multi-region multiply-adds: by pointer, strided, and from the packed
// input buffer without and with prefetch.
#define GF16_WIRE_MULTI_REGION(k, family, member)                        \
  (k)._mul_add_multi = family##_muladd_multi_##member;                   \
  (k)._mul_add_multi_stridepf = family##_muladd_multi_stridepf_##member; \
  (k)._mul_add_multi_packed = family##_muladd_multi_packed_##member;     \
  (k)._mul_add_multi_packpf = family##_muladd_multi_packpf_##member

// The three packers of the packed input buffer.
#define GF16_WIRE_PACKERS(k, family, member)                         \
  (k).prepare_packed = family##_prepare_packed_##member;             \
  (k).prepare_packed_cksum = family##_prepare_packed_cksum_##member; \
  (k).prepare_partial_packsum = family##_prepare_partial_packsum_##member

// The three unpackers of the packed output buffer.
#define GF16_WIRE_UNPACKERS(k, family, member)                     \
  (k).finish_packed = family##_finish_packed_##member;             \
  (k).finish_packed_cksum = family##_finish_packed_cksum_##member; \
  (k).finish_partial_packsum = family##_finish_partial_packsum_##member

// The plain converters of a layout and its unpackers.
#define GF16_WIRE_CONVERTERS(k, family, member) \
  (k).prepare = family##_prepare_##member;      \
  (k).finish = family##_finish_##member;        \
  GF16_WIRE_UNPACKERS(k, family, member)

// The add and checksummed-copy members of a vector width (sse2, avx2,
// avx512), with the packed add pair of the method's block and interleave.
#define GF16_WIRE_ADDS(k, width, pair)                         \
  (k).add_multi = gf_add_multi_##width;                        \
  (k).add_multi_packed = gf_add_multi_packed_##pair##_##width; \
  (k).add_multi_packpf = gf_add_multi_packpf_##pair##_##width; \
  (k).cksum_copy = gf16_cksum_copy_##width;                    \
  (k).cksum_copy_check = gf16_cksum_copy_check_##width
