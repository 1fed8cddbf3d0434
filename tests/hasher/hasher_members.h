// Every member of the hash families with whether this processor (or, in the
// emulated build, SIMDe) can run it.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "hasher/hasher.h"

namespace members {

// The probe runs on the first call, inside the initialiser of the static, and later calls hand out
// the same reference, so the tables below are all built from one set of flags. As the function is
// inline, source files that include it share that one static.
inline const HasherCpuFlags& cpu() {
  static const HasherCpuFlags flags = [] {
    HasherCpuFlags f;
    hasher_detectCpu(f, true);
    return f;
  }();
  return flags;
}

// Every per-processor source runs on SIMDe in the emulated build.
inline bool runs(bool onThisProcessor) {
#ifdef PAR2_EMULATED_BUILD
  (void)onThisProcessor;
  return true;
#else
  return onThisProcessor;
#endif
}

// CLMUL is asked for along with VL and BW because the AVX512 rows of the block, MD5-with-CRC and
// input tables all share this one test.
inline bool avx512Runnable() {
  return runs(cpu().avx512vlbw && cpu().clmul);
}

// The two functions belong together: a test that puts one into MD5Single has to put in the other
// as well.
struct BlockMember {
  std::string name;
  MD5BlockFunction update;
  MD5ZeroBlockFunction updateZero;
  bool runnable;
};

inline std::vector<BlockMember> blockMembers() {
  return {{"Scalar", MD5Single_update_Scalar, MD5Single_updateZero_Scalar, true},
          {"NoLEA", MD5Single_update_NoLEA, MD5Single_updateZero_NoLEA, true},
          {"BMI1", MD5Single_update_BMI1, MD5Single_updateZero_BMI1, runs(cpu().bmi1)},
          {"AVX512", MD5Single_update_AVX512, MD5Single_updateZero_AVX512, avx512Runnable()}};
}

struct CRCMember {
  std::string name;
  CRC32Function calc;
  bool runnable;
};

inline std::vector<CRCMember> crcMembers() {
  return {{"Slice4", CRC32_Calc_Slice4, true}, {"ClMul", CRC32_Calc_ClMul, runs(cpu().clmul)}};
}

struct MD5CRCMember {
  std::string name;
  MD5CRCFunction calc;
  bool runnable;
};

inline std::vector<MD5CRCMember> md5crcMembers() {
  // NoLEA needs CLMUL here although its block functions count as runnable everywhere in
  // blockMembers, and BMI1 needs both features instead of one.
  return {{"Scalar", MD5CRC_Calc_Scalar, true},
          {"ClMul", MD5CRC_Calc_ClMul, runs(cpu().clmul)},
          {"NoLEA", MD5CRC_Calc_NoLEA, runs(cpu().clmul)},
          {"BMI1", MD5CRC_Calc_BMI1, runs(cpu().clmul && cpu().bmi1)},
          {"AVX512", MD5CRC_Calc_AVX512, avx512Runnable()}};
}

struct InputMember {
  std::string name;
  HasherInputFactory create;
  bool runnable;
};

inline std::vector<InputMember> inputMembers() {
  return {{"Scalar", HasherInput_Scalar::create, true},
          {"SSE", HasherInput_SSE::create, true},
          {"ClMulScalar", HasherInput_ClMulScalar::create, runs(cpu().clmul)},
          {"ClMulSSE", HasherInput_ClMulSSE::create, runs(cpu().clmul)},
          {"BMI1", HasherInput_BMI1::create, runs(cpu().clmul && cpu().bmi1)},
          {"AVX512", HasherInput_AVX512::create, avx512Runnable()}};
}

// Test names and failure messages show the member's name.
inline void PrintTo(const BlockMember& m, std::ostream* os) {
  *os << m.name;
}
// GoogleTest finds these overloads by argument-dependent lookup, so they have to stay in the
// namespace of the member types.
inline void PrintTo(const CRCMember& m, std::ostream* os) {
  *os << m.name;
}
inline void PrintTo(const MD5CRCMember& m, std::ostream* os) {
  *os << m.name;
}
inline void PrintTo(const InputMember& m, std::ostream* os) {
  *os << m.name;
}

// The runnable members of a family; skipped members are reported once.
template <typename Member>
std::vector<Member> runnable(const std::vector<Member>& all) {
  // Order is kept. Each table above starts with a Scalar row marked runnable, so the filtered list
  // of any of them has at least one entry.
  std::vector<Member> out;
  for (const auto& m : all)
    if (m.runnable) out.push_back(m);
  return out;
}

}  // namespace members
