// "Xor-Jit (AVX512)" programs: how a generated body reaches the page (per
// jitOpt), the loop is closed, and the program is entered with its block
// pointers; the single-input kernels and the multi-region kernels, which cut
// their inputs into groups of six and run one program per group.
#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_avx512.h"
#include "gf16/xor/gf16_xor_jit_place.h"

namespace {

// Block pointers start one block early: the loop head advances them first.
constexpr uintptr_t kBlock = 1024;
// The prefetch pointer starts 384 bytes early: the body adds 512 and reads
// from 128 below it.
constexpr uintptr_t kPrefetchBias = 384;
// Lines touched before writing with jitOpt 3: enough for the longest body.
constexpr size_t kTouchedLinesSingle = 20;
constexpr size_t kTouchedLinesGroup = 16;
enum Register { kRax, kRcx, kRdx, kRsi, kRdi, kR8, kR9, kR10, kRegisterCount };

inline uint64_t address(const void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// Puts the program that `write` produces after the loop head (at page offset
// 0), closes the loop and runs it. The copy starts at the loop head's last
// 32-byte boundary.
template <class Write>
void placeAndRun(const XorJit512Platform& platform, const XorJitScratch* scratch, XorJitPage* page, size_t touchedLines,
                 const uint64_t* registers, Write write) {
  GF16_ASSERT(page != nullptr);
  const XorJitArea area = {static_cast<uint8_t*>(page->writeView), 0, scratch->prologueLen, page->length};
  gf16_xor_jit_place<kXorJit512Staging>(area, scratch->jitOpt, XorJitPlacement{32, 0, touchedLines}, write,
                                        [&](uint8_t* to, const uint8_t* from, size_t bytes, bool nonTemporal) {
                                          platform.copyCode(to, from, bytes, nonTemporal);
                                        });
  platform.enter(page->execView, registers);
}

}  // namespace

void gf16_xor_jit512_run(const XorJit512Platform& platform, const XorJitScratch* scratch, void* dst, const void* src,
                         size_t len, uint16_t coef, XorJitPage* page, XorJit512Body body, const void* prefetch) {
  if (coef == 0) {
    if (body == XorJit512Body::Mul) std::memset(dst, 0, len);
    return;
  }
  const int mode = body == XorJit512Body::Mul ? 0 : 1;
  const int hint = body == XorJit512Body::MulAddPrefetch ? 2 : 0;
  uint64_t registers[kRegisterCount] = {};
  registers[kRax] = address(dst) - kBlock;
  registers[kRcx] = address(dst) + len - kBlock;
  registers[kRdx] = address(src) - kBlock;
  registers[kRsi] = (prefetch ? address(prefetch) : 0) - kPrefetchBias;
  placeAndRun(platform, scratch, page, kTouchedLinesSingle, registers,
              [&](uint8_t* out) { return gf16_xor_jit_emit_avx512(scratch, out, coef, mode, hint); });
}

void gf16_xor_jit512_run_multi(const XorJit512Platform& platform, const XorJitScratch* scratch, unsigned regions,
                               size_t offset, void* dst, const void* const* src, size_t len, const uint16_t* coefs,
                               XorJitPage* page) {
  static const Register kInputRegisters[6] = {kRdx, kRsi, kRdi, kR8, kR9, kR10};
  for (unsigned first = 0; first < regions; first += 6) {
    const unsigned n = regions - first < 6 ? regions - first : 6;
    uint64_t registers[kRegisterCount] = {};
    registers[kRax] = address(dst) + offset - kBlock;
    registers[kRcx] = address(dst) + offset + len - kBlock;
    for (unsigned j = 0; j < n; ++j) registers[kInputRegisters[j]] = address(src[first + j]) + offset - kBlock;
    placeAndRun(platform, scratch, page, kTouchedLinesGroup, registers,
                [&](uint8_t* out) { return gf16_xor_jit512_write_group(scratch, out, coefs + first, n, false, n); });
  }
}

void gf16_xor_jit512_run_packed(const XorJit512Platform& platform, const XorJitScratch* scratch, unsigned packRegions,
                                unsigned regions, void* dst, const void* src, size_t len, const uint16_t* coefs,
                                XorJitPage* page) {
  GF16_ASSERT(regions <= packRegions);
  for (unsigned first = 0; first < regions; first += 6) {
    const unsigned n = regions - first < 6 ? regions - first : 6;
    const unsigned width = packRegions - first < 6 ? packRegions - first : 6;
    uint64_t registers[kRegisterCount] = {};
    registers[kRax] = address(dst) - kBlock;
    registers[kRcx] = address(dst) + len - kBlock;
    registers[kRdx] = address(src) + first * len - kBlock;
    placeAndRun(platform, scratch, page, kTouchedLinesGroup, registers,
                [&](uint8_t* out) { return gf16_xor_jit512_write_group(scratch, out, coefs + first, n, true, width); });
  }
}
