// Shared by the two-plane shuffle tests: the two methods, their block shape,
// and whether this build and processor run them: natively where the processor
// has AVX2 or AVX-512 BW and VL, and always on SIMDe in the emulated build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gf16/gf16mul.h"
#include "gf16/shuffle/gf16_shuffle2x.h"
#include "shuffle_cpu.h"

namespace shuffle2xtest {

typedef void (*SetupVecFunc)(const void* scratch, uint16_t coef, void* a, void* b, void* c, void* d);

struct Method {
  const char* label;
  Galois16Methods id;
  size_t block;         // stride and alignment
  unsigned interleave;  // inputs per pass and per interleave group
  SetupVecFunc setupVec;
  const char* feature;  // what the processor needs to run it natively
};

inline const std::vector<Method>& methods() {
  static const std::vector<Method> list = {
      {"Avx2", GF16_SHUFFLE2X_AVX2, 32, 2, gf16_shuffle2x_setup_vec_avx2, "avx2"},
      {"Avx512", GF16_SHUFFLE2X_AVX512, 64, 6, gf16_shuffle2x_setup_vec_avx512, "avx512bw"},
  };
  return list;
}

inline bool runsHere(const Method& m) {
  return shuffletest::runsInThisBuild(m.feature);
}

inline void PrintTo(const Method& m, std::ostream* os) {
  *os << m.label;
}

inline std::string methodName(const testing::TestParamInfo<Method>& info) {
  return info.param.label;
}

// Skips a method this build and processor cannot run.
#define SKIP_UNLESS_RUNS(method)                                          \
  do {                                                                    \
    if (!shuffle2xtest::runsHere(method)) GTEST_SKIP() << "not run here"; \
  } while (0)

// Plain data of `len` bytes to the method's layout, by the layout's rule:
// word p of a block has its low byte at p and its high byte W bytes on.
inline std::vector<uint8_t> toLayoutModel(const uint8_t* plain, size_t len, size_t block) {
  std::vector<uint8_t> out(len);
  const size_t words = block / 2;
  for (size_t i = 0; i < len / 2; ++i) {
    const size_t at = (i / words) * block + i % words;
    out[at] = plain[2 * i];
    out[at + words] = plain[2 * i + 1];
  }
  return out;
}

}  // namespace shuffle2xtest
