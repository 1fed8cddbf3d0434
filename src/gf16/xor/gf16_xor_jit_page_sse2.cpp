// Code pages of "Xor-Jit (SSE2)": the two loop heads, written once into
// each page (out-of-place area at 0, in-place area at 2048).
#include <cstdint>
#include <initializer_list>

#include "gf16/xor/gf16_xor_sse2.h"

namespace {

struct Writer {
  uint8_t* at;
  void put(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) *at++ = b;
  }
};

// movaps xmm k, [base + 16k - 128] for k = first..15; base register code
// 0 (rax) or 2 (rdx).
void loadPlanes(Writer& w, unsigned first, unsigned base) {
  for (unsigned k = first; k < 16; ++k) {
    const uint8_t reg = static_cast<uint8_t>(8 * (k & 7) + base);
    if (k >= 8) w.put({0x44});
    if (k == 8)
      w.put({0x0F, 0x28, reg});
    else
      w.put({0x0F, 0x28, static_cast<uint8_t>(0x40 + reg), static_cast<uint8_t>(16 * k - 128)});
  }
}

}  // namespace

void gf16_xor_jit_write_prologue_sse2(uint8_t* outOfPlace, uint8_t* inPlace, uint16_t* outOfPlaceLen,
                                      uint16_t* inPlaceLen) {
  // Out of place: advance both block pointers, keep planes 3-15 of the
  // source block in xmm3-xmm15.
  Writer w{outOfPlace};
  w.put({0x48, 0x05, 0x00, 0x01, 0x00, 0x00});        // add rax, 256
  w.put({0x48, 0x81, 0xC2, 0x00, 0x01, 0x00, 0x00});  // add rdx, 256
  loadPlanes(w, 3, 0);
  if (outOfPlaceLen) *outOfPlaceLen = static_cast<uint16_t>(w.at - outOfPlace);

  // In place: load all sixteen planes of the block, then spill planes 0-2 to
  // the area at rax - 128 so that xmm0-xmm2 can accumulate.
  w.at = inPlace;
  w.put({0x48, 0x81, 0xC2, 0x00, 0x01, 0x00, 0x00});  // add rdx, 256
  loadPlanes(w, 0, 2);
  w.put({0x0F, 0x29, 0x40, 0x80});  // movaps [rax - 128], xmm0
  w.put({0x0F, 0x29, 0x48, 0x90});  // movaps [rax - 112], xmm1
  w.put({0x0F, 0x29, 0x50, 0xA0});  // movaps [rax - 96], xmm2
  if (inPlaceLen) *inPlaceLen = static_cast<uint16_t>(w.at - inPlace);
}

XorJitPage* gf16_xor_jit_init_mut_sse2() {
  XorJitPage* page = gf16_xor_jit_map_page(kXorJitPageLength);
  if (!page) return nullptr;
  uint8_t* code = static_cast<uint8_t*>(page->writeView);
  gf16_xor_jit_write_prologue_sse2(code, code + kXorJitInPlaceArea, nullptr, nullptr);
  return page;
}
