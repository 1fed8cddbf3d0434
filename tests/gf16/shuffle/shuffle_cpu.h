// Whether this build and processor run a shuffle member: natively where the
// processor has the member's feature, always on SIMDe in the emulated build.
#pragma once

#include <string>

namespace shuffletest {

// The processor's own features (the probe takes only literal names).
inline bool cpuHas(const std::string& feature) {
  if (feature == "ssse3") return __builtin_cpu_supports("ssse3");
  if (feature == "avx") return __builtin_cpu_supports("avx");
  if (feature == "avx2") return __builtin_cpu_supports("avx2");
  if (feature == "avx512bw") return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  if (feature == "avx512vbmi") return cpuHas("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return false;
}

inline bool runsInThisBuild(const std::string& feature) {
#ifdef PAR2_EMULATED_BUILD
  (void)feature;
  return true;
#else
  return cpuHas(feature);
#endif
}

}  // namespace shuffletest
