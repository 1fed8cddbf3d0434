// The catalogue of GF(2^16) multiply methods: their numbers, display names and
// fixed descriptions. Which of them can run is decided in gf16_cpu_caps.h
// (processor) and gf16_method_registry.h (kernels built in).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

enum Galois16Methods : int32_t {
  GF16_AUTO = 0,
  GF16_LOOKUP = 1,
  GF16_LOOKUP_SSE2 = 2,
  GF16_LOOKUP3 = 3,
  GF16_SHUFFLE_NEON = 4,
  GF16_SHUFFLE_128_SVE = 5,
  GF16_SHUFFLE_128_SVE2 = 6,
  GF16_SHUFFLE2X_128_SVE2 = 7,
  GF16_SHUFFLE_512_SVE2 = 8,
  GF16_SHUFFLE_128_RVV = 9,
  GF16_SHUFFLE_SSSE3 = 10,
  GF16_SHUFFLE_AVX = 11,
  GF16_SHUFFLE_AVX2 = 12,
  GF16_SHUFFLE_AVX512 = 13,
  GF16_SHUFFLE_VBMI = 14,
  GF16_SHUFFLE2X_AVX2 = 15,
  GF16_SHUFFLE2X_AVX512 = 16,
  GF16_XOR_SSE2 = 17,
  GF16_XOR_JIT_SSE2 = 18,
  GF16_XOR_JIT_AVX2 = 19,
  GF16_XOR_JIT_AVX512 = 20,
  GF16_AFFINE_GFNI = 21,
  GF16_AFFINE_AVX2 = 22,
  GF16_AFFINE_AVX512 = 23,
  GF16_AFFINE2X_GFNI = 24,
  GF16_AFFINE2X_AVX2 = 25,
  GF16_AFFINE2X_AVX512 = 26,
  GF16_CLMUL_NEON = 27,
  GF16_CLMUL_SHA3 = 28,
  GF16_CLMUL_SVE2 = 29,
};

constexpr int GF16_METHOD_COUNT = 30;

// A set of methods, indexed by method value (the methods some family
// registered a setup for, for instance).
using Gf16MethodSet = std::bitset<GF16_METHOD_COUNT>;

// Display names indexed by method value, used verbatim in "Multiply method: ".
extern const char* const Galois16MethodsText[GF16_METHOD_COUNT];

// The fixed description of a method, from which buffers are sized.
struct Galois16MulInfo {
  Galois16Methods id;
  const char* name;
  size_t alignment;
  size_t stride;
  size_t idealChunkSize;
  unsigned idealInputMultiple;
  unsigned prefetchDownscale;
  unsigned cksumSize;
};
