// Multiplier set-up: the fallback chain, per-thread scratch, the guarded
// operations' fallbacks and their fatal assertions. A catalogue of fake
// methods stands in for kernel families that fail or record their calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gf16/gf16_method_registry.h"
#include "gf16/gf16mul.h"
#include "gf16_test_support.h"

namespace {

using gf16test::AlignedBuffer;

// Builds Galois16Mul objects, mostly from a catalogue of fake methods, and looks at which method
// ends up set and which calls reach its kernels. The fake kernels do no arithmetic: they append
// their arguments to the global calls, where tests read order, sources, prefetch addresses and
// scratch. Two global switches make building the table or allocating per-thread scratch fail, and
// the Setup fixture resets this state before each test. Some tests use the built-in catalogue
// instead, for defaults, set-up decisions and asserted preconditions.
struct Call {
  char kind;  // 'a' mul_add, 'p' mul_add_pf, 'm' mul
  const void* src;
  const void* prefetch;
  const void* scratch;
};
std::vector<Call> calls;
bool buildSucceeds = true;
bool mutAllocSucceeds = true;
int mutFrees = 0;

// The destination is left alone, so whatever a test finds there was written by the multiplier
// itself.
void fakeMul(const void* scratch, void*, const void* src, size_t, uint16_t, void*) {
  calls.push_back({'m', src, nullptr, scratch});
}
void fakeMulAdd(const void* scratch, void*, const void* src, size_t, uint16_t, void*) {
  calls.push_back({'a', src, nullptr, scratch});
}
void fakeMulAddPf(const void* scratch, void*, const void* src, size_t, uint16_t, void*, const void* prefetch) {
  calls.push_back({'p', src, prefetch, scratch});
}

// On failure *scratch is not touched. On success it is a fresh block whose address tests compare
// with what the kernels receive.
bool fakeBuild(void** scratch, int32_t) {
  if (!buildSucceeds) return false;
  *scratch = std::malloc(16);
  return true;
}
// Sets only the single-region kernels, which makes the multi-region operations fall back to one
// call per region.
void wireFake(Galois16MulKernels& k) {
  k._mul = fakeMul;
  k._mul_add = fakeMulAdd;
  k._mul_add_pf = fakeMulAddPf;
}
void wireFakeNoPrefetch(Galois16MulKernels& k) {
  k._mul = fakeMul;
  k._mul_add = fakeMulAdd;
}
void* fakeMutAlloc() {
  return mutAllocSucceeds ? std::malloc(8) : nullptr;
}
void fakeMutFree(void* p) {
  ++mutFrees;
  std::free(p);
}

// Stand-ins: "Shuffle (SSSE3)" (the automatic choice of this catalogue),
// "Shuffle (AVX2)" (prefetchDownscale 1, for the prefetch order), and a
// code-generating "Xor-Jit (SSE2)" whose per-thread scratch may fail.
const Galois16MethodSetup kFakeSetups[] = {
    {GF16_SHUFFLE_SSSE3, fakeBuild, wireFake, nullptr, nullptr},
    {GF16_SHUFFLE_AVX2, nullptr, wireFake, nullptr, nullptr},
    {GF16_SHUFFLE_AVX, nullptr, wireFakeNoPrefetch, nullptr, nullptr},
    {GF16_XOR_JIT_SSE2, nullptr, wireFake, fakeMutAlloc, fakeMutFree},
};
// The count is written by hand and must match the number of rows above.
const Galois16MethodFamily kFakeFamily = {kFakeSetups, 4};
// The real lookup family is included because it is the last resort when the fakes fail.
const Galois16MethodFamily* const kFamilies[] = {&gf16_lookup_family, &kFakeFamily};

// An SSSE3 processor without executable memory: of the fake methods the
// automatic choice can only take "Shuffle (SSSE3)" (10).
CpuCapabilities ssse3Processor() {
  CpuCapabilities caps{};
  caps.sse2 = caps.ssse3 = true;
  caps.xorJitThreshold = 32768;
  return caps;
}

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are globals and would otherwise carry over from one test to the next.
    calls.clear();
    buildSucceeds = mutAllocSucceeds = true;
    mutFrees = 0;
  }
  const Galois16MethodCatalogue catalogue{kFamilies, 2};
  const CpuCapabilities processor = ssse3Processor();
};

TEST_F(Setup, RequestedMethodWithItsTable) {
  Galois16Mul gf(GF16_SHUFFLE_SSSE3, catalogue, processor);
  EXPECT_EQ(gf.info().id, GF16_SHUFFLE_SSSE3);
  EXPECT_STREQ(gf.info().name, "Shuffle (SSSE3)");
  EXPECT_EQ(gf.info().stride, 32u);
  ASSERT_NE(gf.getScratch(), nullptr);
  AlignedBuffer buf(64);
  // The coefficient must not be 0, which is handled without a kernel and would leave calls empty.
  gf.mul_add(buf.get(), buf.get(), 32, 5, nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].scratch, gf.getScratch());  // kernels receive the table
}

TEST_F(Setup, FailedTableFallsBackToAutoThenLookup) {
  buildSucceeds = false;
  Galois16Mul gf(GF16_SHUFFLE_SSSE3, catalogue, processor);
  // The request fails, then the automatic choice, whose only fake candidate here is the same
  // method, fails for the same reason. Lookup remains, and it has no table.
  EXPECT_EQ(gf.info().id, GF16_LOOKUP);
  EXPECT_EQ(gf.getScratch(), nullptr);
  Galois16Mul automatic(GF16_AUTO, catalogue, processor);
  EXPECT_EQ(automatic.info().id, GF16_LOOKUP);
}

TEST_F(Setup, MethodNotBuiltInFallsBackToAuto) {
  // The catalogue has no row for this method, so the request ends where GF16_AUTO does.
  Galois16Mul neon(GF16_SHUFFLE_NEON, catalogue, processor);
  EXPECT_EQ(neon.info().id, GF16_SHUFFLE_SSSE3);
  Galois16Mul automatic(GF16_AUTO, catalogue, processor);
  EXPECT_EQ(automatic.info().id, GF16_SHUFFLE_SSSE3);
}

TEST_F(Setup, ValuesOutsideTheNumberingAreLookup) {
  // Such values go straight to Lookup, unlike a known method that cannot be set up, which leads to
  // the automatic choice.
  for (int value : {30, -1, 1000}) {
    Galois16Mul gf(static_cast<Galois16Methods>(value), catalogue, processor);
    EXPECT_EQ(gf.info().id, GF16_LOOKUP) << value;
    EXPECT_EQ(gf.info().idealChunkSize, 32768u);
  }
}

// The automatic choice on an AVX2 processor when "Shuffle (AVX2)" is missing
// from the family or cannot build its table: the next row of the decision
// table that sets up ("Shuffle (AVX)"), not "Lookup".
TEST_F(Setup, AutomaticChoiceTakesTheNextRowOfTheDecisionTable) {
  const Galois16MethodSetup withoutAvx2[] = {
      {GF16_SHUFFLE_AVX, nullptr, wireFake, nullptr, nullptr},
      {GF16_SHUFFLE_SSSE3, nullptr, wireFake, nullptr, nullptr},
  };
  const Galois16MethodSetup avx2Fails[] = {
      {GF16_SHUFFLE_AVX2, fakeBuild, wireFake, nullptr, nullptr},
      {GF16_SHUFFLE_AVX, nullptr, wireFake, nullptr, nullptr},
      {GF16_SHUFFLE_SSSE3, nullptr, wireFake, nullptr, nullptr},
  };
  struct Case {
    const char* what;
    Galois16MethodFamily family;
    bool avx2Registered;
  } cases[] = {
      {"no setup for Shuffle (AVX2)", {withoutAvx2, 2}, false},
      {"Shuffle (AVX2) cannot build its table", {avx2Fails, 3}, true},
  };
  CpuCapabilities avx2 = processor;
  avx2.avx = avx2.avx2 = true;
  // Only rows with fakeBuild are affected; Shuffle (AVX) has no build step here and so sets up in
  // both cases.
  buildSucceeds = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Galois16MethodFamily* const families[] = {&gf16_lookup_family, &c.family};
    const Galois16MethodCatalogue withFamily{families, 2};
    const Gf16MethodSet registered = withFamily.registered();
    EXPECT_EQ(registered.test(GF16_SHUFFLE_AVX2), c.avx2Registered);
    const std::vector<Galois16Methods> listed = gf16_list_available_methods(avx2, registered);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), GF16_SHUFFLE_AVX2), c.avx2Registered ? 1 : 0);
    // This choice goes by registration, not by whether the table can be built. A registered method
    // that will fail is still returned here, and the constructor below has to move on to the next
    // row itself.
    EXPECT_EQ(gf16_choose_default_method(avx2, registered, 1048576, false),
              c.avx2Registered ? GF16_SHUFFLE_AVX2 : GF16_SHUFFLE_AVX);
    Galois16Mul automatic(GF16_AUTO, withFamily, avx2);
    EXPECT_EQ(automatic.info().id, GF16_SHUFFLE_AVX);
    // Asking by name ends in the same place: Shuffle (AVX), although Shuffle (SSSE3) would set up
    // as well.
    Galois16Mul asked(GF16_SHUFFLE_AVX2, withFamily, avx2);
    EXPECT_EQ(asked.info().id, GF16_SHUFFLE_AVX);
  }
}

TEST_F(Setup, PerThreadScratchOfCodeGeneratingMethods) {
  Galois16Mul gf(GF16_XOR_JIT_SSE2, catalogue, processor);
  EXPECT_EQ(gf.info().id, GF16_XOR_JIT_SSE2);
  EXPECT_TRUE(gf.mutScratch_needed());
  void* mut = gf.mutScratch_alloc();
  EXPECT_NE(mut, nullptr);
  const int freesAtSetup = mutFrees;  // set-up tried one and released it
  EXPECT_EQ(freesAtSetup, 1);
  gf.mutScratch_free(mut);
  gf.mutScratch_free(nullptr);
  // One release came from set-up and one is for mut. The null pointer was not handed on to
  // fakeMutFree, or the count would be 3.
  EXPECT_EQ(mutFrees, 2);
}

TEST_F(Setup, MethodWhosePerThreadScratchFailsIsNotChosen) {
  mutAllocSucceeds = false;
  Galois16Mul gf(GF16_XOR_JIT_SSE2, catalogue, processor);
  // Set-up tries the per-thread allocation, so its failure shows at construction, where another
  // method can still be chosen, and not at the first mutScratch_alloc().
  EXPECT_EQ(gf.info().id, GF16_SHUFFLE_SSSE3);
  EXPECT_FALSE(gf.mutScratch_needed());
  EXPECT_EQ(gf.mutScratch_alloc(), nullptr);
}

TEST_F(Setup, OtherMethodsNeedNoPerThreadScratch) {
  Galois16Mul gf(GF16_LOOKUP);
  EXPECT_FALSE(gf.mutScratch_needed());
  EXPECT_EQ(gf.mutScratch_alloc(), nullptr);
  gf.mutScratch_free(nullptr);
}

TEST_F(Setup, BuiltInDefaultsAndMove) {
  Galois16Mul automatic(GF16_AUTO);
  EXPECT_EQ(automatic.info().id, Galois16Mul::default_method(1048576, 0, 0, false));
  Galois16Mul gf(GF16_LOOKUP);
  EXPECT_EQ(gf.prepare, &Galois16Mul::_prepare_none);
  EXPECT_EQ(gf.finish, &Galois16Mul::_finish_none);
  EXPECT_EQ(gf.replace_word, &Galois16Mul::_replace_word);
  EXPECT_NE(gf.prepare_packed_cksum, nullptr);
  EXPECT_NE(gf.finish_packed_cksum, nullptr);
  EXPECT_NE(gf.add_multi_packpf, nullptr);
  Galois16Mul target(GF16_LOOKUP);
  Galois16Mul source(GF16_SHUFFLE_SSSE3, catalogue, processor);
  const void* table = source.getScratch();
  target.move(source);
  EXPECT_EQ(target.info().id, GF16_SHUFFLE_SSSE3);
  EXPECT_EQ(target.getScratch(), table);
  // The table has passed to target; source gives up its pointer, so that the two do not both hold
  // it.
  EXPECT_EQ(source.getScratch(), nullptr);
}

TEST_F(Setup, MulByZeroAndOneNeedNoKernel) {
  // The fake AVX2 row sets up on request although the description has only SSE2 and SSSE3; the
  // automatic choice would not take it.
  Galois16Mul gf(GF16_SHUFFLE_AVX2, catalogue, processor);
  AlignedBuffer src(64), dst(64);
  for (int i = 0; i < 64; ++i) src.get()[i] = static_cast<uint8_t>(i + 1);
  std::memset(dst.get(), 0xAA, 64);
  gf.mul(dst.get(), src.get(), 64, 1, nullptr);  // distinct buffers: the destination becomes the source
  EXPECT_EQ(std::memcmp(dst.get(), src.get(), 64), 0);
  gf.mul(src.get(), src.get(), 64, 1, nullptr);  // in place: nothing to do
  gf.mul(dst.get(), src.get(), 64, 0, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(dst.get()[i], 0);
  // Adding a zero multiple changes nothing, so these two calls need no kernel either. The
  // coefficient 2 further down is the first to reach one, which makes the count 1.
  gf.mul_add(dst.get(), src.get(), 64, 0, nullptr);
  gf.mul_add_pf(dst.get(), src.get(), 64, 0, nullptr, src.get());
  EXPECT_TRUE(calls.empty());
  gf.mul(dst.get(), src.get(), 64, 2, nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, 'm');
}

TEST_F(Setup, PackedPrefetchOrderWithoutAMultiRegionKernel) {
  Galois16Mul gf(GF16_SHUFFLE_AVX2, catalogue, processor);  // prefetchDownscale 1
  const size_t len = 128;
  AlignedBuffer src(len * 5), dst(len), in(1024), out(1024);
  const uint16_t coefs[5] = {3, 3, 3, 3, 3};
  gf.mul_add_multi_packpf(5, 5, dst.get(), src.get(), len, coefs, nullptr, in.get(), out.get());
  ASSERT_EQ(calls.size(), 5u);
  // Each call prefetches half a region, 128 / 2 = 64 bytes. The 128-byte output therefore takes
  // the first two calls, at offsets 0 and 64, and the other three go to the input at 0, 64 and
  // 128.
  const uint8_t* expectedPrefetch[5] = {out.get(), out.get() + 64, in.get(), in.get() + 64, in.get() + 128};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(calls[i].kind, 'p') << i;
    EXPECT_EQ(calls[i].src, src.get() + i * len) << i;
    EXPECT_EQ(calls[i].prefetch, expectedPrefetch[i]) << i;
  }
  // Without an input prefetch the regions after the output's share run plain.
  calls.clear();
  gf.mul_add_multi_packpf(5, 5, dst.get(), src.get(), len, coefs, nullptr, nullptr, out.get());
  const char kinds[] = "ppaaa";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[i].kind, kinds[i]) << i;
}

TEST_F(Setup, StrideAndArrayFallbacks) {
  Galois16Mul gf(GF16_SHUFFLE_AVX2, catalogue, processor);
  const size_t len = 64, stride = 256;
  AlignedBuffer src(stride * 4), dst(len + 64), pf(1024);
  const uint16_t coefs[4] = {2, 2, 2, 2};
  gf.mul_add_multi_stridepf(4, stride, dst.get(), src.get(), len, coefs, nullptr, pf.get());
  // Two calls of 64 / 2 = 32 bytes cover the 64 bytes to prefetch, so regions 2 and 3 use the
  // plain kernel.
  const char kinds[] = "ppaa";
  ASSERT_EQ(calls.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].kind, kinds[i]);
    EXPECT_EQ(calls[i].src, src.get() + i * stride);
  }
  EXPECT_EQ(calls[1].prefetch, pf.get() + len / 2);
  calls.clear();
  const void* regions[2] = {src.get(), src.get() + stride};
  // The second argument is an offset added to each region pointer: the second source read is 256 +
  // 32 = 288 bytes into src.
  gf.mul_add_multi(2, 32, dst.get(), regions, len, coefs, nullptr);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].src, src.get() + stride + 32);
}

TEST_F(Setup, PrefetchDroppedWithoutAPrefetchKernel) {
  Galois16Mul gf(GF16_SHUFFLE_AVX, catalogue, processor);
  AlignedBuffer src(32 * 3), dst(32), in(64), out(64);
  const uint16_t coefs[3] = {7, 7, 7};
  gf.mul_add_pf(dst.get(), src.get(), 32, 7, nullptr, out.get());
  gf.mul_add_multi_packpf(3, 3, dst.get(), src.get(), 32, coefs, nullptr, in.get(), out.get());
  // One call comes from mul_add_pf and three from the packed form: the prefetch addresses are
  // dropped, not the work.
  ASSERT_EQ(calls.size(), 4u);
  for (const Call& c : calls) EXPECT_EQ(c.kind, 'a');
}

// The built-in rows decide by the processor description they are handed,
// not by the processor running the set-up (no kernel runs here). In the
// emulated build every member written with intrinsics runs on SIMDe, so only
// the code-generating methods keep their condition there.
TEST(SetupForAProcessor, TheDescriptionDecidesWhichMethodsSetUp) {
  const CpuCapabilities everything = gf16_probe_cpu(false);
  CpuCapabilities noCodePages = everything, emulated = everything, ssse3Only{};
  // This copy and the next differ from everything in one member each, so that member alone decides
  // their rows.
  noCodePages.rwxMemory = false;
  emulated.emulated = true;
  ssse3Only.sse2 = ssse3Only.ssse3 = true;
  ssse3Only.xorJitThreshold = 32768;
  struct Case {
    const char* what;
    CpuCapabilities processor;
    Galois16Methods asked;
    bool setUp;  // else the automatic choice for the description
  } cases[] = {
      {"every feature", everything, GF16_SHUFFLE_AVX512, true},
      {"every feature", everything, GF16_AFFINE2X_AVX512, true},
      {"no executable pages", noCodePages, GF16_XOR_JIT_AVX2, false},
      {"an emulated processor", emulated, GF16_XOR_JIT_SSE2, false},
#ifdef PAR2_EMULATED_BUILD
      {"SSSE3 only, members on SIMDe", ssse3Only, GF16_SHUFFLE_AVX2, true},
#else
      {"SSSE3 only", ssse3Only, GF16_SHUFFLE_AVX2, false},
#endif
  };
  const Galois16MethodCatalogue& builtIn = gf16_builtin_catalogue();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + Galois16MethodsText[c.asked]);
    Galois16Mul gf(c.asked, builtIn, c.processor);
    // The expected fallback is computed from the same description and catalogue, so it follows
    // whatever methods this build contains.
    EXPECT_EQ(gf.info().id,
              c.setUp ? c.asked : gf16_choose_default_method(c.processor, builtIn.registered(), 1048576, false));
  }
}

using SetupDeathTest = Setup;

// The DeathTest ending makes GoogleTest run this suite before ordinary ones, ahead of tests that
// might start threads.
TEST_F(SetupDeathTest, GuardedOperationsAssertTheirPreconditions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Galois16Mul gf(GF16_LOOKUP);
  AlignedBuffer a(64), b(64);
  const uint16_t coefs[1] = {3};
  const void* regions[1] = {a.get()};
  // 12 bytes here and 4 below are not whole strides. The coefficient is 3, so the shortcuts for 0
  // and 1 play no part.
  EXPECT_DEATH(gf.mul(a.get(), b.get(), 12, 3, nullptr),
               "mul: gf16mul.h:[0-9]+: Assertion `isMultipleOfStride\\(len\\)'");
  EXPECT_DEATH(gf.mul_add(a.get(), b.get(), 0, 3, nullptr), "mul_add: gf16mul.h:[0-9]+: Assertion `len > 0'");
  EXPECT_DEATH(gf.mul_add_pf(a.get(), b.get(), 4, 3, nullptr, nullptr), "isMultipleOfStride\\(len\\)");
  EXPECT_DEATH(gf.mul_add_multi(0, 0, a.get(), regions, 8, coefs, nullptr), "mul_add_multi: .*`regions > 0'");
  EXPECT_DEATH(gf.mul_add_multi_stridepf(1, 0, a.get(), b.get(), 8, coefs, nullptr, nullptr), "`srcStride > 0'");
  EXPECT_DEATH(gf.mul_add_multi_packed(1, 0, a.get(), b.get(), 8, coefs, nullptr), "`regions > 0'");
  EXPECT_DEATH(gf.mul_add_multi_packpf(1, 1, a.get(), b.get(), 0, coefs, nullptr, nullptr, nullptr), "`len > 0'");
  EXPECT_DEATH(Galois16Mul::_prepare_packed_none(a.get(), b.get(), 8, 8, 1, 1, 8),
               "_prepare_packed_none: .*`inputNum < inputPackSize'");
}

TEST(PreparePackedNone, PlainWordsInterleaveOne) {
  // Three inputs of a 24-byte slice in 16-byte chunks: groups of 16 and 8 bytes per input.
  AlignedBuffer packed(24 * 3);
  // 0xEE tells bytes that packing cleared from bytes it did not write.
  std::memset(packed.get(), 0xEE, packed.bytes());
  uint8_t src[20];
  for (int i = 0; i < 20; ++i) src[i] = static_cast<uint8_t>(i + 1);
  // Group 0 takes 3 * 16 = 48 bytes, with input 1 at 16. Group 1 has the remaining 24 - 16 = 8
  // bytes per input, so input 1 lies at 48 + 8 = 56. The 20 source bytes split into 16 and 4, and
  // the last 4 bytes of the slice become zero. There is no checksum block: the buffer is just 24 *
  // 3 bytes.
  Galois16Mul::_prepare_packed_none(packed.get(), src, 20, 24, 3, 1, 16);
  EXPECT_EQ(std::memcmp(packed.get() + 16, src, 16), 0);          // group 0, input 1
  EXPECT_EQ(std::memcmp(packed.get() + 48 + 8, src + 16, 4), 0);  // group 1 (width 8), input 1
  for (int i = 4; i < 8; ++i) EXPECT_EQ(packed.get()[48 + 8 + i], 0);
  EXPECT_EQ(packed.get()[0], 0xEE);  // input 0 untouched
}

}  // namespace
