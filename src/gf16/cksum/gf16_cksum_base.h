// The checksummed copy: a slice copied into a slot, zero-padded, with a
// checksum of the slot appended; and the copy back out with its check. The
// checksum is B/2 16-bit lanes, each block of B bytes folded in as H = H*x ^ block.
#pragma once

#include <cstddef>

extern "C" {
// Copies srcLen bytes, zero-fills to sliceLen and stores the checksum at
// dst + sliceLen (unaligned); dst needs sliceLen + B bytes.
void gf16_cksum_copy_generic(void* dst, const void* src, size_t srcLen, size_t sliceLen);
// Copies len bytes out; 1 when the checksum stored at src + len matches.
int gf16_cksum_copy_check_generic(void* dst, const void* src, size_t len);
void gf16_cksum_copy_sse2(void* dst, const void* src, size_t srcLen, size_t sliceLen);
int gf16_cksum_copy_check_sse2(void* dst, const void* src, size_t len);
// The same for 32- and 64-byte blocks (per-processor files; only through the
// kernel table of a method whose processor has AVX2 or AVX-512).
void gf16_cksum_copy_avx2(void* dst, const void* src, size_t srcLen, size_t sliceLen);
int gf16_cksum_copy_check_avx2(void* dst, const void* src, size_t len);
void gf16_cksum_copy_avx512(void* dst, const void* src, size_t srcLen, size_t sliceLen);
int gf16_cksum_copy_check_avx512(void* dst, const void* src, size_t len);
}
