// Block MD5 and CRC-32 in one pass: the MD5 and the CRC-32 of `length` bytes
// followed by `zeroPad` zero bytes (never materialised). Writes the digest to
// `md5Out` (16 bytes) and returns the CRC-32. Reads exactly `length` bytes.
#pragma once
#include <cstdint>

typedef uint32_t (*MD5CRCFunction)(const void* data, uint64_t length, uint64_t zeroPad, void* md5Out);

uint32_t MD5CRC_Calc_Scalar(const void* data, uint64_t length, uint64_t zeroPad, void* md5Out);
// Need PCLMULQDQ, SSSE3 and SSE4.1.
uint32_t MD5CRC_Calc_ClMul(const void* data, uint64_t length, uint64_t zeroPad, void* md5Out);
uint32_t MD5CRC_Calc_NoLEA(const void* data, uint64_t length, uint64_t zeroPad, void* md5Out);
// Also needs BMI1 and AVX.
uint32_t MD5CRC_Calc_BMI1(const void* data, uint64_t length, uint64_t zeroPad, void* md5Out);
// Needs AVX-512F, VL and BW, BMI2 and PCLMULQDQ.
uint32_t MD5CRC_Calc_AVX512(const void* data, uint64_t length, uint64_t zeroPad, void* md5Out);

// Every member is compiled into the x86-64 build.
constexpr bool MD5CRC_isAvailable_Scalar = true;
constexpr bool MD5CRC_isAvailable_ClMul = true;
constexpr bool MD5CRC_isAvailable_NoLEA = true;
constexpr bool MD5CRC_isAvailable_BMI1 = true;
constexpr bool MD5CRC_isAvailable_AVX512 = true;
