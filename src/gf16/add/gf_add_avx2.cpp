// Multi-region XOR with 32-byte vectors.
#include <immintrin.h>

#include <cstdint>

#include "gf16/add/gf_add.h"

namespace {

constexpr unsigned kSourcesPerPass = 6;

inline __m256i load(const char* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// One sweep over len bytes: dst ^= every source. While the block of `block`
// bytes at position pos is added, the line at prefetch + pos / 2 is
// prefetched (when prefetch is set; blocks of 64 bytes give 32-byte steps, so
// two lines' worth of range per 128 bytes of region).
template<unsigned Sources>
void addPass(char* dst, const char* const* src, size_t len, const char* prefetch) {
  for(size_t pos = 0; pos < len; pos += 64) {
    if(prefetch) _mm_prefetch(prefetch + pos / 2, _MM_HINT_T1);
    for(size_t half = 0; half < 64; half += 32) {
      __m256i v = _mm256_xor_si256(load(src[0] + pos + half), load(dst + pos + half));
      if(Sources > 1) v = _mm256_xor_si256(v, load(src[1] + pos + half));
      if(Sources > 2) v = _mm256_xor_si256(v, load(src[2] + pos + half));
      if(Sources > 3) v = _mm256_xor_si256(v, load(src[3] + pos + half));
      if(Sources > 4) v = _mm256_xor_si256(v, load(src[4] + pos + half));
      if(Sources > 5) v = _mm256_xor_si256(v, load(src[5] + pos + half));
      _mm256_store_si256(reinterpret_cast<__m256i*>(dst + pos + half), v);
    }
  }
}

void addSources(unsigned count, char* dst, const char* const* src, size_t len, const char* prefetch) {
  switch(count) {
    case 1: addPass<1>(dst, src, len, prefetch); break;
    case 2: addPass<2>(dst, src, len, prefetch); break;
    case 3: addPass<3>(dst, src, len, prefetch); break;
    case 4: addPass<4>(dst, src, len, prefetch); break;
    case 5: addPass<5>(dst, src, len, prefetch); break;
    default: addPass<6>(dst, src, len, prefetch); break;
  }
}

// The plain sweep works in 32-byte steps, so a 32-byte multiple that is not
// a 64-byte multiple gets its last vector here.
void addTail(unsigned count, char* dst, const char* const* src, size_t at) {
  __m256i v = load(dst + at);
  for(unsigned k = 0; k < count; ++k) v = _mm256_xor_si256(v, load(src[k] + at));
  _mm256_store_si256(reinterpret_cast<__m256i*>(dst + at), v);
}

// Inputs of a packed chunk group with interleave 1: input n at src + n * len.
// Passes 0 and 1 prefetch the two halves of the next output block; later full
// passes prefetch successive halves of len from prefetchIn.
void addPacked(unsigned regions, char* dst, const char* src, size_t len, const char* prefetchIn,
               const char* prefetchOut, bool prefetching) {
  if(regions == 0 || len == 0) return;
  const size_t half = len >> 1;
  unsigned pass = 0, inputPass = 0;
  for(unsigned first = 0; first < regions; first += kSourcesPerPass, ++pass) {
    const unsigned count = regions - first < kSourcesPerPass ? regions - first : kSourcesPerPass;
    const char* sources[kSourcesPerPass];
    for(unsigned k = 0; k < count; ++k) sources[k] = src + (first + k) * len;
    const char* prefetch = nullptr;
    if(prefetching) {
      if(pass < 2)
        prefetch = prefetchOut + pass * half;
      else if(count == kSourcesPerPass && prefetchIn)
        prefetch = prefetchIn + (inputPass++) * half;
    }
    addSources(count, dst, sources, len, prefetch);
  }
  _mm256_zeroupper();
}

}  // namespace

extern "C" {

void gf_add_multi_avx2(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len) {
  if(regions == 0 || len == 0) return;
  char* out = static_cast<char*>(dst) + offset;
  const size_t whole = len & ~static_cast<size_t>(63);
  for(unsigned first = 0; first < regions; first += kSourcesPerPass) {
    const unsigned count = regions - first < kSourcesPerPass ? regions - first : kSourcesPerPass;
    const char* sources[kSourcesPerPass];
    for(unsigned k = 0; k < count; ++k) sources[k] = static_cast<const char*>(src[first + k]) + offset;
    if(whole) addSources(count, out, sources, whole, nullptr);
    if(whole < len) addTail(count, out, sources, whole);
  }
  _mm256_zeroupper();
}

void gf_add_multi_packed_v2i1_avx2(unsigned, unsigned regions, void* dst, const void* src, size_t len) {
  addPacked(regions, static_cast<char*>(dst), static_cast<const char*>(src), len, nullptr, nullptr, false);
}

void gf_add_multi_packpf_v2i1_avx2(unsigned, unsigned regions, void* dst, const void* src, size_t len,
                                   const void* prefetchIn, const void* prefetchOut) {
  addPacked(regions, static_cast<char*>(dst), static_cast<const char*>(src), len,
            static_cast<const char*>(prefetchIn), static_cast<const char*>(prefetchOut), true);
}

}
