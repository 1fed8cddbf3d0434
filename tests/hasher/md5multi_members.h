// The multi-buffer MD5 back-end classes and levels with whether this
// processor (or, in the emulated build, SIMDe) can run them.
#pragma once
#include "hasher/md5multi.h"
#include "hasher_members.h"

namespace members {

// XOP and AVX-512 back ends run on SIMDe in the emulated build; the AVX2 ones
// are always native.
inline bool emulated() {
#ifdef PAR2_EMULATED_BUILD
  return true;
#else
  return false;
#endif
}

inline bool classRunnable(MD5MultiClass cls) {
  switch (cls) {
    case MD5MULTI_SCALAR:
    case MD5MULTI2_SCALAR:
      return true;
    case MD5MULTI_SSE:
    case MD5MULTI2_SSE:
      return cpu().sse2;
    case MD5MULTI_XOP:
    case MD5MULTI2_XOP:
      return emulated() || cpu().xop;
    case MD5MULTI_AVX512_128:
    case MD5MULTI_AVX512_256:
      return emulated() || cpu().avx512vlbw;
    case MD5MULTI_AVX2:
    case MD5MULTI2_AVX2:
      return cpu().avx2;
    case MD5MULTI_AVX512:
    case MD5MULTI2_AVX512:
      return emulated() || cpu().avx512f;
  }
  return false;
}

// A level runs when every class it constructs runs (a plan of up to 64
// regions meets every class a plan of the level can hold).
inline bool levelRunnable(MD5MultiLevels level) {
  if (!md5multi_levelAvailable(level)) return false;
  for (int regions = 1; regions <= 64; ++regions)
    for (MD5MultiClass cls : md5multi_plan(level, regions).backEnds)
      if (!classRunnable(cls)) return false;
  return true;
}

// Sets the process-wide level for the lifetime of the object.
class UseMultiLevel {
 public:
  explicit UseMultiLevel(MD5MultiLevels level) : saved_(HasherMD5Multi_level) { HasherMD5Multi_level = level; }
  ~UseMultiLevel() { HasherMD5Multi_level = saved_; }

 private:
  MD5MultiLevels saved_;
};

}  // namespace members
