/*
 * Checks how the hash code picks its implementations, from raw CPUID values to the function
 * pointers that callers use. The values go through hasher_flagsFromCpuid into HasherCpuFlags,
 * hasher_chooseMethods turns the flags into a HasherChoice, and setup_hasher or the set_ functions
 * write process-wide variables. The decoding and decision tests work on made-up processors and
 * leave those variables alone. Tests that change them run on the HasherState fixture, which resets
 * them before and after, because a selection left by one test could change the outcome of the
 * next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "cpu/cpu_features.h"
#include "hasher/hasher.h"

// The allocation-failure test asks for an impossible size; under
// AddressSanitizer that must come back as a failure, not a report.
extern "C" const char* __asan_default_options() {
  // AddressSanitizer looks this hook up by its unmangled name, hence the C linkage.
  return "allocator_may_return_null=1";
}

namespace {

// Puts the process-wide selection back to its state before any set-up, so
// that each test starts there also when the tests share one process.
class HasherState : public ::testing::Test {
 protected:
  // The values are written directly rather than through the set_ functions, since those cannot put
  // the null pointers back. A new selection variable has to be added here too, or its value leaks
  // from test to test.
  void SetUp() override {
    HasherInput_Create = nullptr;
    HasherInput_Method = INHASH_SCALAR;
    MD5CRC_Calc = nullptr;
    MD5CRC_Method = MD5CRCMETH_SCALAR;
    CRC32_Calc = nullptr;
    CRC32_Method = 0;
    HasherMD5Multi_level = MD5MULT_SCALAR;
    MD5Single::_update = &MD5Single_update_Scalar;
    MD5Single::_updateZero = &MD5Single_updateZero_Scalar;
    MD5Single::method = 0;
  }
  void TearDown() override { SetUp(); }
};

// Pointers to members let a case name just the flags it turns on; the others keep what a
// default-constructed HasherCpuFlags holds.
HasherCpuFlags flags(std::initializer_list<bool HasherCpuFlags::*> set) {
  HasherCpuFlags f;
  for (auto member : set) f.*member = true;
  return f;
}

using F = HasherCpuFlags;

// One made-up processor with the three choices expected for it; the processor text is used only in
// failure messages.
struct DecisionCase {
  const char* processor;
  HasherCpuFlags flags;
  HasherInputMethods input;
  MD5CRCMethods md5crc;
  MD5MultiLevels multi;
};

TEST(HasherDecision, FollowsTheRulesInOrder) {
  // Several rows differ in one flag to show what that flag decides. Adding avoidAVX512 to the full
  // AVX-512 row moves the input method from AVX512 to BMI1 and the MD5-with-CRC method from AVX512
  // to PCLMUL, while the multi-lane level stays at AVX512VL. Dropping PCLMUL has a similar split
  // effect: the first two fall back to scalar and the multi-lane level does not.
  const DecisionCase cases[] = {
      {"nothing at all", flags({}), INHASH_SCALAR, MD5CRCMETH_SCALAR, MD5MULT_SCALAR},
      {"SSE2 only", flags({&F::sse2}), INHASH_SCALAR, MD5CRCMETH_SCALAR, MD5MULT_SSE},
      {"SSE2, favours SSE, no PCLMUL", flags({&F::sse2, &F::favourSSE}), INHASH_SIMD, MD5CRCMETH_SCALAR, MD5MULT_SSE},
      {"PCLMUL, favours SSE, no BMI1", flags({&F::sse2, &F::clmul, &F::favourSSE}), INHASH_SIMD_CRC, MD5CRCMETH_PCLMUL,
       MD5MULT_SSE},
      {"PCLMUL, favours SSE, BMI1", flags({&F::sse2, &F::clmul, &F::bmi1, &F::favourSSE}), INHASH_SIMD_CRC,
       MD5CRCMETH_BMI1, MD5MULT_SSE},
      {"PCLMUL, no BMI1, no list", flags({&F::sse2, &F::clmul}), INHASH_CRC, MD5CRCMETH_PCLMUL, MD5MULT_SSE},
      {"PCLMUL, BMI1, AVX2, slow LEA", flags({&F::sse2, &F::clmul, &F::bmi1, &F::avx2, &F::slowLEA}), INHASH_BMI1,
       MD5CRCMETH_NOLEA, MD5MULT_AVX2},
      {"PCLMUL, BMI1, AVX2, no list", flags({&F::sse2, &F::clmul, &F::bmi1, &F::avx2}), INHASH_BMI1, MD5CRCMETH_PCLMUL,
       MD5MULT_AVX2},
      {"slow LEA without PCLMUL", flags({&F::sse2, &F::slowLEA}), INHASH_SCALAR, MD5CRCMETH_SCALAR, MD5MULT_SSE},
      {"AVX-512 VL+BW", flags({&F::sse2, &F::clmul, &F::bmi1, &F::avx2, &F::avx512f, &F::avx512vlbw}), INHASH_AVX512,
       MD5CRCMETH_AVX512, MD5MULT_AVX512VL},
      {"AVX-512 VL+BW, family 0xAF",
       flags({&F::sse2, &F::clmul, &F::bmi1, &F::avx2, &F::avx512f, &F::avx512vlbw, &F::avoidAVX512}), INHASH_BMI1,
       MD5CRCMETH_PCLMUL, MD5MULT_AVX512VL},
      {"AVX-512 VL+BW without PCLMUL", flags({&F::sse2, &F::avx512f, &F::avx512vlbw}), INHASH_SCALAR, MD5CRCMETH_SCALAR,
       MD5MULT_AVX512VL},
      {"AVX-512F only", flags({&F::sse2, &F::clmul, &F::avx512f}), INHASH_CRC, MD5CRCMETH_PCLMUL, MD5MULT_AVX512F},
      {"XOP is preferred to AVX2", flags({&F::sse2, &F::clmul, &F::xop, &F::avx2}), INHASH_CRC, MD5CRCMETH_PCLMUL,
       MD5MULT_XOP},
  };
  for (const auto& c : cases) {
    const HasherChoice choice = hasher_chooseMethods(c.flags);
    EXPECT_EQ(choice.input, c.input) << c.processor;
    EXPECT_EQ(choice.md5crc, c.md5crc) << c.processor;
    EXPECT_EQ(choice.multiLevel, c.multi) << c.processor;
  }
}

// CPUID answers of a processor like this machine's (AMD family 19h, Zen 3).
HasherCpuidValues zen3() {
  HasherCpuidValues v;
  v.maxLeaf = 0x10;
  // The family is written as the extended family followed by the base family: 0x0A and 0xF give
  // 0xAF here, which is what AMD counts as 0x0A + 0xF = 0x19.
  v.leaf1Eax = 0x00A20F10;
  // Bits 26 and 27 (XSAVE, OSXSAVE) matter as much as the feature bits, because without OSXSAVE
  // the decoder must not rely on xcr0.
  v.leaf1Ecx = (1u << 1) | (1u << 9) | (1u << 19) | (1u << 26) | (1u << 27) | (1u << 28);
  v.leaf1Edx = 1u << 26;
  v.leaf7Ebx = (1u << 3) | (1u << 5) | (1u << 8);
  v.maxExtendedLeaf = 0x80000023;
  // Bits 0 to 2 say that the operating system saves the x87, SSE and YMM state; the AVX-512 state
  // bits 5 to 7 are clear.
  v.xcr0 = 0x7;
  return v;
}

TEST(HasherProbe, DecodesFeatures) {
  // avoidAVX512 is expected although this processor reports no AVX-512, so the flag follows from
  // the family alone.
  const HasherCpuFlags f = hasher_flagsFromCpuid(zen3());
  EXPECT_TRUE(f.sse2 && f.clmul && f.bmi1 && f.avx2 && f.avoidAVX512);
  EXPECT_FALSE(f.xop || f.avx512f || f.avx512vlbw || f.favourSSE || f.slowLEA);

  HasherCpuidValues avx512 = zen3();
  avx512.leaf1Eax = 0x000606A6;  // family 6: not avoided
  // Adds the leaf 7 bits for AVX-512 F, BW and VL to the ones zen3 already sets.
  avx512.leaf7Ebx |= (1u << 16) | (1u << 30) | (1u << 31);
  // 0xE7 is 0x7 plus bits 5 to 7, the three AVX-512 state bits.
  avx512.xcr0 = 0xE7;
  const HasherCpuFlags g = hasher_flagsFromCpuid(avx512);
  EXPECT_TRUE(g.avx512f && g.avx512vlbw && !g.avoidAVX512);
  avx512.xcr0 = 0x7;  // the operating system does not save the AVX-512 state
  EXPECT_FALSE(hasher_flagsFromCpuid(avx512).avx512vlbw);
  EXPECT_FALSE(hasher_flagsFromCpuid(avx512).avx512f);
}

TEST(HasherProbe, IgnoresLeavesAboveTheHighestAndXcr0WithoutOsxsave) {
  HasherCpuidValues v = zen3();
  // With all bits set in both registers, and an xcr0 that allows AVX-512, only the leaf limits can
  // hold the flags back.
  v.leaf7Ebx = 0xFFFFFFFF;
  v.extended1Ecx = 0xFFFFFFFF;
  v.xcr0 = 0xE7;
  v.maxLeaf = 6;  // leaf 7 does not exist: its bits are not believed
  v.maxExtendedLeaf = 0x80000000;
  // A highest leaf of 6 still covers leaf 1, so clmul and sse2 survive. The highest extended leaf
  // 0x80000000 lies one below the leaf that reports XOP.
  HasherCpuFlags f = hasher_flagsFromCpuid(v);
  EXPECT_FALSE(f.bmi1 || f.avx2 || f.avx512f || f.avx512vlbw || f.xop);
  EXPECT_TRUE(f.clmul && f.sse2);

  v = zen3();
  v.leaf1Ecx &= ~(1u << 27);  // no OSXSAVE: XCR0 cannot be read, AVX is not usable
  f = hasher_flagsFromCpuid(v);
  // BMI1 is dropped together with AVX2: the decoder ties it to a usable YMM state, as the case
  // with xcr0 = 0x3 shows again.
  EXPECT_FALSE(f.bmi1 || f.avx2);

  v = zen3();
  v.xcr0 = 0x3;  // YMM state not enabled
  EXPECT_FALSE(hasher_flagsFromCpuid(v).bmi1);
}

TEST(HasherProbe, ModelLists) {
  struct ModelCase {
    uint32_t eax;
    bool favourSSE, slowLEA;
  };
  // The model is the extended model followed by the base model. 0x000106C0 has extended model 1
  // and base model 0xC, giving 0x1C; 0x00610F00 has 1 and 0, giving 0x10, with family digits 0x06
  // and 0xF giving 0x6F. Neighbouring entries show that the family alone does not decide: 0x6F is
  // on the SSE list with models 0 and 0x10 but not with model 2.
  const ModelCase cases[] = {
      {0x000106C0, true, false},   // family 6 model 0x1C
      {0x000506C0, false, false},  // family 6 model 0x5C: on neither list
      {0x000306C3, false, true},   // family 6 model 0x3C
      {0x000906E9, false, true},   // family 6 model 0x9E
      {0x00500F00, true, false},   // family 0x5F model 0
      {0x00500F30, false, false},  // family 0x5F model 3
      {0x00600F20, false, false},  // family 0x6F model 0x02
      {0x00610F00, true, false},   // family 0x6F model 0x10
      {0x00600F01, true, false},   // family 0x6F model 0, stepping 1
      {0x00A20F10, false, false},  // family 0xAF
  };
  for (const auto& c : cases) {
    HasherCpuidValues v = zen3();
    // Only the signature changes, so any difference between the cases comes from family and model,
    // not from feature bits.
    v.leaf1Eax = c.eax;
    const HasherCpuFlags f = hasher_flagsFromCpuid(v);
    EXPECT_EQ(f.favourSSE, c.favourSSE) << std::hex << c.eax;
    EXPECT_EQ(f.slowLEA, c.slowLEA) << std::hex << c.eax;
  }
}

TEST(HasherProbe, WithoutDetectionEverythingIsAssumed) {
  HasherCpuFlags f;
  // False skips the probe: the instruction sets are all reported present, while the three
  // preference flags stay off because no model is known.
  hasher_detectCpu(f, false);
  EXPECT_TRUE(f.sse2 && f.clmul && f.xop && f.bmi1 && f.avx2 && f.avx512f && f.avx512vlbw);
  EXPECT_FALSE(f.favourSSE || f.slowLEA || f.avoidAVX512);
  // The vectors are compared element by element, so these checks fix the order of the lists as
  // well as their content. Scalar comes first and the others follow it.
  EXPECT_EQ(hasherInput_availableMethods(false),
            (std::vector<HasherInputMethods>{INHASH_SCALAR, INHASH_AVX512, INHASH_BMI1, INHASH_SIMD_CRC, INHASH_CRC,
                                             INHASH_SIMD}));
  EXPECT_EQ(hasherMD5CRC_availableMethods(false),
            (std::vector<MD5CRCMethods>{MD5CRCMETH_SCALAR, MD5CRCMETH_AVX512, MD5CRCMETH_NOLEA, MD5CRCMETH_BMI1,
                                        MD5CRCMETH_PCLMUL}));
  EXPECT_EQ(hasherMD5Multi_availableMethods(false),
            (std::vector<MD5MultiLevels>{MD5MULT_SCALAR, MD5MULT_AVX512VL, MD5MULT_AVX512F, MD5MULT_XOP, MD5MULT_AVX2,
                                         MD5MULT_SSE}));
}

TEST_F(HasherState, SetupChoosesFromTheLiveProbeOnce) {
  EXPECT_EQ(HasherInput_Create, nullptr);
  EXPECT_EQ(MD5CRC_Calc, nullptr);
  EXPECT_EQ(MD5Single::_update, &MD5Single_update_Scalar);
  // The expected values below are worked out again from a fresh probe, so the test holds on any
  // processor.
  setup_hasher();
  HasherCpuFlags live;
  hasher_detectCpu(live, true);
  const HasherChoice choice = hasher_chooseMethods(live);
  EXPECT_EQ(HasherInput_Method, choice.input);
  EXPECT_EQ(MD5CRC_Method, choice.md5crc);
  EXPECT_EQ(HasherMD5Multi_level, choice.multiLevel);
  EXPECT_EQ(CRC32_Calc, live.clmul ? &CRC32_Calc_ClMul : &CRC32_Calc_Slice4);
  // The same number, 5, stands for PCLMUL in the table of MD5CRC method names.
  EXPECT_EQ(CRC32_Method, live.clmul ? 5 : 0);

  // A second call keeps the first choice even when the state was forced.
  ASSERT_TRUE(set_hasherInput(INHASH_SCALAR));
  // Forcing this method also moves CRC32_Calc to Slice4, which is why the CRC pointer is checked
  // after the second setup_hasher call.
  ASSERT_TRUE(set_hasherMD5CRC(MD5CRCMETH_SCALAR));
  setup_hasher();
  EXPECT_EQ(HasherInput_Method, INHASH_SCALAR);
  EXPECT_EQ(MD5CRC_Method, MD5CRCMETH_SCALAR);
  EXPECT_EQ(CRC32_Calc, &CRC32_Calc_Slice4);
}

// This machine (AMD family 19h: AVX2, BMI1, PCLMUL, no AVX-512).
TEST_F(HasherState, SetupPicksTheRulesChoiceOnThisMachine) {
  const CpuIdentification& id = cpu_identification();
  const HasherCpuFlags live = hasher_flagsFromCpuid(id);
  // The expectations below are fixed names and functions, so they hold only for this set of
  // features; other processors skip the test.
  if (cpu_decode_features(id).family != 0xAF || live.avx512f || !live.clmul || !live.bmi1 || !live.avx2)
    GTEST_SKIP() << "not an AMD family 19h processor without AVX-512";
  setup_hasher();
  EXPECT_STREQ(hasherInput_methodName(HasherInput_Method), "BMI1+PCLMUL");
  EXPECT_STREQ(md5crc_methodName(MD5CRC_Method), "PCLMUL");
  EXPECT_EQ(MD5Single::method, 0);
  // The BMI1 input method does not carry over to MD5Single, whose block functions come with the
  // MD5CRC method: the PCLMUL row keeps the scalar pair.
  EXPECT_EQ(MD5Single::_update, &MD5Single_update_Scalar);
  EXPECT_EQ(MD5CRC_Calc, &MD5CRC_Calc_ClMul);
  EXPECT_EQ(CRC32_Calc, &CRC32_Calc_ClMul);
  EXPECT_EQ(HasherMD5Multi_level, MD5MULT_AVX2);
}

TEST_F(HasherState, ForceSetsWholeRowsOrNothing) {
  // One call sets the MD5CRC function, both MD5Single block functions, their method number and the
  // CRC32 function. Setting just some of them would leave callers with a mixture of
  // implementations.
  ASSERT_TRUE(set_hasherMD5CRC(MD5CRCMETH_NOLEA));
  EXPECT_EQ(MD5CRC_Calc, &MD5CRC_Calc_NoLEA);
  EXPECT_EQ(MD5Single::_update, &MD5Single_update_NoLEA);
  EXPECT_EQ(MD5Single::_updateZero, &MD5Single_updateZero_NoLEA);
  EXPECT_EQ(MD5Single::method, 2);
  EXPECT_EQ(CRC32_Calc, &CRC32_Calc_ClMul);
  EXPECT_EQ(CRC32_Method, 5);
  // 4 has a display name, ARMCRC, yet cannot be chosen here; 6 and -1 lie outside the named
  // values. A refused call must leave the earlier NoLEA row whole.
  for (int bad : {4, 6, -1}) {
    EXPECT_FALSE(set_hasherMD5CRC(static_cast<MD5CRCMethods>(bad)));
    EXPECT_EQ(MD5CRC_Method, MD5CRCMETH_NOLEA);
    EXPECT_EQ(MD5CRC_Calc, &MD5CRC_Calc_NoLEA);
    EXPECT_EQ(MD5Single::_update, &MD5Single_update_NoLEA);
  }
  // Moving from NoLEA to PCLMUL shows that a row also writes its scalar entries instead of leaving
  // the previous block functions in place.
  ASSERT_TRUE(set_hasherMD5CRC(MD5CRCMETH_PCLMUL));
  EXPECT_EQ(MD5Single::_update, &MD5Single_update_Scalar);
  EXPECT_EQ(MD5Single::method, 0);

  EXPECT_FALSE(set_hasherInput(static_cast<HasherInputMethods>(6)));
  // Still null from SetUp: the MD5CRC calls above do not touch the input factory.
  EXPECT_EQ(HasherInput_Create, nullptr);
  ASSERT_TRUE(set_hasherInput(INHASH_SIMD));
  EXPECT_EQ(HasherInput_Create, &HasherInput_SSE::create);

  set_hasherMD5MultiLevel(MD5MULT_XOP);
  EXPECT_EQ(HasherMD5Multi_level, MD5MULT_XOP);
  // Unlike the two setters above, this one does not keep the old level for a value it cannot use
  // but falls back to scalar. That includes 6 and 7, which do have display names.
  for (int other : {0, 6, 7, 42, -3}) {
    set_hasherMD5MultiLevel(static_cast<MD5MultiLevels>(other));
    EXPECT_EQ(HasherMD5Multi_level, MD5MULT_SCALAR) << other;
  }
}

TEST(HasherNames, DisplayNamesAndUnknownValues) {
  // The position in each array is the enum value, so reordering an enum without its name table
  // fails here.
  const char* inputs[] = {"Scalar+Generic", "SSE2+Generic", "Scalar+PCLMUL", "SSE2+PCLMUL", "BMI1+PCLMUL", "AVX512"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(hasherInput_methodName(static_cast<HasherInputMethods>(i)), inputs[i]);
  const char* md5crc[] = {"Generic", "BMI1", "NoLEA", "AVX512", "ARMCRC", "PCLMUL"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(md5crc_methodName(static_cast<MD5CRCMethods>(i)), md5crc[i]);
  const char* multi[] = {"Scalar", "SSE2", "AVX2", "XOP", "AVX512F", "AVX512VL", "NEON", "SVE2"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(hasherMD5Multi_methodName(static_cast<MD5MultiLevels>(i)), multi[i]);
  for (int bad : {-1, 6, 1000}) {
    EXPECT_STREQ(hasherInput_methodName(static_cast<HasherInputMethods>(bad)), "Unknown");
    EXPECT_STREQ(md5crc_methodName(static_cast<MD5CRCMethods>(bad)), "Unknown");
  }
  // The multi-lane table has eight names, so 6 is valid there and 8 is the first unknown value.
  EXPECT_STREQ(hasherMD5Multi_methodName(static_cast<MD5MultiLevels>(8)), "Unknown");
  EXPECT_STREQ(hasherMD5Multi_methodName(static_cast<MD5MultiLevels>(-1)), "Unknown");
}

TEST_F(HasherState, FactoryReportsAllocationFailureInsteadOfReturningNull) {
  EXPECT_THROW(hasher_allocObject(SIZE_MAX / 2), std::bad_alloc);
  setup_hasher();
  IHasherInput* h = HasherInput_Create();
  ASSERT_NE(h, nullptr);
  // The object goes back through std::free, not delete, so the factories have to take their memory
  // from the malloc family.
  std::free(h);
}

}  // namespace
