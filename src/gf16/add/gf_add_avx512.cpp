// Multi-region XOR with 64-byte vectors: plain regions, and the inputs of one
// chunk group of a packed input buffer in 128-byte blocks and interleave
// groups of three (the layout of "Shuffle (AVX512)").
#include <immintrin.h>

#include <cstdint>

#include "gf16/add/gf_add.h"

namespace {

constexpr size_t kVec = 64;
constexpr unsigned kPlainPerPass = 6;
constexpr size_t kBlock = 128;
constexpr unsigned kInterleave = 3;
constexpr unsigned kPackedPerPass = 12;

inline __m512i load(const char* p) {
  return _mm512_load_si512(p);
}

inline __m512i xor3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi32(a, b, c, 0x96);
}

// Where a pass finds block b of a source: base + b * step.
struct Source {
  const char* base;
  size_t step;
};

// dst ^= every source over len bytes, `blockLen` bytes per step; while block
// b is added, the line at prefetch + b * 64 is prefetched (when set).
void addPass(char* dst, const Source* src, unsigned count, size_t len, size_t blockLen, const char* prefetch) {
  size_t block = 0;
  for(size_t pos = 0; pos + blockLen <= len; pos += blockLen, ++block) {
    for(size_t v = 0; v < blockLen; v += kVec) {
      __m512i acc = load(dst + pos + v);
      unsigned k = 0;
      for(; k + 2 <= count; k += 2)
        acc = xor3(acc, load(src[k].base + block * src[k].step + v), load(src[k + 1].base + block * src[k + 1].step + v));
      if(k < count) acc = _mm512_xor_si512(acc, load(src[k].base + block * src[k].step + v));
      _mm512_store_si512(dst + pos + v, acc);
    }
    if(prefetch) _mm_prefetch(prefetch + block * 64, _MM_HINT_T1);
  }
}

// Input i of a chunk group: member i - groupStart of its interleave group,
// whose width is three except for a last, narrower group.
Source packedSource(const char* src, size_t len, unsigned packSize, unsigned i) {
  const unsigned groupStart = i / kInterleave * kInterleave;
  const unsigned members = packSize - groupStart < kInterleave ? packSize - groupStart : kInterleave;
  return {src + groupStart * len + (i - groupStart) * kBlock, members * kBlock};
}

// Full passes of twelve inputs, then one over the remaining whole groups,
// then one over the members of a last group. Passes 0 and 1 prefetch the two
// halves of the next output block; later full passes successive halves of
// len from prefetchIn.
void addPacked(unsigned packSize, unsigned regions, char* dst, const char* src, size_t len, const char* prefetchIn,
               const char* prefetchOut, bool prefetching) {
  if(regions == 0 || len == 0) return;
  const size_t half = len >> 1;
  unsigned first = 0, pass = 0, inputPass = 0;
  Source sources[kPackedPerPass];
  auto outputPrefetch = [&]() { return prefetching && pass < 2 ? prefetchOut + pass * half : nullptr; };
  for(; regions - first >= kPackedPerPass; first += kPackedPerPass, ++pass) {
    for(unsigned k = 0; k < kPackedPerPass; ++k) sources[k] = packedSource(src, len, packSize, first + k);
    const char* prefetch = outputPrefetch();
    if(prefetching && pass >= 2 && prefetchIn) prefetch = prefetchIn + (inputPass++) * half;
    addPass(dst, sources, kPackedPerPass, len, kBlock, prefetch);
  }
  const unsigned rest = regions - first;
  const unsigned whole = rest - rest % kInterleave;
  if(whole) {
    for(unsigned k = 0; k < whole; ++k) sources[k] = packedSource(src, len, packSize, first + k);
    addPass(dst, sources, whole, len, kBlock, outputPrefetch());
    first += whole;
    ++pass;
  }
  if(first < regions) {
    for(unsigned k = 0; first + k < regions; ++k) sources[k] = packedSource(src, len, packSize, first + k);
    addPass(dst, sources, regions - first, len, kBlock, outputPrefetch());
  }
  _mm256_zeroupper();
}

}  // namespace

extern "C" {

void gf_add_multi_avx512(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len) {
  if(regions == 0 || len == 0) return;
  char* out = static_cast<char*>(dst) + offset;
  Source sources[kPlainPerPass];
  for(unsigned first = 0; first < regions; first += kPlainPerPass) {
    const unsigned count = regions - first < kPlainPerPass ? regions - first : kPlainPerPass;
    for(unsigned k = 0; k < count; ++k) sources[k] = {static_cast<const char*>(src[first + k]) + offset, kVec};
    addPass(out, sources, count, len, kVec, nullptr);
  }
  _mm256_zeroupper();
}

void gf_add_multi_packed_v2i3_avx512(unsigned packRegions, unsigned regions, void* dst, const void* src,
                                     size_t len) {
  addPacked(packRegions, regions, static_cast<char*>(dst), static_cast<const char*>(src), len, nullptr, nullptr,
            false);
}

void gf_add_multi_packpf_v2i3_avx512(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len,
                                     const void* prefetchIn, const void* prefetchOut) {
  addPacked(packRegions, regions, static_cast<char*>(dst), static_cast<const char*>(src), len,
            static_cast<const char*>(prefetchIn), static_cast<const char*>(prefetchOut), true);
}

}
