// Benchmark data: the same pseudo-random bytes in every run (xorshift32), so
// that timings compare across runs and builds.
#pragma once

#include <cstdint>
#include <vector>

inline void fillBenchBytes(std::vector<uint8_t>& bytes) {
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
}
