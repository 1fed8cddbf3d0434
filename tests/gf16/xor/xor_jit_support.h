// Shared by the "Xor-Jit (AVX2)" tests: scratch and page holders, and the
// guard that skips where generated AVX2 code cannot run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_global.h"
#include "gf16/xor/gf16_xor.h"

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

}  // namespace jittest
