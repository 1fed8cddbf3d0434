// Code pages of the Xor-Jit methods: one private read/write/execute mapping
// per thread. "Xor-Jit (AVX2)" writes its two loop heads once (out-of-place
// area at 0, in-place area at 2048); every multiply rewrites only the body
// after a head.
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

// vmovdqa ymm k, [base + 32k - 128] for k = first..15; base register code
// 0 (rax) or 2 (rdx).
void loadPlanes(Writer& w, unsigned first, unsigned base) {
  for (unsigned k = first; k < 16; ++k) {
    const int displacement = 32 * static_cast<int>(k) - 128;
    if (k < 8) {
      const uint8_t reg = static_cast<uint8_t>(8 * k + base);
      if (displacement == 0)
        w.put({0xC5, 0xFD, 0x6F, reg});
      else
        w.put({0xC5, 0xFD, 0x6F, static_cast<uint8_t>(0x40 + reg), static_cast<uint8_t>(displacement)});
    } else {
      w.put({0xC5, 0x7D, 0x6F, static_cast<uint8_t>(0x80 + 8 * (k - 8) + base)});
      w.put32(displacement);
    }
  }
}

}  // namespace

void gf16_xor_jit_write_prologue_avx2(uint8_t* outOfPlace, uint8_t* inPlace, uint16_t* outOfPlaceLen,
                                      uint16_t* inPlaceLen) {
  // Out of place: advance both block pointers, keep planes 3-15 of the
  // source block in ymm3-ymm15.
  Writer w{outOfPlace};
  w.put({0x48, 0x05, 0x00, 0x02, 0x00, 0x00});        // add rax, 512
  w.put({0x48, 0x81, 0xC2, 0x00, 0x02, 0x00, 0x00});  // add rdx, 512
  loadPlanes(w, 3, 0);
  if (outOfPlaceLen) *outOfPlaceLen = static_cast<uint16_t>(w.at - outOfPlace);

  // In place: load all sixteen planes of the block, then spill planes 0-2 to
  // the area at rax - 128 so that ymm0-ymm2 can accumulate.
  w.at = inPlace;
  w.put({0x48, 0x81, 0xC2, 0x00, 0x02, 0x00, 0x00});  // add rdx, 512
  loadPlanes(w, 0, 2);
  w.put({0xC5, 0xFD, 0x7F, 0x40, 0x80});  // vmovdqa [rax - 128], ymm0
  w.put({0xC5, 0xFD, 0x7F, 0x48, 0xA0});  // vmovdqa [rax - 96], ymm1
  w.put({0xC5, 0xFD, 0x7F, 0x50, 0xC0});  // vmovdqa [rax - 64], ymm2
  if (inPlaceLen) *inPlaceLen = static_cast<uint16_t>(w.at - inPlace);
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

XorJitPage* gf16_xor_jit_init_mut_avx2() {
  XorJitPage* page = gf16_xor_jit_map_page(kXorJitPageLength);
  if (!page) return nullptr;
  uint8_t* code = static_cast<uint8_t*>(page->writeView);
  gf16_xor_jit_write_prologue_avx2(code, code + kXorJitInPlaceArea, nullptr, nullptr);
  return page;
}

void gf16_xor_jit_uninit(XorJitPage* page) {
  if (!page) return;
  if (page->execView != page->writeView) munmap(page->execView, page->length);
  munmap(page->writeView, page->length);
  std::free(page);
}
