// Helpers shared by the GF(2^16) tests: aligned buffers and random data.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace gf16test {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// A zero-filled buffer aligned to alignment (at least 64), of len bytes.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(size_t len, size_t alignment = 64) : size(len) {
    void* p = nullptr;
    if (posix_memalign(&p, alignment < 64 ? 64 : alignment, len ? len : 1) != 0) std::abort();
    std::memset(p, 0, len ? len : 1);
    data.reset(static_cast<uint8_t*>(p));
  }
  uint8_t* get() const { return data.get(); }
  uint16_t* words() const { return reinterpret_cast<uint16_t*>(data.get()); }
  size_t bytes() const { return size; }

 private:
  std::unique_ptr<uint8_t, FreeDeleter> data;
  size_t size;
};

inline void fillRandom(void* dst, size_t len, std::mt19937& rng) {
  uint8_t* bytes = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(rng());
}

}  // namespace gf16test
