// Hash method selection: the process-wide pointers through which every hash
// of the program runs, set once from the processor's features by
// setup_hasher, and the processor probe it rests on.
#pragma once
#include <cstdint>
#include <vector>

#include "cpu/cpu_features.h"
#include "hasher/crc32.h"
#include "hasher/hasher_input.h"
#include "hasher/md5.h"
#include "hasher/md5crc.h"

enum HasherInputMethods : int {
  INHASH_SCALAR = 0,    // "Scalar+Generic"
  INHASH_SIMD = 1,      // "SSE2+Generic"
  INHASH_CRC = 2,       // "Scalar+PCLMUL"
  INHASH_SIMD_CRC = 3,  // "SSE2+PCLMUL"
  INHASH_BMI1 = 4,      // "BMI1+PCLMUL"
  INHASH_AVX512 = 5,    // "AVX512"
};

enum MD5CRCMethods : int {
  MD5CRCMETH_SCALAR = 0,  // "Generic"
  MD5CRCMETH_BMI1 = 1,    // "BMI1"
  MD5CRCMETH_NOLEA = 2,   // "NoLEA"
  MD5CRCMETH_AVX512 = 3,  // "AVX512"
  MD5CRCMETH_ARMCRC = 4,  // "ARMCRC": an ARM member, never built here
  MD5CRCMETH_PCLMUL = 5,  // "PCLMUL"
};

enum MD5MultiLevels : int {
  MD5MULT_SCALAR = 0,
  MD5MULT_SSE = 1,
  MD5MULT_AVX2 = 2,
  MD5MULT_XOP = 3,
  MD5MULT_AVX512F = 4,
  MD5MULT_AVX512VL = 5,
  MD5MULT_NEON = 6,
  MD5MULT_SVE2 = 7,
};

typedef IHasherInput* (*HasherInputFactory)();

// Process-wide selection state. Written by setup_hasher (and the force
// functions) on the main thread before any other thread hashes.
extern HasherInputFactory HasherInput_Create;  // null until setup_hasher ran
extern HasherInputMethods HasherInput_Method;
extern MD5CRCFunction MD5CRC_Calc;
extern MD5CRCMethods MD5CRC_Method;
extern CRC32Function CRC32_Calc;
extern int CRC32_Method;  // 0 table routine, 5 carry-less routine
extern MD5MultiLevels HasherMD5Multi_level;

// The ten flags of the processor probe.
struct HasherCpuFlags {
  bool sse2 = false;
  bool clmul = false;  // PCLMULQDQ with SSSE3 and SSE4.1
  bool xop = false;
  bool bmi1 = false;  // with usable AVX
  bool avx2 = false;
  bool avx512f = false;
  bool avx512vlbw = false;   // AVX512F, VL, BW and BMI2 with usable AVX-512 state
  bool favourSSE = false;    // models on which SSE hashing is faster
  bool slowLEA = false;      // models with slow three-operand address additions
  bool avoidAVX512 = false;  // family code 0xAF
};

// The raw processor answers the probe decides on (the shared identification).
using HasherCpuidValues = CpuIdentification;

// Pure: the flags for the given answers (ignores leaves above maxLeaf and
// XCR0 when OSXSAVE is clear).
HasherCpuFlags hasher_flagsFromCpuid(const HasherCpuidValues& values);
// With detect false nothing is asked and every feature is assumed present.
void hasher_detectCpu(HasherCpuFlags& flags, bool detect);

struct HasherChoice {
  HasherInputMethods input;
  MD5CRCMethods md5crc;
  MD5MultiLevels multiLevel;
};
// Pure: what setup_hasher chooses for processors with these flags.
HasherChoice hasher_chooseMethods(const HasherCpuFlags& flags);

// Probes once and sets every pointer; later calls return at once.
void setup_hasher();

// Display names; "Unknown" for a value outside the tables.
const char* hasherInput_methodName(HasherInputMethods method);
const char* md5crc_methodName(MD5CRCMethods method);
const char* hasherMD5Multi_methodName(MD5MultiLevels level);

// Force functions (the program never calls them; the processor is not asked).
bool set_hasherInput(HasherInputMethods method);
bool set_hasherMD5CRC(MD5CRCMethods method);
void set_hasherMD5MultiLevel(MD5MultiLevels level);

// Methods usable here (checkCpu) or built in (every feature assumed).
std::vector<HasherInputMethods> hasherInput_availableMethods(bool checkCpu);
std::vector<MD5CRCMethods> hasherMD5CRC_availableMethods(bool checkCpu);
std::vector<MD5MultiLevels> hasherMD5Multi_availableMethods(bool checkCpu);
