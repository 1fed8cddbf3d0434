// The processor's identification decoded: the combined family and model
// numbers, the feature bits with the operating system's register state folded
// in, leaves above the highest one reported, the emulators' vendor texts, and
// this machine's own identification through the same decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cpu/cpu_features.h"

namespace {

TEST(CpuFamilyModel, CombineTheExtendedFields) {
  // AMD Zen 3 (family 19h, model 21h): extended family 0xA, base 0xF.
  const uint32_t eax = (0xA << 20) | (0xF << 8) | (0x2 << 16) | (0x1 << 4);
  EXPECT_EQ(cpu_family(eax), 0xAFu);
  EXPECT_EQ(cpu_model(eax), 0x21u);
  EXPECT_EQ(cpu_family(0x000906EA), 6u);  // Coffee Lake
  EXPECT_EQ(cpu_model(0x000906EA), 0x9Eu);
}

// Every feature the decoder knows, the register state of all of them saved.
CpuIdentification everything() {
  CpuIdentification id;
  id.maxLeaf = 7;
  std::snprintf(id.vendor, sizeof id.vendor, "%s", "GenuineIntel");
  id.leaf1Eax = 0x000906EA;
  // PCLMULQDQ, SSSE3, SSE4.1, XSAVE, OSXSAVE, AVX; SSE2.
  id.leaf1Ecx = (1u << 1) | (1u << 9) | (1u << 19) | (1u << 26) | (1u << 27) | (1u << 28);
  id.leaf1Edx = 1u << 26;
  // BMI1, AVX2, BMI2, AVX-512 F, BW, VL; VBMI, GFNI, VPCLMULQDQ; XOP.
  id.leaf7Ebx = (1u << 3) | (1u << 5) | (1u << 8) | (1u << 16) | (1u << 30) | (1u << 31);
  id.leaf7Ecx = (1u << 1) | (1u << 8) | (1u << 10);
  id.maxExtendedLeaf = 0x80000001;
  id.extended1Ecx = 1u << 11;
  id.xcr0 = 0xE7;
  return id;
}

std::string present(const CpuFeatures& f) {
  const struct {
    bool CpuFeatures::*flag;
    const char* name;
  } flags[] = {{&CpuFeatures::sse2, "sse2"},         {&CpuFeatures::ssse3, "ssse3"},
               {&CpuFeatures::sse41, "sse41"},       {&CpuFeatures::pclmul, "pclmul"},
               {&CpuFeatures::avx, "avx"},           {&CpuFeatures::avx512State, "avx512State"},
               {&CpuFeatures::avx2, "avx2"},         {&CpuFeatures::bmi1, "bmi1"},
               {&CpuFeatures::bmi2, "bmi2"},         {&CpuFeatures::xop, "xop"},
               {&CpuFeatures::avx512f, "avx512f"},   {&CpuFeatures::avx512bw, "avx512bw"},
               {&CpuFeatures::avx512vl, "avx512vl"}, {&CpuFeatures::avx512vbmi, "avx512vbmi"},
               {&CpuFeatures::gfni, "gfni"},         {&CpuFeatures::vpclmul, "vpclmul"}};
  std::string names;
  for (const auto& entry : flags)
    if (f.*entry.flag) names += (names.empty() ? "" : " ") + std::string(entry.name);
  return names;
}

const char* const kBase = "sse2 ssse3 sse41 pclmul";

struct DecodeCase {
  const char* what;
  void (*change)(CpuIdentification&);
  std::string features;
};

TEST(CpuDecode, FeatureBitsFollowTheSavedStateAndTheReportedLeaves) {
  const DecodeCase cases[] = {
      {"everything", [](CpuIdentification&) {},
       std::string(kBase) + " avx avx512State avx2 bmi1 bmi2 xop avx512f avx512bw avx512vl avx512vbmi gfni vpclmul"},
      {"state of the upper sixteen ZMM registers not saved", [](CpuIdentification& id) { id.xcr0 = 0x67; },
       std::string(kBase) + " avx avx2 bmi1 bmi2 xop gfni vpclmul"},
      {"opmask and ZMM state not saved", [](CpuIdentification& id) { id.xcr0 = 0x07; },
       std::string(kBase) + " avx avx2 bmi1 bmi2 xop gfni vpclmul"},
      {"YMM state not saved", [](CpuIdentification& id) { id.xcr0 = 0x03; }, std::string(kBase) + " gfni"},
      // Without OSXSAVE, XCR0 cannot be read: whatever it holds is not believed.
      {"no OSXSAVE", [](CpuIdentification& id) { id.leaf1Ecx &= ~(1u << 27); }, std::string(kBase) + " gfni"},
      {"leaf 7 not reported", [](CpuIdentification& id) { id.maxLeaf = 6; },
       std::string(kBase) + " avx avx512State xop"},
      {"extended leaf 1 not reported", [](CpuIdentification& id) { id.maxExtendedLeaf = 0x80000000; },
       std::string(kBase) + " avx avx512State avx2 bmi1 bmi2 avx512f avx512bw avx512vl avx512vbmi gfni vpclmul"},
      {"no leaf 1 either", [](CpuIdentification& id) { id.maxLeaf = 0; }, ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    CpuIdentification id = everything();
    c.change(id);
    const CpuFeatures f = cpu_decode_features(id);
    EXPECT_EQ(present(f), c.features);
    EXPECT_EQ(f.family, id.maxLeaf >= 1 ? 6u : 0u);
    EXPECT_EQ(f.model, id.maxLeaf >= 1 ? 0x9Eu : 0u);
  }
}

TEST(CpuVendor, OnlyTheEmulatorsTextsCount) {
  const struct {
    const char* vendor;
    bool emulator;
  } cases[] = {{"VirtualApple", true},  {"Virtual CPU ", true},  {"MicrosoftXTA", true},
               {"GenuineIntel", false}, {"AuthenticAMD", false}, {"Virtual CPU", false}};
  for (const auto& c : cases) EXPECT_EQ(cpu_vendor_is_emulator(c.vendor), c.emulator) << c.vendor;
}

// This machine's identification is read once, and decodes to what the
// compiler's own probe reports.
TEST(CpuLive, ThisMachineDecodesAsTheCompilerSeesIt) {
  const CpuIdentification& id = cpu_identification();
  EXPECT_EQ(&id, &cpu_identification());
  const CpuFeatures f = cpu_decode_features(id);
  EXPECT_EQ(f.sse2, __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(f.ssse3, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(f.pclmul, __builtin_cpu_supports("pclmul") != 0);
  EXPECT_EQ(f.avx, __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(f.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(f.bmi2, __builtin_cpu_supports("bmi2") != 0);
  EXPECT_EQ(f.avx512bw, __builtin_cpu_supports("avx512bw") != 0);
  EXPECT_EQ(f.gfni, __builtin_cpu_supports("gfni") != 0);
  EXPECT_EQ(f.vpclmul, __builtin_cpu_supports("vpclmulqdq") != 0);
}

}  // namespace
