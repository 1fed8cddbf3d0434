// Shared by the shuffle-method tests: the multiplier, and the guard that
// skips on a processor without the member's instructions (never in the
// emulated build, where the members run on SIMDe).
#pragma once

#include <gtest/gtest.h>

#include "gf16/gf16mul.h"

#ifdef PAR2_EMULATED_BUILD
#define SKIP_WITHOUT_CPU_FEATURE(feature) \
  do {                                    \
  } while(0)
#else
#define SKIP_WITHOUT_CPU_FEATURE(feature)                                                \
  do {                                                                                   \
    if(!__builtin_cpu_supports(feature)) GTEST_SKIP() << "processor has no " << feature; \
  } while(0)
#endif
#define SKIP_WITHOUT_AVX2() SKIP_WITHOUT_CPU_FEATURE("avx2")

// The AVX2 add kernels that "Shuffle (AVX2)" pairs with are not emulated:
// tests that reach them need the processor's own AVX2 in every build.
#define SKIP_WITHOUT_NATIVE_AVX2()                                                \
  do {                                                                            \
    if(!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "processor has no AVX2"; \
  } while(0)

namespace shuffletest {

constexpr size_t kStride = 64;

inline uint16_t plainWord(const uint8_t* bytes, size_t index) {
  return static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

}  // namespace shuffletest
