// Shared by the add kernel tests: the instruction set of each member, and
// whether this build and processor run it: natively where the processor has
// the set, always on SIMDe in the emulated build.
#pragma once

#include <cstddef>

namespace addtest {

enum class Isa { Sse2, Avx2, Avx512 };

inline bool runnable(Isa isa) {
#ifdef PAR2_EMULATED_BUILD
  (void)isa;
  return true;
#else
  switch (isa) {
    case Isa::Sse2:
      return true;
    case Isa::Avx2:
      return __builtin_cpu_supports("avx2");
    case Isa::Avx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
#endif
}

inline size_t widthOf(Isa isa) {
  return isa == Isa::Sse2 ? 16 : isa == Isa::Avx2 ? 32 : 64;
}

}  // namespace addtest

// Skips a test of members this build and processor cannot run.
#define SKIP_UNLESS_RUNNABLE(isa)                                                    \
  do {                                                                               \
    if (!addtest::runnable(isa)) GTEST_SKIP() << "processor lacks the instructions"; \
  } while (0)
