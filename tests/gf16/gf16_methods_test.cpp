// The method catalogue: names, descriptions, the processor decoding and the
// automatic choice over processors this machine is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16mul.h"

namespace {

// A name's place in the array is its method number, so inserting a method in the middle of the
// enum breaks this test even when the text table is updated consistently.
TEST(MethodNames, AllThirtyInOrder) {
  const char* expected[] = {"Auto",
                            "Lookup",
                            "Lookup (SSE2)",
                            "3-part Lookup",
                            "Shuffle (NEON)",
                            "Shuffle-128 (SVE)",
                            "Shuffle-128 (SVE2)",
                            "Shuffle2x-128 (SVE2)",
                            "Shuffle-512 (SVE2)",
                            "Shuffle-128 (RVV)",
                            "Shuffle (SSSE3)",
                            "Shuffle (AVX)",
                            "Shuffle (AVX2)",
                            "Shuffle (AVX512)",
                            "Shuffle (VBMI)",
                            "Shuffle2x (AVX2)",
                            "Shuffle2x (AVX512)",
                            "Xor (SSE2)",
                            "Xor-Jit (SSE2)",
                            "Xor-Jit (AVX2)",
                            "Xor-Jit (AVX512)",
                            "Affine (GFNI)",
                            "Affine (GFNI+AVX2)",
                            "Affine (GFNI+AVX512)",
                            "Affine2x (GFNI)",
                            "Affine2x (GFNI+AVX2)",
                            "Affine2x (GFNI+AVX512)",
                            "CLMul (NEON)",
                            "CLMul (SHA3)",
                            "CLMul (SVE2)"};
  // The loop runs to the enum's count, not the array's length, so the array must grow together
  // with GF16_METHOD_COUNT or the loop reads past its end.
  for (int m = 0; m < GF16_METHOD_COUNT; ++m) EXPECT_STREQ(Galois16MethodsText[m], expected[m]) << m;
  // Two numeric anchors tie the enum itself to the positions: counting from 0, "Affine2x (GFNI)"
  // is entry 24 and "CLMul (SVE2)" is entry 29.
  EXPECT_EQ(GF16_AFFINE2X_GFNI, 24);
  EXPECT_EQ(GF16_CLMUL_SVE2, 29);
}

// method is the number asked for and id the number the description must report. They differ in the
// rows that ask for a number outside the catalogue.
struct InfoCase {
  int method;
  int id;
  size_t alignment, stride, chunk;
  unsigned inputs, prefetch, cksum;
};

// Descriptions can be read for methods this machine cannot run, such as the NEON row 4. The last
// two rows ask for 30, one past the end, and -1, and both must come back as method 1 with its full
// description.
TEST(MethodInfo, Rows) {
  const InfoCase cases[] = {
      {1, 1, 8, 8, 32768, 1, 0, 8},        {2, 2, 16, 16, 32768, 1, 0, 16},    {3, 3, 8, 8, 32768, 1, 0, 8},
      {4, 4, 32, 32, 16384, 1, 0, 16},     {5, 5, 16, 0, 16384, 3, 0, 16},     {10, 10, 16, 32, 16384, 1, 1, 16},
      {12, 12, 32, 64, 8192, 1, 1, 32},    {13, 13, 64, 128, 8192, 3, 1, 64},  {14, 14, 64, 128, 8192, 4, 1, 64},
      {16, 16, 64, 64, 8192, 6, 0, 64},    {17, 17, 16, 256, 32768, 1, 1, 16}, {19, 19, 32, 512, 131072, 1, 1, 32},
      {20, 20, 64, 1024, 49152, 6, 1, 64}, {23, 23, 64, 128, 4096, 6, 1, 64},  {26, 26, 64, 64, 4096, 12, 0, 64},
      {29, 29, 16, 0, 8192, 8, 0, 16},     {30, 1, 8, 8, 32768, 1, 0, 8},      {-1, 1, 8, 8, 32768, 1, 0, 8},
  };
  for (const InfoCase& c : cases) {
    const Galois16MulInfo info = Galois16Mul::info(static_cast<Galois16Methods>(c.method));
    SCOPED_TRACE(c.method);
    EXPECT_EQ(info.id, c.id);
    // The name is looked up by the expected id, so the out-of-range rows demand "Lookup" and not a
    // read outside the text table.
    EXPECT_STREQ(info.name, Galois16MethodsText[c.id]);
    EXPECT_EQ(info.alignment, c.alignment);
    EXPECT_EQ(info.stride, c.stride);
    EXPECT_EQ(info.idealChunkSize, c.chunk);
    EXPECT_EQ(info.idealInputMultiple, c.inputs);
    EXPECT_EQ(info.prefetchDownscale, c.prefetch);
    EXPECT_EQ(info.cksumSize, c.cksum);
  }
}

// Asking for the description of GF16_AUTO must resolve to a real method, the one default_method
// picks for a 1048576-byte hint outside inversion. Changing the arguments on one side without the
// other can break the match.
TEST(MethodInfo, AutoDescribesTheDefault) {
  const Galois16Methods chosen = Galois16Mul::default_method(1048576, 0, 0, false);
  EXPECT_NE(chosen, GF16_AUTO);
  const Galois16MulInfo info = Galois16Mul::info(GF16_AUTO);
  EXPECT_EQ(info.id, chosen);
  EXPECT_STREQ(info.name, Galois16MethodsText[chosen]);
}

// Processor identifications for the decoder.
CpuIdentification identification(unsigned family, unsigned model, bool avx2, bool gfni, bool avx512,
                                 const char* vendor = "GenuineIntel") {
  // Zeroing first leaves unset registers reading as "feature absent". Worked example for the
  // signature: family 0x8F and model 0x71 split into extended 8, base 0xF and extended 7, base 1,
  // giving leaf1Eax 0x00870F10. This numbering joins the two family digits, so what is usually
  // written as family 17h (0xF + 8) is 0x8F here.
  CpuIdentification id{};
  // Leaf 7 carries the AVX2, GFNI and AVX-512 bits, so the highest supported leaf has to be at
  // least 7 for them to count.
  id.maxLeaf = 0x10;
  std::snprintf(id.vendor, sizeof id.vendor, "%s", vendor);
  // Combined numbering: family = extended << 4 | base, model = extended << 4 | base.
  id.leaf1Eax = ((family >> 4) << 20) | ((family & 0xF) << 8) | ((model >> 4) << 16) | ((model & 0xF) << 4);
  // SSE2. It is set for each identification built here, as are the SSSE3, XSAVE, OSXSAVE and AVX
  // bits of the next line; callers clear bits afterwards when they need them absent.
  id.leaf1Edx = 1u << 26;
  id.leaf1Ecx = (1u << 9) | (1u << 26) | (1u << 27) | (1u << 28);
  // 0x07 says the system saves x87, SSE and AVX state. 0xE7 adds bits 5 to 7, the opmask and upper
  // register state that AVX-512 needs.
  id.xcr0 = avx512 ? 0xE7 : 0x07;
  // Bit 5 is AVX2. AVX-512 sets foundation, BW and VL together (bits 16, 30 and 31), because the
  // decoder reports them as the one capability avx512bwvl.
  id.leaf7Ebx = (avx2 ? 1u << 5 : 0) | (avx512 ? (1u << 16) | (1u << 30) | (1u << 31) : 0);
  // GFNI is bit 8 and VBMI bit 1. VBMI follows the avx512 argument, so an identification with
  // AVX-512 but no VBMI has to be made by editing the result.
  id.leaf7Ecx = (gfni ? 1u << 8 : 0) | (avx512 ? 1u << 1 : 0);
  return id;
}

// Family and model use the combined numbering of identification(); the other three fields are the
// tuning values the decoder must derive from them.
struct ModelCase {
  unsigned family, model;
  uint64_t threshold;
  bool avx2Favoured;
  int writeStrategy;
};

// Rows sharing a family but not a model show that the model matters: 0x6F/0x10 gives a threshold
// of 4096, while 0x6F/0x02 gives 32768 with the same preference for AVX2.
TEST(CpuDecode, ModelTables) {
  const ModelCase cases[] = {
      {6, 0x0F, 8192, false, 0},     {6, 0x1C, 2048, false, 1},     {6, 0x5C, 32768, false, 1},
      {6, 0x9E, 32768, false, 3},    {6, 0x8A, 32768, false, 1},    {6, 0x6A, 32768, false, 1},
      {6, 0x99, 32768, false, 0},    {0x5F, 0x01, 4096, false, 0},  {0x5F, 0x10, 32768, false, 0},
      {0x1F, 0x02, 32768, false, 1}, {0x6F, 0x10, 4096, true, 1},   {0x6F, 0x02, 32768, true, 1},
      {0x7F, 0x00, 32768, true, 0},  {0x8F, 0x71, 32768, true, 3},  {0xAF, 0x21, 32768, true, 3},
      {0x9F, 0x00, 32768, false, 3}, {0xBF, 0x00, 32768, false, 0}, {0xF, 0x02, 32768, false, 0},
  };
  for (const ModelCase& c : cases) {
    // Hexadecimal, so a failure message can be matched directly with the table rows.
    SCOPED_TRACE(testing::Message() << std::hex << c.family << "/" << c.model);
    // AVX2 is on, and GFNI and AVX-512 are off, for all rows, so differences in the results come
    // from family and model alone. The vendor stays at its default even for the AMD family
    // numbers.
    const CpuCapabilities caps = gf16_decode_cpu(identification(c.family, c.model, true, false, false), false, true);
    EXPECT_EQ(caps.xorJitThreshold, c.threshold);
    EXPECT_EQ(caps.xorJitAvx2Favoured, c.avx2Favoured);
    EXPECT_EQ(caps.codeWriteStrategy, c.writeStrategy);
  }
}

// One identification is degraded step by step and decoded again after each edit. The edits
// accumulate, so the order of the steps matters.
TEST(CpuDecode, FeatureBitsAndOperatingSystemState) {
  CpuIdentification id = identification(6, 0x8F, true, true, true);
  CpuCapabilities caps = gf16_decode_cpu(id, false, true);
  EXPECT_TRUE(caps.sse2 && caps.ssse3 && caps.avx && caps.avx2 && caps.avx512bwvl && caps.avx512vbmi && caps.gfni);
  // Without the opmask and upper register state saved, no AVX-512.
  id.xcr0 = 0x07;
  caps = gf16_decode_cpu(id, false, true);
  EXPECT_TRUE(caps.avx2);
  // The leaf 7 bits for AVX-512 are still set at this point; only the saved state changed. Both
  // flags must therefore depend on xcr0 as well as on the feature bits.
  EXPECT_FALSE(caps.avx512bwvl || caps.avx512vbmi);
  // Without OSXSAVE nothing of AVX, but GFNI still counts.
  id.leaf1Ecx &= ~(1u << 27);
  // The AVX bit in leaf 1 and the AVX2 bit in leaf 7 remain set, so the two flags can become false
  // only through the missing OSXSAVE bit.
  caps = gf16_decode_cpu(id, false, true);
  EXPECT_FALSE(caps.avx || caps.avx2);
  EXPECT_TRUE(caps.gfni);
}

TEST(CpuDecode, EmulatedVendorsAndTranslation) {
  // A vendor string fills exactly twelve characters, so the trailing space in "Virtual CPU "
  // belongs to the match and must not be trimmed.
  for (const char* vendor : {"VirtualApple", "Virtual CPU ", "MicrosoftXTA"})
    EXPECT_TRUE(gf16_decode_cpu(identification(6, 0x9E, true, false, false, vendor), false, true).emulated) << vendor;
  // The control case: the same family and model under the default vendor is not emulated, so the
  // vendor string made the difference above.
  EXPECT_FALSE(gf16_decode_cpu(identification(6, 0x9E, true, false, false), false, true).emulated);
  // The second argument reports translation independently of the identification, and it suffices
  // on its own with an ordinary vendor.
  EXPECT_TRUE(gf16_decode_cpu(identification(6, 0x9E, true, false, false), true, true).emulated);
}

// With false the probe ignores the machine and returns a fixed set of capabilities. Tests further
// down use it as a machine-independent input, so a changed value here also shifts their expected
// methods.
TEST(CpuProbe, UncheckedReportsEverything) {
  const CpuCapabilities caps = gf16_probe_cpu(false);
  EXPECT_TRUE(caps.sse2 && caps.ssse3 && caps.avx && caps.avx2 && caps.avx512bwvl && caps.avx512vbmi && caps.gfni);
  // The chooser takes a generated-code method only for hints above the threshold, so 0 lets any
  // nonzero hint pass.
  EXPECT_EQ(caps.xorJitThreshold, 0u);
  // Because of this value, a chooser given these capabilities does not prefer "Xor-Jit (AVX2)"
  // over the AVX2 shuffle, even though executable memory is reported.
  EXPECT_FALSE(caps.xorJitAvx2Favoured);
  EXPECT_TRUE(caps.rwxMemory);
  EXPECT_FALSE(caps.emulated);
  EXPECT_EQ(caps.codeWriteStrategy, 0);
}

// The compiler's own feature test serves as an independent second opinion. The last two checks
// also make demands on the host: the test fails under translation or where writable, executable
// memory is refused.
TEST(CpuProbe, LiveProbeSeesThisMachinesFeatures) {
  const CpuCapabilities caps = gf16_probe_cpu(true);
  EXPECT_TRUE(caps.sse2);
  EXPECT_TRUE(caps.ssse3);  // the build baseline
  // The builtin returns an int that may be any nonzero value, hence the comparison with 0 before
  // matching it against a bool.
  EXPECT_EQ(caps.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(caps.gfni, __builtin_cpu_supports("gfni") != 0);
  // One flag stands for three features; a processor with the foundation but without BW or VL must
  // report false.
  EXPECT_EQ(caps.avx512bwvl, __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                                 __builtin_cpu_supports("avx512f"));
  EXPECT_FALSE(caps.emulated);
  EXPECT_TRUE(caps.rwxMemory);
}

Gf16MethodSet allFamilies() {
  // Sets each bit, including those of the ARM and RISC-V methods. The x86 chooser and listing must
  // cope with those bits being set.
  return Gf16MethodSet().set();
}

// A processor for the decision table: features as named.
CpuCapabilities processor(const std::string& features, bool rwx = true, bool emulated = false,
                          bool avx2Favoured = false, uint64_t threshold = 32768) {
  CpuCapabilities c{};
  // Padding both sides with spaces makes this a whole-word search: "avx" is not found inside
  // "avx2" or "avx512", and an empty feature string matches nothing.
  auto has = [&](const char* f) {
    return (" " + features + " ").find(std::string(" ") + f + " ") != std::string::npos;
  };
  c.sse2 = has("sse2");
  c.ssse3 = has("ssse3");
  c.avx = has("avx");
  c.avx2 = has("avx2");
  // The word "avx512" stands for the combined flag avx512bwvl; "vbmi" has to be named separately.
  c.avx512bwvl = has("avx512");
  c.avx512vbmi = has("vbmi");
  c.gfni = has("gfni");
  c.rwxMemory = rwx;
  c.emulated = emulated;
  c.xorJitAvx2Favoured = avx2Favoured;
  c.xorJitThreshold = threshold;
  return c;
}

// Each row is asked twice, once per purpose, since generated code may win for the data path while
// inversion stays with an ordinary method.
struct DefaultCase {
  const char* what;
  CpuCapabilities caps;
  uint64_t hint;
  int dataPath;   // forInversion false
  int inversion;  // forInversion true
};

TEST(DefaultMethod, DecisionTable) {
  // Each string extends the one before it, as real processors do; rows add GFNI separately because
  // it can occur at any level.
  const std::string sse2 = "sse2", ssse3 = "sse2 ssse3", avx = "sse2 ssse3 avx", avx2 = "sse2 ssse3 avx avx2",
                    avx512 = avx2 + " avx512", vbmi = avx512 + " vbmi";
  // The threshold is exclusive: with SSSE3 and the default 32768, a hint of 32768 gives method 10
  // and 32769 gives 18. Losing executable memory or running emulated also rules out generated
  // code, which turns 18 into 11 with AVX and into 17 with SSE2 only.
  const DefaultCase cases[] = {
      {"GFNI with AVX-512", processor(avx512 + " gfni"), 1048576, 23, 23},
      {"GFNI with AVX2", processor(avx2 + " gfni"), 1048576, 22, 22},
      {"VBMI", processor(vbmi), 1048576, 14, 14},
      {"AVX-512", processor(avx512), 1048576, 13, 13},
      {"AMD 17h AVX2", processor(avx2, true, false, true), 1048576, 19, 12},
      {"AMD 17h under translation", processor(avx2, true, true, true), 1048576, 12, 12},
      {"AMD 17h without executable memory", processor(avx2, false, false, true), 1048576, 12, 12},
      {"Intel AVX2", processor(avx2), 1048576, 12, 12},
      {"GFNI with SSSE3 only", processor(ssse3 + " gfni"), 1048576, 24, 24},
      {"GFNI with AVX but not AVX2", processor(avx + " gfni"), 1048576, 24, 24},
      {"AVX", processor(avx), 1048576, 18, 11},
      {"AVX without executable memory", processor(avx, false), 1048576, 11, 11},
      {"AVX, emulated", processor(avx, true, true), 1048576, 11, 11},
      {"SSSE3", processor(ssse3), 1048576, 18, 10},
      {"SSSE3, small regions", processor(ssse3), 32768, 10, 10},
      {"SSSE3, hint just above threshold", processor(ssse3), 32769, 18, 10},
      {"SSE2 only", processor(sse2), 1048576, 18, 17},
      {"SSE2 only without executable memory", processor(sse2, false), 1048576, 17, 17},
      {"SSE2 only, emulated", processor(sse2, true, true), 1048576, 17, 17},
      {"SSE2 only, hint at a lowered threshold", processor(sse2, true, false, false, 2048), 2048, 17, 17},
      {"SSE2 only, above a lowered threshold", processor(sse2, true, false, false, 2048), 4096, 18, 17},
      {"nothing", processor(""), 1048576, 1, 1},
  };
  // With all families allowed, the answers depend on the processor, the hint and the purpose
  // alone.
  const Gf16MethodSet families = allFamilies();
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gf16_choose_default_method(c.caps, families, c.hint, false), c.dataPath);
    EXPECT_EQ(gf16_choose_default_method(c.caps, families, c.hint, true), c.inversion);
  }
}

// Families are removed from the best downwards, and the choice must move to the next usable one
// each time.
TEST(DefaultMethod, FamiliesNotBuiltInAreSkipped) {
  const CpuCapabilities everything = gf16_probe_cpu(false);
  Gf16MethodSet f = allFamilies();
  // "Affine2x (GFNI)" stays in the set, yet VBMI is expected next: that method is the choice for
  // GFNI processors below AVX2, not a fallback for wider ones.
  f.reset(GF16_AFFINE_AVX512).reset(GF16_AFFINE_AVX2);
  EXPECT_EQ(gf16_choose_default_method(everything, f, 1048576, false), GF16_SHUFFLE_VBMI);
  f.reset(GF16_SHUFFLE_VBMI).reset(GF16_SHUFFLE_AVX512);
  EXPECT_EQ(gf16_choose_default_method(everything, f, 1048576, false), GF16_SHUFFLE_AVX2);
  // Even an empty set must yield a runnable method, so "Lookup" is returned without consulting its
  // bit.
  EXPECT_EQ(gf16_choose_default_method(everything, Gf16MethodSet{}, 1048576, false), GF16_LOOKUP);
}

TEST(DefaultMethod, LiveChoiceWithTheFamiliesBuiltIn) {
  // Built in: the portable methods, the shuffle methods wherever they run,
  // the xor methods: "Xor-Jit (AVX2)" for the data path of the processors
  // that favour it, "Xor-Jit (SSE2)" below AVX2 where code can be generated,
  // and "Xor (SSE2)" without SSSE3. The GFNI processors' choice is checked by
  // the decision table.
  const CpuCapabilities caps = gf16_probe_cpu(true);
  if (caps.gfni) GTEST_SKIP() << "the affine methods' choice is checked by the decision table";
  // The same three conditions decide the SSE2 rows of the decision table; the hint used below,
  // 1048576, lies above the thresholds listed in the model table.
  const bool sse2Jit = caps.sse2 && caps.rwxMemory && !caps.emulated;
  // Despite its name this can be an xor or lookup method: it is the best choice without AVX2 and
  // without generated code, which is also what inversion uses.
  const Galois16Methods shuffle128 = caps.avx     ? GF16_SHUFFLE_AVX
                                     : caps.ssse3 ? GF16_SHUFFLE_SSSE3
                                     : caps.sse2  ? GF16_XOR_SSE2
                                                  : GF16_LOOKUP;
  const Galois16Methods shuffle = caps.avx2 ? GF16_SHUFFLE_AVX2 : (sse2Jit ? GF16_XOR_JIT_SSE2 : shuffle128);
  const bool jit = caps.avx2 && caps.xorJitAvx2Favoured && caps.rwxMemory && !caps.emulated;
  EXPECT_EQ(Galois16Mul::default_method(1048576, 0, 0, false), jit ? GF16_XOR_JIT_AVX2 : shuffle);
  EXPECT_EQ(Galois16Mul::default_method(4096, 10, 10, true), caps.avx2 ? GF16_SHUFFLE_AVX2 : shuffle128);
}

// The vectors are compared element by element, so the order is part of the contract. It is not
// numeric: "Lookup (SSE2)", method 2, comes directly after "Xor (SSE2)", method 17.
TEST(AvailableMethods, ListingOrderWithEveryFamily) {
  const std::vector<Galois16Methods> expected = {
      GF16_LOOKUP,         GF16_LOOKUP3,        GF16_SHUFFLE_SSSE3,    GF16_SHUFFLE_AVX,   GF16_SHUFFLE_AVX2,
      GF16_SHUFFLE2X_AVX2, GF16_SHUFFLE_AVX512, GF16_SHUFFLE2X_AVX512, GF16_SHUFFLE_VBMI,  GF16_AFFINE_GFNI,
      GF16_AFFINE2X_GFNI,  GF16_AFFINE_AVX2,    GF16_AFFINE2X_AVX2,    GF16_AFFINE_AVX512, GF16_AFFINE2X_AVX512,
      GF16_XOR_SSE2,       GF16_LOOKUP_SSE2,    GF16_XOR_JIT_SSE2,     GF16_XOR_JIT_AVX2,  GF16_XOR_JIT_AVX512};
  // The unchecked probe keeps the result independent of the machine. All family bits are set, yet
  // no ARM or RISC-V method may appear.
  EXPECT_EQ(gf16_list_available_methods(gf16_probe_cpu(false), allFamilies()), expected);
}

// Features without AVX or executable memory: the wider shuffle and affine methods drop out for
// lack of AVX, and the Xor-Jit methods because code cannot be generated.
TEST(AvailableMethods, FeaturesGateGroups) {
  const std::vector<Galois16Methods> expected = {GF16_LOOKUP,      GF16_LOOKUP3,       GF16_SHUFFLE_SSSE3,
                                                 GF16_AFFINE_GFNI, GF16_AFFINE2X_GFNI, GF16_XOR_SSE2,
                                                 GF16_LOOKUP_SSE2};
  EXPECT_EQ(gf16_list_available_methods(processor("sse2 ssse3 gfni", false), allFamilies()), expected);
  // Built in: the lookup methods, the shuffle methods, both Shuffle2x methods,
  // the affine methods and the xor methods: every x86 method; "Lookup (SSE2)"
  // is offered only beside "Xor (SSE2)".
  EXPECT_EQ(
      Galois16Mul::availableMethods(false),
      (std::vector<Galois16Methods>{
          GF16_LOOKUP,         GF16_LOOKUP3,        GF16_SHUFFLE_SSSE3,    GF16_SHUFFLE_AVX,   GF16_SHUFFLE_AVX2,
          GF16_SHUFFLE2X_AVX2, GF16_SHUFFLE_AVX512, GF16_SHUFFLE2X_AVX512, GF16_SHUFFLE_VBMI,  GF16_AFFINE_GFNI,
          GF16_AFFINE2X_GFNI,  GF16_AFFINE_AVX2,    GF16_AFFINE2X_AVX2,    GF16_AFFINE_AVX512, GF16_AFFINE2X_AVX512,
          GF16_XOR_SSE2,       GF16_LOOKUP_SSE2,    GF16_XOR_JIT_SSE2,     GF16_XOR_JIT_AVX2,  GF16_XOR_JIT_AVX512}));
}

}  // namespace
