// Test helper: reproducible pseudo-random file contents from a seed.
#ifndef PAR2_TESTS_SUPPORT_RANDOM_BYTES_H
#define PAR2_TESTS_SUPPORT_RANDOM_BYTES_H

#include <cstddef>
#include <random>
#include <string>

namespace par2test {

inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& byte : data) byte = static_cast<char>(generator());
  return data;
}

}  // namespace par2test

#endif
