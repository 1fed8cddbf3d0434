// How every Xor-Jit method puts a generated body into its code page: behind
// the loop head of an area, as the scratch's jitOpt says (1 and 2: staged on
// the stack and copied in whole 64-byte steps, with non-temporal or plain
// stores; 3: straight, after touching the body's lines first; otherwise
// straight), then the loop closed with the jump back to the area's start and
// a ret. In an anonymous namespace, so that the per-processor objects that
// include it define no shared symbol.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gf16/gf16_global.h"

namespace {

// One area of a page: its loop head starts at `start`, the body goes at
// `bodyStart`, and nothing may be written at or past `end`.
struct XorJitArea {
  uint8_t* page;
  size_t start, bodyStart, end;
};

// How a body is placed: the staging alignment unit (the copy starts at the
// loop head's last boundary of it, carrying the head's tail along unchanged),
// the bytes the generator may store past the end it returns, and the lines
// touched before a straight write with jitOpt 3.
struct XorJitPlacement {
  size_t stageUnit, bodySlack, touchedLines;
};

// The jump back to the area's start and the ret, for a jl opcode that ends at
// page offset `end`.
inline void gf16_xor_jit_close_loop(const XorJitArea& area, uint8_t* at, size_t end) {
  const int32_t displacement = static_cast<int32_t>(static_cast<int64_t>(area.start) - static_cast<int64_t>(end + 4));
  std::memcpy(at, &displacement, 4);
  at[4] = 0xC3;
}

// Copies `bytes` (whole 64-byte steps) of staged code with non-temporal
// 16-byte stores, fenced: they are weakly ordered and must be globally
// visible before the code they wrote is fetched. Plain copies are the
// member's own (store64 of each step).
template <class Store64>
void gf16_xor_jit_copy_staged(uint8_t* to, const uint8_t* from, size_t bytes, bool nonTemporal, Store64 store64) {
  for (size_t at = 0; at < bytes; at += 64) {
    if (nonTemporal) {
      for (size_t q = 0; q < 64; q += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at + q),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(from + at + q)));
    } else {
      store64(to + at, from + at);
    }
  }
  if (nonTemporal) _mm_sfence();
}

// write(out) generates the body at out, up to and including its jl opcode,
// and returns the position after it; copy(to, from, bytes, nonTemporal)
// copies staged code into the page.
template <size_t kStaging, class Write, class Copy>
void gf16_xor_jit_place(const XorJitArea& area, int jitOpt, const XorJitPlacement& how, Write write, Copy copy) {
  if (jitOpt == 1 || jitOpt == 2) {
    alignas(64) uint8_t staging[kStaging];
    const size_t skew = area.bodyStart % how.stageUnit;
    const size_t copyStart = area.bodyStart - skew;
    if (skew) std::memcpy(staging, area.page + copyStart, how.stageUnit);
    uint8_t* end = write(staging + skew);
    const size_t used = static_cast<size_t>(end - staging);
    GF16_ASSERT(used + 5 + how.bodySlack <= kStaging);
    gf16_xor_jit_close_loop(area, end, copyStart + used);
    const size_t bytes = (used + 5 + 63) / 64 * 64;
    GF16_ASSERT(bytes <= kStaging && copyStart + bytes <= area.end);
    // What follows ret is never run; it is not left as stale stack bytes.
    std::memset(staging + used + 5, 0, bytes - used - 5);
    copy(area.page + copyStart, staging, bytes, jitOpt == 1);
  } else {
    if (jitOpt == 3)
      for (size_t line = 0; line < how.touchedLines; ++line) area.page[area.bodyStart + 64 * line] = 0;
    uint8_t* end = write(area.page + area.bodyStart);
    const size_t used = static_cast<size_t>(end - area.page);
    GF16_ASSERT(used + 5 + how.bodySlack <= area.end);
    gf16_xor_jit_close_loop(area, end, used);
  }
}

}  // namespace
