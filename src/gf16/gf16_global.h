// Facts and helpers shared by every GF(2^16) kernel: the field polynomial,
// the fatal assertion of internal invariants, and a few small word helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// x^16 + x^12 + x^3 + x + 1, the PAR 2.0 field polynomial; the generator is x (2).
constexpr uint32_t GF16_POLYNOMIAL = 0x1100B;

// Internal invariants of the kernels and the multiplier. A violation is a
// programming fault, not a user error: name the place and the expression, stop.
[[noreturn]] void gf16_assert_fail(const char* function, const char* file, int line, const char* expression);

#define GF16_ASSERT(expr)                                               \
  do {                                                                  \
    if (!(expr)) gf16_assert_fail(__func__, __FILE__, __LINE__, #expr); \
  } while (0)

// Multiplies a field element by x.
static inline uint16_t gf16_mul_x(uint16_t value) {
  return static_cast<uint16_t>((value << 1) ^ ((value & 0x8000) ? 0x100B : 0));
}

// Shift-and-add product of a field element by a 16-bit factor, highest bit
// first. Used for the checksum correction factors, never on a data path.
static inline uint16_t gf16_mul_slow(uint16_t value, uint16_t factor) {
  uint16_t result = 0;
  for (int bit = 15; bit >= 0; --bit) {
    result = gf16_mul_x(result);
    if (factor & (1u << bit)) result ^= value;
  }
  return result;
}

// Copies len bytes between buffers of any alignment.
static inline void gf16_copy_blocku(void* dst, const void* src, size_t len) {
  std::memcpy(dst, src, len);
}

static inline uint64_t gf16_load_u64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

static inline void gf16_store_u64(void* p, uint64_t v) {
  std::memcpy(p, &v, sizeof v);
}

static inline uint16_t gf16_load_u16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

static inline void gf16_store_u16(void* p, uint16_t v) {
  std::memcpy(p, &v, sizeof v);
}
