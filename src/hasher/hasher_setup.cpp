// The process-wide hash pointers and the rules that fill them.
#include <cstddef>

#include "hasher/hasher.h"
#include "hasher/md5multi.h"

// Selects the hash implementations for the whole process and publishes them through these globals.
// Tables tie each method to its functions, hasher_chooseMethods turns processor flags into a
// choice, and the apply helpers copy the chosen rows into the globals. The three function pointers
// here start null, so setup_hasher has to run before they are called. The set functions can
// replace a choice afterwards, and the list functions report what may be chosen.
HasherInputFactory HasherInput_Create = nullptr;
HasherInputMethods HasherInput_Method = INHASH_SCALAR;
MD5CRCFunction MD5CRC_Calc = nullptr;
MD5CRCMethods MD5CRC_Method = MD5CRCMETH_SCALAR;
CRC32Function CRC32_Calc = nullptr;
int CRC32_Method = 0;
MD5MultiLevels HasherMD5Multi_level = MD5MULT_SCALAR;

namespace {

struct InputMember {
  bool available;
  HasherInputFactory create;
  const char* name;
};

// Indexed directly by HasherInputMethods, so the row order must follow the enum values.
const InputMember kInputMembers[] = {
    {HasherInput_Scalar::isAvailable, &HasherInput_Scalar::create, "Scalar+Generic"},
    {HasherInput_SSE::isAvailable, &HasherInput_SSE::create, "SSE2+Generic"},
    {HasherInput_ClMulScalar::isAvailable, &HasherInput_ClMulScalar::create, "Scalar+PCLMUL"},
    {HasherInput_ClMulSSE::isAvailable, &HasherInput_ClMulSSE::create, "SSE2+PCLMUL"},
    {HasherInput_BMI1::isAvailable, &HasherInput_BMI1::create, "BMI1+PCLMUL"},
    {HasherInput_AVX512::isAvailable, &HasherInput_AVX512::create, "AVX512"},
};

// One row of the block-checksum table: everything a choice sets together.
struct MD5CRCRow {
  bool available;
  MD5CRCFunction calc;
  MD5BlockFunction update;
  MD5ZeroBlockFunction updateZero;
  int md5SingleMethod;
  CRC32Function crc32;
  int crc32Method;
  const char* name;
};

// Indexed directly by MD5CRCMethods. The ARMCRC row is a placeholder that keeps PCLMUL at its
// index; its false flag keeps the null pointers from being applied. PCLMUL pairs the scalar MD5
// block functions with the carry-less CRC.
const MD5CRCRow kMD5CRCRows[] = {
    {MD5CRC_isAvailable_Scalar, &MD5CRC_Calc_Scalar, &MD5Single_update_Scalar, &MD5Single_updateZero_Scalar, 0,
     &CRC32_Calc_Slice4, 0, "Generic"},
    {MD5CRC_isAvailable_BMI1, &MD5CRC_Calc_BMI1, &MD5Single_update_BMI1, &MD5Single_updateZero_BMI1, 1,
     &CRC32_Calc_ClMul, 5, "BMI1"},
    {MD5CRC_isAvailable_NoLEA, &MD5CRC_Calc_NoLEA, &MD5Single_update_NoLEA, &MD5Single_updateZero_NoLEA, 2,
     &CRC32_Calc_ClMul, 5, "NoLEA"},
    {MD5CRC_isAvailable_AVX512, &MD5CRC_Calc_AVX512, &MD5Single_update_AVX512, &MD5Single_updateZero_AVX512, 3,
     &CRC32_Calc_ClMul, 5, "AVX512"},
    {false, nullptr, nullptr, nullptr, 0, nullptr, 0, "ARMCRC"},
    {MD5CRC_isAvailable_ClMul, &MD5CRC_Calc_ClMul, &MD5Single_update_Scalar, &MD5Single_updateZero_Scalar, 0,
     &CRC32_Calc_ClMul, 5, "PCLMUL"},
};

// A multi-buffer level counts only when every class it can construct is built.
bool multiLevelAvailable(int level) {
  return md5multi_levelAvailable(static_cast<MD5MultiLevels>(level));
}
const char* const kMultiLevelNames[] = {"Scalar", "SSE2", "AVX2", "XOP", "AVX512F", "AVX512VL", "NEON", "SVE2"};

bool inputAvailable(HasherInputMethods m) {
  return kInputMembers[m].available;
}
bool md5crcAvailable(MD5CRCMethods m) {
  return kMD5CRCRows[m].available;
}

void applyInput(HasherInputMethods m) {
  HasherInput_Create = kInputMembers[m].create;
  HasherInput_Method = m;
}

// Sets the block checksum, the MD5Single block functions and the plain CRC from one row, so they
// change together. MD5Single reads its pointers at each call, so contexts already in progress also
// use the new functions from their next update.
void applyMD5CRC(MD5CRCMethods m) {
  const MD5CRCRow& row = kMD5CRCRows[m];
  MD5CRC_Calc = row.calc;
  MD5CRC_Method = m;
  MD5Single::method = row.md5SingleMethod;
  MD5Single::_update = row.update;
  MD5Single::_updateZero = row.updateZero;
  CRC32_Calc = row.crc32;
  CRC32_Method = row.crc32Method;
}

// The table is taken by reference to keep its array type, which lets sizeof yield the row count.
// Both tables passed here have six rows, so value 6 or -1 gives "Unknown".
template <typename Table>
const char* nameOf(const Table& table, int value) {
  const int count = static_cast<int>(sizeof(table) / sizeof(table[0]));
  return value >= 0 && value < count ? table[value].name : "Unknown";
}

}  // namespace

// Works from the flags and the built members only and changes no global. Each of the three choices
// is made separately, and the first test that holds wins; if none does, the scalar default stays.
HasherChoice hasher_chooseMethods(const HasherCpuFlags& f) {
  HasherChoice choice{INHASH_SCALAR, MD5CRCMETH_SCALAR, MD5MULT_SCALAR};
  // The AVX-512 input and block-checksum members also need carry-less multiplication for their
  // CRC, so missing clmul rules them out too.
  const bool noAVX512 = !f.avx512vlbw || !f.clmul || f.avoidAVX512;

  // With clmul and bmi1 set and favourSSE clear, this gives INHASH_BMI1, or INHASH_CRC if the BMI1
  // member is not built. With favourSSE set, INHASH_SIMD_CRC is tried, then INHASH_SIMD, which
  // needs no clmul.
  if (!noAVX512 && inputAvailable(INHASH_AVX512))
    choice.input = INHASH_AVX512;
  else if (f.clmul && !f.favourSSE && inputAvailable(INHASH_CRC))
    choice.input = f.bmi1 && inputAvailable(INHASH_BMI1) ? INHASH_BMI1 : INHASH_CRC;
  else if (f.clmul && f.favourSSE && inputAvailable(INHASH_SIMD_CRC))
    choice.input = INHASH_SIMD_CRC;
  else if (f.sse2 && f.favourSSE && inputAvailable(INHASH_SIMD))
    choice.input = INHASH_SIMD;

  // A slow LEA outranks BMI1 here. BMI1 is taken only together with favourSSE; other processors
  // with clmul end at PCLMUL.
  if (!noAVX512 && md5crcAvailable(MD5CRCMETH_AVX512))
    choice.md5crc = MD5CRCMETH_AVX512;
  else if (f.slowLEA && f.clmul && md5crcAvailable(MD5CRCMETH_NOLEA))
    choice.md5crc = MD5CRCMETH_NOLEA;
  else if (f.bmi1 && f.clmul && f.favourSSE && md5crcAvailable(MD5CRCMETH_BMI1))
    choice.md5crc = MD5CRCMETH_BMI1;
  else if (f.clmul && md5crcAvailable(MD5CRCMETH_PCLMUL))
    choice.md5crc = MD5CRCMETH_PCLMUL;

  // Tested from the widest level down, with XOP ahead of AVX2. Neither clmul nor avoidAVX512 plays
  // a part, unlike in the two choices above.
  if (f.avx512vlbw && multiLevelAvailable(MD5MULT_AVX512VL))
    choice.multiLevel = MD5MULT_AVX512VL;
  else if (f.avx512f && multiLevelAvailable(MD5MULT_AVX512F))
    choice.multiLevel = MD5MULT_AVX512F;
  else if (f.xop && multiLevelAvailable(MD5MULT_XOP))
    choice.multiLevel = MD5MULT_XOP;
  else if (f.avx2 && multiLevelAvailable(MD5MULT_AVX2))
    choice.multiLevel = MD5MULT_AVX2;
  else if (f.sse2 && multiLevelAvailable(MD5MULT_SSE))
    choice.multiLevel = MD5MULT_SSE;
  return choice;
}

void setup_hasher() {
  // A non-null creator marks the set-up as done, so a repeated call keeps any method set since.
  if (HasherInput_Create) return;
  // The scalar rows go in first, so the pointers are already usable while detection runs.
  applyInput(INHASH_SCALAR);
  applyMD5CRC(MD5CRCMETH_SCALAR);
  HasherCpuFlags flags;
  hasher_detectCpu(flags, true);
  const HasherChoice choice = hasher_chooseMethods(flags);
  applyInput(choice.input);
  applyMD5CRC(choice.md5crc);
  HasherMD5Multi_level = choice.multiLevel;
}

const char* hasherInput_methodName(HasherInputMethods method) {
  return nameOf(kInputMembers, method);
}
const char* md5crc_methodName(MD5CRCMethods method) {
  return nameOf(kMD5CRCRows, method);
}
const char* hasherMD5Multi_methodName(MD5MultiLevels level) {
  // Same bounds rule as nameOf, which cannot serve here because this table holds bare strings
  // without a name field.
  const int count = static_cast<int>(sizeof(kMultiLevelNames) / sizeof(kMultiLevelNames[0]));
  return level >= 0 && level < count ? kMultiLevelNames[level] : "Unknown";
}

bool set_hasherInput(HasherInputMethods method) {
  // The range test must come first, because inputAvailable indexes the table unchecked. A refusal
  // leaves the current method in place. No processor flags are consulted, so callers should pick
  // from hasherInput_availableMethods.
  if (method < INHASH_SCALAR || method > INHASH_AVX512 || !inputAvailable(method)) return false;
  applyInput(method);
  return true;
}

bool set_hasherMD5CRC(MD5CRCMethods method) {
  // ARMCRC lies inside the range but is refused by its availability flag.
  if (method < MD5CRCMETH_SCALAR || method > MD5CRCMETH_PCLMUL || !md5crcAvailable(method)) return false;
  applyMD5CRC(method);
  return true;
}

void set_hasherMD5MultiLevel(MD5MultiLevels level) {
  int l = level;
  // This setter has no failure result: a level out of range becomes scalar, and an unavailable one
  // steps down until a level is available or 0 is reached. Read HasherMD5Multi_level to learn what
  // was set.
  if (l < 0 || l > MD5MULT_AVX512VL) l = MD5MULT_SCALAR;
  // An unavailable XOP level falls back to SSE2: XOP processors lack AVX2.
  while (l > 0 && !multiLevelAvailable(l)) l = l == MD5MULT_XOP ? MD5MULT_SSE : l - 1;
  HasherMD5Multi_level = static_cast<MD5MultiLevels>(l);
}

// Lists what can be selected, not what is preferred: favourSSE and avoidAVX512 are ignored. The
// scalar member comes first and members that are not built are left out.
std::vector<HasherInputMethods> hasherInput_availableMethods(bool checkCpu) {
  HasherCpuFlags f;
  hasher_detectCpu(f, checkCpu);
  std::vector<HasherInputMethods> list;
  auto add = [&](HasherInputMethods m) {
    if (inputAvailable(m)) list.push_back(m);
  };
  add(INHASH_SCALAR);
  if (f.clmul) {
    if (f.avx512vlbw) add(INHASH_AVX512);
    if (f.bmi1) add(INHASH_BMI1);
    add(INHASH_SIMD_CRC);
    add(INHASH_CRC);
  }
  if (f.sse2) add(INHASH_SIMD);
  return list;
}

std::vector<MD5CRCMethods> hasherMD5CRC_availableMethods(bool checkCpu) {
  HasherCpuFlags f;
  hasher_detectCpu(f, checkCpu);
  std::vector<MD5CRCMethods> list;
  auto add = [&](MD5CRCMethods m) {
    if (md5crcAvailable(m)) list.push_back(m);
  };
  add(MD5CRCMETH_SCALAR);
  if (f.clmul) {
    if (f.avx512vlbw) add(MD5CRCMETH_AVX512);
    // Listed without testing slowLEA, which only steers the automatic choice; the code itself
    // needs clmul for its CRC.
    add(MD5CRCMETH_NOLEA);
    if (f.bmi1) add(MD5CRCMETH_BMI1);
    add(MD5CRCMETH_PCLMUL);
  }
  return list;
}

// Levels run from widest to narrowest after the scalar entry, each tested against its own flag, so
// one processor can yield several.
std::vector<MD5MultiLevels> hasherMD5Multi_availableMethods(bool checkCpu) {
  HasherCpuFlags f;
  hasher_detectCpu(f, checkCpu);
  std::vector<MD5MultiLevels> list;
  auto add = [&](MD5MultiLevels l) {
    if (multiLevelAvailable(l)) list.push_back(l);
  };
  add(MD5MULT_SCALAR);
  if (f.avx512vlbw) add(MD5MULT_AVX512VL);
  if (f.avx512f) add(MD5MULT_AVX512F);
  if (f.xop) add(MD5MULT_XOP);
  if (f.avx2) add(MD5MULT_AVX2);
  if (f.sse2) add(MD5MULT_SSE);
  return list;
}
