// Multi-buffer MD5 back ends: MD5 (RFC 1321) of several equal-length regions
// at once, one hash state per region. Each class holds a fixed number of
// regions; the front MD5Multi (md5multi.h) spreads any number over them.
//
// Contract of every back end: a new object is ready for update; update any
// number of times (region i of one call continues region i of the previous
// one, every region advances by the same length, which may be 0); end once;
// then get or get1 as often as wanted; reset starts over. After end the state
// holds the digests; a second end, or an update after end, without reset
// yields no MD5 of anything.
#pragma once
#include <cstddef>
#include <cstdint>

class IMD5Multi {
 public:
  IMD5Multi();
  IMD5Multi(const IMD5Multi&) = delete;
  IMD5Multi& operator=(const IMD5Multi&) = delete;

  // `regions` holds one pointer per region of the object, each to at least
  // `len` readable bytes (any alignment; pointers may repeat).
  virtual void update(const void* const* regions, size_t len) = 0;
  // Writes the 16 state bytes (A, B, C, D little-endian) of region `index`,
  // its digest after end(); an index at or past the region count writes
  // nothing.
  virtual void get1(unsigned index, void* out) = 0;
  // Writes 16 bytes per region, in region order.
  virtual void get(void* out) = 0;
  // Appends the end of message to every region and leaves the digests in the
  // state; the byte count and the buffered bytes stay as they are.
  virtual void end() = 0;
  // Every state back to the initial value, nothing buffered or counted.
  virtual void reset() = 0;
  virtual ~IMD5Multi();
};

// The allocations of a back end: the state and the 64-byte tail buffers,
// both at `alignment` (never below 8), and the array of pointers to the tail
// buffers. Released with md5multi_freeBuffers.
struct MD5MultiBuffers {
  uint8_t* state = nullptr;
  uint8_t* tail = nullptr;
  const void** tailPtrs = nullptr;
};
// Throws std::bad_alloc, after releasing whatever it had taken, when any of
// the three cannot be allocated.
MD5MultiBuffers md5multi_allocBuffers(std::size_t stateBytes, std::size_t regions, std::size_t alignment);
void md5multi_freeBuffers(const MD5MultiBuffers& buffers);

// The members every back end declares. Construction and destruction are
// common code (md5multi_backends.cpp); the destructor is declared first so
// that it is the class's key function and the vtable and type_info live
// there too. The operations are defined in the class's own source, which
// refers to none of the inline members here, so a per-processor object
// defines no weak symbols.
#define PAR2_MD5MULTI_MEMBERS(Class, Regions, Alignment)                             \
 public:                                                                             \
  ~Class() override;                                                                 \
  static constexpr bool isAvailable = true;                                          \
  static constexpr int getNumRegions() {                                             \
    return Regions;                                                                  \
  }                                                                                  \
  static constexpr int kAlignment = Alignment;                                       \
  /* Throws std::bad_alloc when its buffers cannot be allocated. */                  \
  Class();                                                                           \
  void update(const void* const* regions, size_t len) override;                      \
  void get1(unsigned index, void* out) override;                                     \
  void get(void* out) override;                                                      \
  void end() override;                                                               \
  void reset() override;                                                             \
                                                                                     \
 private:                                                                            \
  int32_t numRegions;                                                                \
  int32_t alignment;     /* vector width: state and tail alignment, never below 8 */ \
  uint8_t* tail;         /* 64 bytes per region */                                   \
  const void** tailPtrs; /* entry i: region i's tail buffer */                       \
  uint8_t tailLen;       /* bytes waiting in every tail buffer */                    \
  uint64_t totalLen;     /* bytes given to each region */                            \
  uint8_t* state;        /* 16 bytes per region */

// General-purpose registers (32-bit words, allocated at 8 bytes): region-major
// state (A, B, C, D per region).
class MD5Multi_Scalar final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi_Scalar, 1, 4)
};
// Two regions, their chains interleaved step by step.
class MD5Multi2_Scalar final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi2_Scalar, 2, 4)
};

// Vector back ends keep one region per 32-bit lane. A lane set (one vector
// of L lanes) holds regions s*L .. s*L+L-1 as four rows A, B, C, D of
// 4*L bytes each; the "2" classes run two lane sets side by side.
class MD5Multi_SSE final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi_SSE, 4, 16)
};
class MD5Multi2_SSE final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi2_SSE, 8, 16)
};
// Need XOP (and AVX).
class MD5Multi_XOP final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi_XOP, 4, 16)
};
class MD5Multi2_XOP final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi2_XOP, 8, 16)
};
// Need AVX-512F and AVX-512VL (on 128- and 256-bit vectors).
class MD5Multi_AVX512_128 final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi_AVX512_128, 4, 16)
};
class MD5Multi_AVX512_256 final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi_AVX512_256, 8, 32)
};
// Need AVX2.
class MD5Multi_AVX2 final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi_AVX2, 8, 32)
};
class MD5Multi2_AVX2 final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi2_AVX2, 16, 32)
};
// Need AVX-512F.
class MD5Multi_AVX512 final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi_AVX512, 16, 64)
};
class MD5Multi2_AVX512 final : public IMD5Multi {
  PAR2_MD5MULTI_MEMBERS(MD5Multi2_AVX512, 32, 64)
};

#undef PAR2_MD5MULTI_MEMBERS
