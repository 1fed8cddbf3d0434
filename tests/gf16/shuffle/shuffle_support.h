// Shared by the shuffle-method tests: the methods and their descriptions, and
// the guards that skip on a processor without a member's instructions (never
// in the emulated build, where the members run on SIMDe).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "gf16/gf16mul.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "shuffle_cpu.h"

namespace shuffletest {

struct ShuffleMethod {
  Galois16Methods id;
  const char* feature;  // the processor feature the kernels need
  size_t alignment, stride, cksumSize;
  unsigned interleave;  // inputs per interleave group of its packed input buffer
};

const ShuffleMethod kShuffleMethods[] = {
    {GF16_SHUFFLE_SSSE3, "ssse3", 16, 32, 16, 1},
    {GF16_SHUFFLE_AVX, "avx", 16, 32, 16, 1},
    {GF16_SHUFFLE_AVX2, "avx2", 32, 64, 32, 1},
    {GF16_SHUFFLE_AVX512, "avx512bw", 64, 128, 64, 3},
    {GF16_SHUFFLE_VBMI, "avx512vbmi", 64, 128, 64, 4},
};

inline void PrintTo(const ShuffleMethod& m, std::ostream* os) {
  *os << Galois16MethodsText[m.id];
}

inline std::string methodTestName(const ShuffleMethod& m) {
  std::string name = Galois16MethodsText[m.id];
  std::string out;
  for (char c : name)
    if (isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

inline bool kernelsRun(const ShuffleMethod& m) {
  return runsInThisBuild(m.feature);
}

constexpr size_t kStride = 64;

inline uint16_t plainWord(const uint8_t* bytes, size_t index) {
  return static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

}  // namespace shuffletest

#define SKIP_UNLESS_KERNELS_RUN(m)                                                       \
  do {                                                                                   \
    if (!shuffletest::kernelsRun(m)) GTEST_SKIP() << "processor has no " << (m).feature; \
  } while (0)
