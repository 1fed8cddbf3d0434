// The out-of-line parts of the back-end interface and the allocations every
// back end makes, kept in common code so that the per-processor sources only
// define their classes' operations.
#include "hasher/md5multi_backends.h"

#include "hasher/md5multi_constants.h"
#include "hasher/md5_steps.h"

#include <cstdint>
#include <cstdlib>
#include <new>

// Expands the MD5 step list into constant tables and manages the memory behind every back end. A
// constructor obtains its state, tail blocks and tail pointers together from
// md5multi_allocBuffers, which either returns all three or throws, and the destructor passes the
// same three to md5multi_freeBuffers. Both tables follow the order of the step list, so index i is
// the constant of step i.
#define MD5MULTI_CONSTANT(fn, a, b, c, d, w, t, s) t,
const uint32_t md5multi_stepConstants[64] = {MD5_FOR_EACH_STEP(MD5MULTI_CONSTANT)};
#undef MD5MULTI_CONSTANT
// Repeats each constant four times so that one aligned 128-bit load fills every lane.
#define MD5MULTI_VECTOR(fn, a, b, c, d, w, t, s) {t, t, t, t},
alignas(16) const uint32_t md5multi_stepVectors128[64][4] = {MD5_FOR_EACH_STEP(MD5MULTI_VECTOR)};
#undef MD5MULTI_VECTOR

IMD5Multi::IMD5Multi() {}
IMD5Multi::~IMD5Multi() {}

namespace {

// Returns null on failure instead of throwing, which lets the caller release earlier allocations
// first; the memory is released with std::free.
void* alignedAlloc(std::size_t bytes, std::size_t alignment) {
  void* memory = nullptr;
  if (posix_memalign(&memory, alignment, bytes) != 0) return nullptr;
  return memory;
}

}  // namespace

MD5MultiBuffers md5multi_allocBuffers(std::size_t stateBytes, std::size_t regions, std::size_t alignment) {
  // posix_memalign rejects alignments smaller than a pointer, 8 bytes on x86-64.
  if (alignment < 8) alignment = 8;
  MD5MultiBuffers buffers;
  // Keeps 64 * regions below from wrapping around to a small allocation; the pointer array, at 8
  // bytes per region, is then in range too.
  if (regions > SIZE_MAX / 64) throw std::bad_alloc();
  buffers.state = static_cast<uint8_t*>(alignedAlloc(stateBytes, alignment));
  // Each allocation is tried only if the one before succeeded, so a null tailPtrs stands for a
  // failure at any stage. This relies on the members of MD5MultiBuffers starting out null.
  if (buffers.state) buffers.tail = static_cast<uint8_t*>(alignedAlloc(64 * regions, alignment));
  if (buffers.tail) buffers.tailPtrs = static_cast<const void**>(std::malloc(regions * sizeof(void*)));
  if (!buffers.tailPtrs) {
    md5multi_freeBuffers(buffers);
    throw std::bad_alloc();
  }
  // Gives each region its own 64-byte block in tail; region 3 starts at byte 192.
  for (std::size_t r = 0; r < regions; ++r) buffers.tailPtrs[r] = buffers.tail + 64 * r;
  return buffers;
}

// Also accepts a partly filled set, because std::free ignores null.
void md5multi_freeBuffers(const MD5MultiBuffers& buffers) {
  std::free(buffers.state);
  std::free(buffers.tail);
  std::free(buffers.tailPtrs);
}

// Every back end allocates its state and then its tail buffers and starts
// reset; its reset runs the class's own code.
#define MD5MULTI_LIFETIME(Class)                                                                              \
  Class::Class() : numRegions(getNumRegions()), alignment(kAlignment) {                                       \
    const MD5MultiBuffers buffers = md5multi_allocBuffers(16 * getNumRegions(), getNumRegions(), kAlignment); \
    state = buffers.state;                                                                                    \
    tail = buffers.tail;                                                                                      \
    tailPtrs = buffers.tailPtrs;                                                                              \
    reset();                                                                                                  \
  }                                                                                                           \
  Class::~Class() {                                                                                           \
    MD5MultiBuffers buffers;                                                                                  \
    buffers.state = state;                                                                                    \
    buffers.tail = tail;                                                                                      \
    buffers.tailPtrs = tailPtrs;                                                                              \
    md5multi_freeBuffers(buffers);                                                                            \
  }

// The state takes 16 bytes per region, four 32-bit words: 16 here, 512 for the 32 regions of
// MD5Multi2_AVX512. If the allocation throws, no destructor runs, and none is needed because
// md5multi_allocBuffers has already released its part.
MD5MULTI_LIFETIME(MD5Multi_Scalar)
MD5MULTI_LIFETIME(MD5Multi2_Scalar)
MD5MULTI_LIFETIME(MD5Multi_SSE)
MD5MULTI_LIFETIME(MD5Multi2_SSE)
MD5MULTI_LIFETIME(MD5Multi_XOP)
MD5MULTI_LIFETIME(MD5Multi2_XOP)
MD5MULTI_LIFETIME(MD5Multi_AVX512_128)
MD5MULTI_LIFETIME(MD5Multi_AVX512_256)
MD5MULTI_LIFETIME(MD5Multi_AVX2)
MD5MULTI_LIFETIME(MD5Multi2_AVX2)
MD5MULTI_LIFETIME(MD5Multi_AVX512)
MD5MULTI_LIFETIME(MD5Multi2_AVX512)
#undef MD5MULTI_LIFETIME
