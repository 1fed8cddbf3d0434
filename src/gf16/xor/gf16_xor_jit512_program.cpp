// "Xor-Jit (AVX512)" programs: how a generated body reaches the page (per
// jitOpt), the loop is closed, and the program is entered with its block
// pointers; the single-input kernels and the multi-region kernels, which cut
// their inputs into groups of six and run one program per group.
#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"
#include "gf16/xor/gf16_xor.h"
#include "gf16/xor/gf16_xor_avx512.h"

namespace {

// Block pointers start one block early: the loop head advances them first.
constexpr uintptr_t kBlock = 1024;
// The prefetch pointer starts 384 bytes early: the body adds 512 and reads
// from 128 below it.
constexpr uintptr_t kPrefetchBias = 384;
// Lines touched before writing with jitOpt 3: enough for the longest body.
constexpr size_t kTouchedLinesSingle = 20;
constexpr size_t kTouchedLinesGroup = 16;
// Staging alignment unit: the copy starts at the loop head's last 32-byte
// boundary, carrying the head's tail along unchanged.
constexpr size_t kStageUnit = 32;

enum Register { kRax, kRcx, kRdx, kRsi, kRdi, kR8, kR9, kR10, kRegisterCount };

inline uint64_t address(const void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// The jump back to the loop head at page offset 0 and the ret, for a body
// whose jl opcode ends at page offset `end`.
void closeLoop(uint8_t* at, size_t end) {
  const int32_t displacement = -static_cast<int32_t>(end + 4);
  std::memcpy(at, &displacement, 4);
  at[4] = 0xC3;
}

// Puts the program that `write` produces after the loop head, closes the
// loop and runs it.
template <class Write>
void placeAndRun(const XorJit512Platform& platform, const XorJitScratch* scratch, XorJitPage* page, size_t touchedLines,
                 const uint64_t* registers, Write write) {
  GF16_ASSERT(page != nullptr);
  uint8_t* page8 = static_cast<uint8_t*>(page->writeView);
  const size_t start = scratch->prologueLen;
  const int jitOpt = scratch->jitOpt;
  if (jitOpt == 1 || jitOpt == 2) {
    alignas(64) uint8_t staging[kXorJit512Staging];
    const size_t skew = start % kStageUnit;
    const size_t copyStart = start - skew;
    if (skew) std::memcpy(staging, page8 + copyStart, kStageUnit);
    uint8_t* end = write(staging + skew);
    const size_t used = static_cast<size_t>(end - staging);
    GF16_ASSERT(used + 5 <= sizeof staging);
    closeLoop(end, copyStart + used);
    const size_t bytes = (used + 5 + 63) / 64 * 64;
    GF16_ASSERT(bytes <= sizeof staging && copyStart + bytes <= page->length);
    // What follows ret is never run; it is not left as stale stack bytes.
    std::memset(staging + used + 5, 0, bytes - used - 5);
    platform.copyCode(page8 + copyStart, staging, bytes, jitOpt == 1);
  } else {
    if (jitOpt == 3)
      for (size_t line = 0; line < touchedLines; ++line) page8[start + 64 * line] = 0;
    uint8_t* end = write(page8 + start);
    const size_t used = static_cast<size_t>(end - page8);
    GF16_ASSERT(used + 5 <= page->length);
    closeLoop(end, used);
  }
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
