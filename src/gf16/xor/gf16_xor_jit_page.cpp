// Code pages of the Xor-Jit methods: one private read/write/execute mapping
// per thread. "Xor-Jit (SSE2)" and "Xor-Jit (AVX2)" write their two loop
// heads once (out-of-place area at 0, in-place area at 2048); every multiply
// rewrites only the body after a head.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_sse2.h"

namespace {

// Appends bytes to a head.
struct Writer {
  uint8_t* at;
  void put(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) *at++ = b;
  }
  void put32(int32_t value) {
    std::memcpy(at, &value, 4);
    at += 4;
  }
};

enum BaseRegister : uint8_t { kRax = 0, kRdx = 2 };

// The aligned move between vector register `reg` and [base + displacement],
// a store when `store`: movaps for 16-byte vectors (SSE2), vmovdqa for
// 32-byte ones (AVX2).
void moveVector(Writer& w, size_t vectorBytes, bool store, unsigned reg, BaseRegister base, int displacement) {
  if (vectorBytes == 16) {
    if (reg >= 8) w.put({0x44});
    w.put({0x0F, static_cast<uint8_t>(store ? 0x29 : 0x28)});
  } else {
    w.put({0xC5, static_cast<uint8_t>(reg >= 8 ? 0x7D : 0xFD), static_cast<uint8_t>(store ? 0x7F : 0x6F)});
  }
  const uint8_t operands = static_cast<uint8_t>(8 * (reg & 7) + base);
  if (displacement == 0) {
    w.put({operands});
  } else if (displacement >= -128 && displacement < 128) {
    w.put({static_cast<uint8_t>(0x40 + operands), static_cast<uint8_t>(displacement)});
  } else {
    w.put({static_cast<uint8_t>(0x80 + operands)});
    w.put32(displacement);
  }
}

// Vector register k <- plane k of the block at base - 128, for k = first..15.
void loadPlanes(Writer& w, size_t vectorBytes, unsigned first, BaseRegister base) {
  for (unsigned k = first; k < 16; ++k)
    moveVector(w, vectorBytes, false, k, base, static_cast<int>(vectorBytes * k) - 128);
}

// Both loop heads of the two-area methods. Out of place: advance both block
// pointers, keep planes 3-15 of the source block in registers 3-15. In place:
// load all sixteen planes of the block, then spill planes 0-2 to the area at
// rax - 128 so that registers 0-2 can accumulate.
void writePrologues(size_t vectorBytes, uint8_t* outOfPlace, uint8_t* inPlace, uint16_t* outOfPlaceLen,
                    uint16_t* inPlaceLen) {
  const int32_t block = static_cast<int32_t>(16 * vectorBytes);
  Writer w{outOfPlace};
  w.put({0x48, 0x05});  // add rax, block
  w.put32(block);
  w.put({0x48, 0x81, 0xC2});  // add rdx, block
  w.put32(block);
  loadPlanes(w, vectorBytes, 3, kRax);
  if (outOfPlaceLen) *outOfPlaceLen = static_cast<uint16_t>(w.at - outOfPlace);

  w.at = inPlace;
  w.put({0x48, 0x81, 0xC2});  // add rdx, block
  w.put32(block);
  loadPlanes(w, vectorBytes, 0, kRdx);
  for (unsigned k = 0; k < 3; ++k) moveVector(w, vectorBytes, true, k, kRax, static_cast<int>(vectorBytes * k) - 128);
  if (inPlaceLen) *inPlaceLen = static_cast<uint16_t>(w.at - inPlace);
}

// A thread's page of a two-area method, its loop heads written.
XorJitPage* pageWithPrologues(size_t vectorBytes) {
  XorJitPage* page = gf16_xor_jit_map_page(kXorJitPageLength);
  if (!page) return nullptr;
  uint8_t* code = static_cast<uint8_t*>(page->writeView);
  writePrologues(vectorBytes, code, code + kXorJitInPlaceArea, nullptr, nullptr);
  return page;
}

}  // namespace

void gf16_xor_jit_write_prologue_sse2(uint8_t* outOfPlace, uint8_t* inPlace, uint16_t* outOfPlaceLen,
                                      uint16_t* inPlaceLen) {
  writePrologues(16, outOfPlace, inPlace, outOfPlaceLen, inPlaceLen);
}

void gf16_xor_jit_write_prologue_avx2(uint8_t* outOfPlace, uint8_t* inPlace, uint16_t* outOfPlaceLen,
                                      uint16_t* inPlaceLen) {
  writePrologues(32, outOfPlace, inPlace, outOfPlaceLen, inPlaceLen);
}

XorJitPage* gf16_xor_jit_map_page(size_t length) {
  XorJitPage* page = static_cast<XorJitPage*>(std::malloc(sizeof(XorJitPage)));
  if (!page) return nullptr;
  page->length = length;
  void* mapping = mmap(nullptr, page->length, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    std::free(page);
    return nullptr;
  }
  if (reinterpret_cast<uintptr_t>(mapping) & 63) {
    munmap(mapping, page->length);
    std::free(page);
    return nullptr;
  }
  page->writeView = page->execView = mapping;
  return page;
}

XorJitPage* gf16_xor_jit_init_mut_sse2() {
  return pageWithPrologues(16);
}

XorJitPage* gf16_xor_jit_init_mut_avx2() {
  return pageWithPrologues(32);
}

void gf16_xor_jit_uninit(XorJitPage* page) {
  if (!page) return;
  if (page->execView != page->writeView) munmap(page->execView, page->length);
  munmap(page->writeView, page->length);
  std::free(page);
}
