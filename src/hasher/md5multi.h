// The multi-buffer MD5 front: MD5 of any number of equal-length regions at
// once, spread over back ends (md5multi_backends.h) of the widest kind the
// multi-buffer level allows. The level is read from HasherMD5Multi_level
// (set by setup_hasher) once, at construction.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "hasher/hasher.h"
#include "hasher/md5multi_backends.h"

// The back-end classes, in the order of their region counts within a width.
enum MD5MultiClass : int {
  MD5MULTI_SCALAR = 0,      // MD5Multi_Scalar, 1 region
  MD5MULTI2_SCALAR = 1,     // MD5Multi2_Scalar, 2
  MD5MULTI_SSE = 2,         // MD5Multi_SSE, 4
  MD5MULTI2_SSE = 3,        // MD5Multi2_SSE, 8
  MD5MULTI_XOP = 4,         // MD5Multi_XOP, 4
  MD5MULTI2_XOP = 5,        // MD5Multi2_XOP, 8
  MD5MULTI_AVX512_128 = 6,  // MD5Multi_AVX512_128, 4
  MD5MULTI_AVX512_256 = 7,  // MD5Multi_AVX512_256, 8
  MD5MULTI_AVX2 = 8,        // MD5Multi_AVX2, 8
  MD5MULTI2_AVX2 = 9,       // MD5Multi2_AVX2, 16
  MD5MULTI_AVX512 = 10,     // MD5Multi_AVX512, 16
  MD5MULTI2_AVX512 = 11,    // MD5Multi2_AVX512, 32
};
constexpr int kMD5MultiClassCount = 12;

int md5multi_classRegions(MD5MultiClass cls);
const char* md5multi_className(MD5MultiClass cls);  // the class name
std::unique_ptr<IMD5Multi> md5multi_create(MD5MultiClass cls);

// How a front of `regions` regions is built at `level`: as many objects of
// the level's widest class as fill up, then for a remainder the first
// candidate of the level that holds it, whose lanes beyond the remainder are
// spare. An unknown level plans as "Scalar"; no regions plan nothing.
struct MD5MultiPlan {
  std::vector<MD5MultiClass> backEnds;  // in region order
  int lastSpareLanes = 0;
};
MD5MultiPlan md5multi_plan(MD5MultiLevels level, int regions);

// True when every class the level can construct is built into the program.
bool md5multi_levelAvailable(MD5MultiLevels level);
// Pure: the same rule for the classes marked in `built` (by MD5MultiClass).
bool md5multi_levelAvailableWith(MD5MultiLevels level, const bool (&built)[kMD5MultiClassCount]);

class MD5Multi {
 public:
  // Throws std::invalid_argument for fewer than one region, and std::bad_alloc
  // (with every back end built so far released) when memory runs out.
  explicit MD5Multi(int regions);
  ~MD5Multi();
  MD5Multi(const MD5Multi&) = delete;
  MD5Multi& operator=(const MD5Multi&) = delete;

  // `regions` holds one pointer per region, in region order, each to at
  // least `len` readable bytes.
  void update(const void* const* regions, size_t len);
  // Finishes every region (once, after the last update); the digests are
  // then read with get and get1.
  void end();
  // Starts every region over.
  void reset();
  // The 16-byte digest of region `index`; nothing is written for an index at
  // or past the lanes of all back ends.
  void get1(unsigned index, void* out);
  // 16 bytes per region given to the constructor, in region order.
  void get(void* out);

 private:
  std::vector<std::unique_ptr<IMD5Multi>> backEnds;
  std::vector<const void*> regionScratch;  // the last back end's pointers when it has spare lanes
  int lastSpareLanes = 0;
  std::vector<int> backEndRegions;  // lanes of each back end
};
