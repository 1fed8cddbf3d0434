// Shared by the "Xor-Jit (SSE2)" tests: scratch and page holders, and the
// guard that skips where generated code cannot run.
#pragma once

#include "gf16/xor/gf16_xor_sse2.h"
#include "xor_jit_support.h"

#define SKIP_WITHOUT_SSE2_JIT()                                                           \
  do {                                                                                    \
    if (!cpu_rwx_memory_available()) GTEST_SKIP() << "no writable and executable memory"; \
  } while (0)

namespace jittest {

inline Scratch makeSse2Scratch(int jitOpt) {
  return Scratch(gf16_xor_jit_init_sse2(static_cast<int>(GF16_POLYNOMIAL), jitOpt));
}

inline Page makeSse2Page() {
  return Page(gf16_xor_jit_init_mut_sse2());
}

}  // namespace jittest
