// Shared by the shuffle-method tests: the methods and their descriptions, and
// the guards that skip on a processor without a member's instructions (never
// in the emulated build, where the members run on SIMDe).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "gf16/gf16_method_registry.h"
#include "gf16/gf16mul.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace shuffletest {

struct ShuffleMethod {
  Galois16Methods id;
  const char* feature;      // the processor feature the kernels need
  size_t alignment, stride, cksumSize;
  unsigned interleave;      // inputs per interleave group of its packed input buffer
  const char* addsFeature;  // the add kernels it pairs with are native code of this feature; null: portable
  // Whether its add and multi-region entries read packed inputs interleaved
  // as its converters write them (false while they are the portable ones).
  bool packedSums;
  bool builtIn;             // set up from the program's catalogue
};

const ShuffleMethod kShuffleMethods[] = {
    {GF16_SHUFFLE_SSSE3, "ssse3", 16, 32, 16, 1, nullptr, true, true},
    {GF16_SHUFFLE_AVX, "avx", 16, 32, 16, 1, nullptr, true, true},
    {GF16_SHUFFLE_AVX2, "avx2", 32, 64, 32, 1, "avx2", true, true},
    // Its add members are still to come: the kernels and converters of the
    // member are set up from a catalogue of the tests' own.
    {GF16_SHUFFLE_AVX512, "avx512bw", 64, 128, 64, 3, nullptr, false, false},
};

// A catalogue holding only the AVX-512 member's kernels and converters, with
// the multiplier's portable defaults for the add and copy entries.
inline const Galois16MethodCatalogue& avx512MemberCatalogue() {
  static const Galois16MethodSetup setups[] = {
      {GF16_SHUFFLE_AVX512,
       [](void** scratch, int32_t) {
         *scratch = gf16_shuffle_init_x86(static_cast<int>(GF16_POLYNOMIAL));
         return *scratch != nullptr;
       },
       [](Galois16MulKernels& k) {
         k._mul = gf16_shuffle_mul_avx512;
         k._mul_add = gf16_shuffle_muladd_avx512;
         k._mul_add_pf = gf16_shuffle_muladd_prefetch_avx512;
         k._mul_add_multi = gf16_shuffle_muladd_multi_avx512;
         k._mul_add_multi_stridepf = gf16_shuffle_muladd_multi_stridepf_avx512;
         k._mul_add_multi_packed = gf16_shuffle_muladd_multi_packed_avx512;
         k._mul_add_multi_packpf = gf16_shuffle_muladd_multi_packpf_avx512;
         k.prepare = gf16_shuffle_prepare_avx512;
         k.prepare_packed = gf16_shuffle_prepare_packed_avx512;
         k.prepare_packed_cksum = gf16_shuffle_prepare_packed_cksum_avx512;
         k.prepare_partial_packsum = gf16_shuffle_prepare_partial_packsum_avx512;
         k.finish = gf16_shuffle_finish_avx512;
         k.finish_packed = gf16_shuffle_finish_packed_avx512;
         k.finish_packed_cksum = gf16_shuffle_finish_packed_cksum_avx512;
         k.finish_partial_packsum = gf16_shuffle_finish_partial_packsum_avx512;
         k.replace_word = gf16_shuffle64_replace_word;
       },
       nullptr, nullptr},
  };
  static const Galois16MethodFamily family = {setups, 1, nullptr};
  static const Galois16MethodFamily* const families[] = {&family};
  static const Galois16MethodCatalogue catalogue{families, 1, {}};
  return catalogue;
}

inline const Galois16MethodCatalogue& catalogueFor(const ShuffleMethod& m) {
  return m.builtIn ? gf16_builtin_catalogue() : avx512MemberCatalogue();
}

inline void PrintTo(const ShuffleMethod& m, std::ostream* os) {
  *os << Galois16MethodsText[m.id];
}

inline std::string methodTestName(const ShuffleMethod& m) {
  std::string name = Galois16MethodsText[m.id];
  std::string out;
  for(char c : name)
    if(isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

// The processor's own features (the probe takes only literal names).
inline bool cpuHas(const std::string& feature) {
  if(feature == "ssse3") return __builtin_cpu_supports("ssse3");
  if(feature == "avx") return __builtin_cpu_supports("avx");
  if(feature == "avx2") return __builtin_cpu_supports("avx2");
  if(feature == "avx512bw") return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return false;
}

inline bool kernelsRun(const ShuffleMethod& m) {
#ifdef PAR2_EMULATED_BUILD
  (void)m;
  return true;
#else
  return cpuHas(m.feature);
#endif
}

// The add kernels are not emulated: they need the processor's own feature.
inline bool addsRun(const ShuffleMethod& m) {
  return kernelsRun(m) && m.packedSums && (!m.addsFeature || cpuHas(m.addsFeature));
}

constexpr size_t kStride = 64;

inline uint16_t plainWord(const uint8_t* bytes, size_t index) {
  return static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

}  // namespace shuffletest

#define SKIP_UNLESS_KERNELS_RUN(m) \
  do {                             \
    if(!shuffletest::kernelsRun(m)) GTEST_SKIP() << "processor has no " << (m).feature; \
  } while(0)

#define SKIP_UNLESS_ADDS_RUN(m) \
  do {                          \
    if(!shuffletest::addsRun(m)) GTEST_SKIP() << "no packed sums for this method here"; \
  } while(0)

// The AVX2 add kernels are not emulated: their tests need the processor's own
// AVX2 in every build.
#define SKIP_WITHOUT_NATIVE_AVX2()                                                \
  do {                                                                            \
    if(!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "processor has no AVX2"; \
  } while(0)
