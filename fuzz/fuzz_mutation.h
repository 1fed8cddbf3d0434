// Helpers shared by the structure-aware mutators.
#ifndef PAR2_FUZZ_FUZZ_MUTATION_H
#define PAR2_FUZZ_FUZZ_MUTATION_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

// libFuzzer's runtime defines this; it changes data in place, never past maxSize bytes, and
// returns the new length.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// Lets libFuzzer's own mutators change `bytes`, growing it by at most `room`.
inline void MutateBytes(std::string& bytes, size_t room) {
  const size_t size = bytes.size();
  // The spare byte keeps the capacity above zero when the string is empty and room is 0; the last
  // resize then cuts the buffer to the length the mutator returned.
  bytes.resize(size + room + 1);
  const size_t newSize = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(&bytes[0]), size, bytes.size());
  bytes.resize(newSize);
}

// Values that tend to find arithmetic and bound faults in sizes and counts.
inline uint64_t InterestingValue(std::mt19937& random) {
  // Neighbours of powers of two catch off-by-one bounds, and the values near 2^64 make sums wrap:
  // 0xfffffffffffffff0 + 16 is 0.
  static const uint64_t kValues[] = {0,
                                     1,
                                     2,
                                     3,
                                     4,
                                     63,
                                     64,
                                     65,
                                     96,
                                     255,
                                     256,
                                     511,
                                     512,
                                     513,
                                     1024,
                                     16384,
                                     65535,
                                     65536,
                                     65537,
                                     200000,
                                     0x7fffffff,
                                     0x80000000,
                                     0xffffffff,
                                     0x100000000,
                                     0x7fffffffffffffff,
                                     0x8000000000000000,
                                     0xfffffffffffffff0,
                                     0xffffffffffffffff};
  return kValues[random() % (sizeof kValues / sizeof kValues[0])];
}

// Writes the low `width` bytes of `value` little-endian at `offset`, when
// they fit.
inline void PutLittleEndian(std::string& bytes, size_t offset, uint64_t value, size_t width) {
  // Testing offset first keeps the subtraction from wrapping. In a 50-byte string, 8 bytes at
  // offset 48 do not fit (2 are left), so nothing is written.
  if (offset > bytes.size() || bytes.size() - offset < width) return;
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// Takes no length, so the caller must have checked that eight bytes exist. Building from the last
// byte down makes the result independent of the host's byte order.
inline uint64_t GetLittleEndian64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

#endif
