// Shared by the "Shuffle (AVX2)" tests: the method's multiplier, and the
// guard that skips on a processor without AVX2.
#pragma once

#include <gtest/gtest.h>

#include "gf16/gf16mul.h"

#define SKIP_WITHOUT_AVX2()                                                       \
  do {                                                                            \
    if(!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "processor has no AVX2"; \
  } while(0)

namespace shuffletest {

constexpr size_t kStride = 64;

inline uint16_t plainWord(const uint8_t* bytes, size_t index) {
  return static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

}  // namespace shuffletest
