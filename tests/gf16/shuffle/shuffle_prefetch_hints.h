// Shared by the shuffle tests that observe prefetch hints: in the emulated
// build a hint reports its address instead of reaching the processor, so a
// test can see which lines a kernel names.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#ifdef PAR2_EMULATED_BUILD
#include "emu/include/par2_prefetch_hook.h"
#endif

namespace shuffletest {

// Records every hint from SetUp to TearDown; skipped outside the emulated
// build.
class PrefetchHintTest : public ::testing::Test {
 protected:
  // Areas far apart that stand for the prefetch targets; hints are only
  // named, never followed, so they need no memory behind them.
  inline static const char* const kOut = reinterpret_cast<const char*>(uintptr_t(1) << 40);
  inline static const char* const kIn = reinterpret_cast<const char*>(uintptr_t(2) << 40);

  static std::vector<const void*>& hints() {
    static std::vector<const void*> seen;
    return seen;
  }

  // The offsets of the hints that fell into [base, base + 2^39).
  static std::vector<size_t> offsetsFrom(const char* base) {
    std::vector<size_t> offsets;
    for (const void* p : hints()) {
      const char* c = static_cast<const char*>(p);
      if (c >= base && c < base + (uintptr_t(1) << 39)) offsets.push_back(static_cast<size_t>(c - base));
    }
    return offsets;
  }

  void SetUp() override {
#ifdef PAR2_EMULATED_BUILD
    hints().clear();
    par2_prefetch_hook = [](const void* p, int) { hints().push_back(p); };
#else
    GTEST_SKIP() << "prefetch hints are observed only in the emulated build";
#endif
  }
  void TearDown() override {
#ifdef PAR2_EMULATED_BUILD
    par2_prefetch_hook = nullptr;
#endif
  }
};

}  // namespace shuffletest
