// Shared by the generated-code ("Xor-Jit") tests: scratch and page holders,
// the guard that skips where generated AVX2 code cannot run, and what the
// tests of the three generators do alike: scratches with chosen rows, the
// longest bodies over every coefficient, sample bodies closed into loops for
// objdump, the page's mapping, and coefficient 0.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_global.h"
#include "gf16/xor/gf16_xor.h"
#include "code_bytes.h"
#include "xor_every_coefficient.h"

#define SKIP_WITHOUT_JIT()                                                                \
  do {                                                                                    \
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "processor has no AVX2";         \
    if (!cpu_rwx_memory_available()) GTEST_SKIP() << "no writable and executable memory"; \
  } while (0)

namespace jittest {

struct ScratchFree {
  void operator()(XorJitScratch* s) const { std::free(s); }
};
struct PageFree {
  void operator()(XorJitPage* p) const { gf16_xor_jit_uninit(p); }
};
typedef std::unique_ptr<XorJitScratch, ScratchFree> Scratch;
typedef std::unique_ptr<XorJitPage, PageFree> Page;

inline Scratch makeScratch(int jitOpt) {
  return Scratch(gf16_xor_jit_init_avx2(static_cast<int>(GF16_POLYNOMIAL), jitOpt));
}

inline Page makePage() {
  return Page(gf16_xor_jit_init_mut_avx2());
}

// The set of output planes in list, as a row mask.
inline uint16_t planes(std::initializer_list<int> list) {
  uint16_t mask = 0;
  for (int p : list) mask = static_cast<uint16_t>(mask | (1u << p));
  return mask;
}

// s with the product by 1 made of 16-bit rows: the given ones for pair
// `pair` (output planes 2 pair and 2 pair + 1), the identity elsewhere; every
// other matrix zero.
inline Scratch withPairRows(Scratch s, int pair, uint16_t even, uint16_t odd) {
  std::memset(s->matrices, 0, sizeof s->matrices);
  for (int i = 0; i < 8; ++i) {
    const uint16_t e = i == pair ? even : static_cast<uint16_t>(1u << (2 * i));
    const uint16_t o = i == pair ? odd : static_cast<uint16_t>(1u << (2 * i + 1));
    std::memcpy(s->matrices + 128 + 2 * i, &e, 2);
    std::memcpy(s->matrices + 128 + 2 * (8 + i), &o, 2);
  }
  return s;
}

typedef uint8_t* (*EmitFunc)(const XorJitScratch*, uint8_t*, uint16_t, int, int);

// The generator's three bodies by index: multiply, multiply-add, and
// multiply-add with the prefetch step (hint 2), as {mode, prefetchHint}.
constexpr int kBodyModes[3][2] = {{0, 0}, {1, 0}, {1, 2}};

// The longest of each body over every coefficient 1..65535.
inline std::array<size_t, 3> longestBodies(EmitFunc emit, const XorJitScratch* s) {
  uint8_t out[2048];
  std::array<size_t, 3> longest = {0, 0, 0};
  for (uint32_t c = 1; c < 65536; ++c)
    for (int m = 0; m < 3; ++m) {
      const uint8_t* end = emit(s, out, static_cast<uint16_t>(c), kBodyModes[m][0], kBodyModes[m][1]);
      longest[m] = std::max(longest[m], static_cast<size_t>(end - out));
    }
  return longest;
}

// The coefficients whose bodies objdump reads: the edges and `count` drawn
// from rng.
inline std::vector<uint16_t> sampleCoefficients(std::mt19937& rng, int count) {
  std::vector<uint16_t> coefs = {1, 2, 0x8000, 0xFFFF, 0x1234};
  for (int i = 0; i < count; ++i) coefs.push_back(static_cast<uint16_t>(1 + rng() % 65535));
  return coefs;
}

// Closes the loop a body at [start, end) ends: the jl displacement back to
// start and a ret. Returns the end of the program.
inline uint8_t* closeLoop(uint8_t* start, uint8_t* end) {
  const int32_t displacement = -static_cast<int32_t>(end - start + 4);
  std::memcpy(end, &displacement, 4);
  end[4] = 0xC3;
  return end + 5;
}

// objdump's reading of one body of a sample coefficient in one body mode,
// closed into a loop.
struct SampleListing {
  uint16_t coef;
  int mode;  // index into kBodyModes
  std::vector<std::string> instructions;
};

inline std::vector<SampleListing> sampleListings(const std::string& directory, EmitFunc emit, const XorJitScratch* s,
                                                 const std::vector<uint16_t>& coefs) {
  std::vector<SampleListing> listings;
  for (uint16_t coef : coefs)
    for (int mode = 0; mode < 3; ++mode) {
      uint8_t body[2048];
      uint8_t* end = emit(s, body, coef, kBodyModes[mode][0], kBodyModes[mode][1]);
      listings.push_back({coef, mode, disassemble(directory, body, closeLoop(body, end))});
    }
  return listings;
}

// What every generated instruction obeys: an allowed mnemonic, a reading
// objdump understands, memory only through rax, rdx and rsi. Returns the
// mnemonic.
inline std::string expectAllowedForm(const std::string& insn, const std::set<std::string>& allowed) {
  const std::string mnemonic = insn.substr(0, insn.find(' '));
  EXPECT_TRUE(allowed.count(mnemonic)) << "unexpected instruction";
  EXPECT_EQ(insn.find("bad"), std::string::npos);
  if (insn.find('[') != std::string::npos) {
    EXPECT_TRUE(insn.find("[rax") != std::string::npos || insn.find("[rdx") != std::string::npos ||
                insn.find("[rsi") != std::string::npos);
  }
  return mnemonic;
}

// A fresh page as the page makers leave it: `length` bytes, one mapping
// for writing and running, aligned to 64.
inline void expectFreshPage(const XorJitPage& page, size_t length) {
  EXPECT_EQ(page.length, length);
  EXPECT_EQ(page.writeView, page.execView);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(page.writeView) % 64, 0u);
}

// The entries of a generated-code member.
struct JitEntries {
  void (*mul)(const void*, void*, const void*, size_t, uint16_t, void*);
  void (*muladd)(const void*, void*, const void*, size_t, uint16_t, void*);
  void (*muladdPrefetch)(const void*, void*, const void*, size_t, uint16_t, void*, const void*);
};

// The kernel forms of a member with one scratch and page.
inline xortest::KernelForms jitForms(const JitEntries& k, const XorJitScratch* s, XorJitPage* page) {
  return {[=](void* dst, const void* src, size_t len, uint16_t coef) { k.mul(s, dst, src, len, coef, page); },
          [=](void* dst, const void* src, size_t len, uint16_t coef) { k.muladd(s, dst, src, len, coef, page); },
          [=](void* dst, const void* src, size_t len, uint16_t coef, const void* prefetch) {
            k.muladdPrefetch(s, dst, src, len, coef, page, prefetch);
          }};
}

// Coefficient 0 over len bytes of src: both multiply-adds leave dst as it
// was, the multiply clears it, and no code is written to the page.
inline void expectZeroCoefficientWritesNoCode(const JitEntries& k, const XorJitScratch* s, XorJitPage* page,
                                              uint8_t* dst, const uint8_t* src, size_t len) {
  const uint8_t* code = static_cast<const uint8_t*>(page->writeView);
  const std::vector<uint8_t> before(code, code + page->length);
  const std::vector<uint8_t> dstBefore(dst, dst + len);
  k.muladd(s, dst, src, len, 0, page);
  k.muladdPrefetch(s, dst, src, len, 0, page, src);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + len), dstBefore);
  k.mul(s, dst, src, len, 0, page);
  for (size_t i = 0; i < len; ++i) ASSERT_EQ(dst[i], 0) << i;
  EXPECT_EQ(std::vector<uint8_t>(code, code + page->length), before) << "coefficient 0 wrote the page";
}

}  // namespace jittest
