/*
 * XORs many source regions into one destination, taking up to four sources per pass to save loads
 * and stores of the destination. Sources come as an array of pointers or packed back to back, and
 * the lookup3 entry points also undo the rearrangement of packed words. Each pass adds to what the
 * one before left in dst, so dst must hold valid data on entry.
 */
#include "gf16/gf_add_generic.h"

#include <cstdint>

#include "gf16/gf16_global.h"
#include "gf16/gf16_lookup.h"

namespace {

// dst ^= XOR of up to four sources: the head bytes (len mod 8) one at a time,
// the rest as 64-bit words, so each destination word is touched once per pass.
void gf_add_x_generic(char* dst, const char* const* src, unsigned count, size_t len) {
  GF16_ASSERT(len > 0);
  // For len 19 the head is 3 bytes and the words start at offsets 3 and 11. The word loop thus
  // ends exactly at len, but its offsets need not be multiples of 8.
  const size_t head = len & 7;
  for (size_t i = 0; i < head; ++i) {
    char v = dst[i];
    for (unsigned k = 0; k < count; ++k) v ^= src[k][i];
    dst[i] = v;
  }
  for (size_t i = head; i < len; i += 8) {
    uint64_t v = gf16_load_u64(dst + i);
    for (unsigned k = 0; k < count; ++k) v ^= gf16_load_u64(src[k] + i);
    gf16_store_u64(dst + i, v);
  }
}

// dst words ^= R(XOR of the sources' words): the rearranged inputs of
// "3-part Lookup" are turned back into plain words on the way.
void gf_add_x_lookup3(char* dst, const char* const* src, unsigned count, size_t len) {
  GF16_ASSERT(len > 0);
  // There is no byte loop here: a len of 12 would make the second step touch bytes 8 to 15.
  GF16_ASSERT(!(len & 7) && "!lookup3Rearrange");
  for (size_t i = 0; i < len; i += 8) {
    // Starts from zero, not from dst, because dst already holds plain words and must not be
    // un-rearranged.
    uint64_t v = 0;
    for (unsigned k = 0; k < count; ++k) v ^= gf16_load_u64(src[k] + i);
    gf16_store_u64(dst + i, gf16_load_u64(dst + i) ^ gf16_lookup3_unrearrange(v));
  }
}

template <typename AddStep>
void addPacked(unsigned regions, char* dst, const char* src, size_t len, AddStep step) {
  const char* group[4];
  unsigned k = 0;
  while (k < regions) {
    unsigned count = regions - k < 4 ? regions - k : 4;
    // Region r begins at src + r * len. Six regions make a group of four and a group of two; zero
    // regions leave dst unchanged.
    for (unsigned j = 0; j < count; ++j) group[j] = src + (k + j) * len;
    step(dst, group, count, len);
    k += count;
  }
}

}  // namespace

extern "C" {

void gf_add_multi_generic(unsigned regions, size_t offset, void* dst, const void* const* src, size_t len) {
  const char* group[4];
  char* out = static_cast<char*>(dst) + offset;
  unsigned k = 0;
  while (k < regions) {
    unsigned count = regions - k < 4 ? regions - k : 4;
    for (unsigned j = 0; j < count; ++j) group[j] = static_cast<const char*>(src[k + j]) + offset;
    gf_add_x_generic(out, group, count, len);
    k += count;
  }
}

void gf_add_multi_packed_generic(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len) {
  GF16_ASSERT(regions <= packRegions && "regions <= inputPackSize");
  addPacked(regions, static_cast<char*>(dst), static_cast<const char*>(src), len, gf_add_x_generic);
}

// The two trailing pointers are ignored, so the result equals that of the plain packed add.
void gf_add_multi_packpf_generic(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len,
                                 const void*, const void*) {
  gf_add_multi_packed_generic(packRegions, regions, dst, src, len);
}

void gf_add_multi_packed_lookup3(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len) {
  GF16_ASSERT(regions <= packRegions && "regions <= inputPackSize");
  addPacked(regions, static_cast<char*>(dst), static_cast<const char*>(src), len, gf_add_x_lookup3);
}

void gf_add_multi_packpf_lookup3(unsigned packRegions, unsigned regions, void* dst, const void* src, size_t len,
                                 const void*, const void*) {
  gf_add_multi_packed_lookup3(packRegions, regions, dst, src, len);
}
}
