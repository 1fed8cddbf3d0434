// The ARM and RISC-V methods on x86-64: registered, never set up, never
// chosen, and their entry points touch nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gf16/add/gf_add.h"
#include "gf16/arm_riscv/gf16_arm_riscv.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/gf16mul.h"
#include "gf16/gf16_test_support.h"

namespace {

// Shows what the ARM and RISC-V methods do on a machine that cannot run them: the catalogue holds
// a setup for each, that setup declines, and the automatic choice passes over them. One array of
// method ids drives the first two tests, directly in the first and through the membership check in
// the second. The third test calls the kernels themselves, grouped by function pointer type so
// that one argument list serves a whole group, and compares both buffers with copies taken before
// the calls.
const Galois16Methods kArmRiscvMethods[] = {
    GF16_SHUFFLE_NEON,    GF16_SHUFFLE_128_SVE, GF16_SHUFFLE_128_SVE2, GF16_SHUFFLE2X_128_SVE2, GF16_SHUFFLE_512_SVE2,
    GF16_SHUFFLE_128_RVV, GF16_CLMUL_NEON,      GF16_CLMUL_SHA3,       GF16_CLMUL_SVE2,
};

// A linear search of the array above. A method left out of that array counts as not belonging
// here, so the listing and choice checks would accept it without a word; a new ARM or RISC-V
// method has to be added there first.
bool isArmRiscv(Galois16Methods method) {
  return std::find(std::begin(kArmRiscvMethods), std::end(kArmRiscvMethods), method) != std::end(kArmRiscvMethods);
}

TEST(ArmRiscvMethods, RegisteredButNeverSetUp) {
  const Galois16MethodCatalogue& catalogue = gf16_builtin_catalogue();
  // Taken once, before the loop, because every refused request must end at this same method.
  const Galois16Methods automatic = Galois16Mul::default_method();
  for (Galois16Methods method : kArmRiscvMethods) {
    SCOPED_TRACE(Galois16MethodsText[method]);
    const Galois16MethodSetup* setup = catalogue.find(method);
    // A fatal check, because setup is dereferenced just below.
    ASSERT_NE(setup, nullptr);
    // Starts null so that the check after the call shows that a declining setup also hands out no
    // scratch, which leaves nothing to release.
    void* scratch = nullptr;
    EXPECT_FALSE(setup->buildScratch(&scratch, 0));
    EXPECT_EQ(scratch, nullptr);

    // Asked for by number, the multiplier takes the automatic choice.
    Galois16Mul gf(method);
    EXPECT_EQ(gf.info().id, automatic);
  }
}

TEST(ArmRiscvMethods, NeverListedNorChosen) {
  // Asked both with and without the processor check, so that the absence does not rest on that
  // check alone.
  for (bool checkCpu : {true, false})
    for (Galois16Methods method : Galois16Mul::availableMethods(checkCpu))
      EXPECT_FALSE(isArmRiscv(method)) << Galois16MethodsText[method];

  // Whatever the processor offers, even with every method registered.
  Gf16MethodSet everything;
  // With every bit set, a method cannot be passed over merely for being absent from the set; the
  // choice itself has to reject it.
  everything.set();
  // Each bit of features switches one group: bit 0 AVX-512 and GFNI, bit 1 AVX2 and AVX, bit 2
  // SSSE3 and SSE2. The eight values include mixes such as 1, AVX-512 without AVX2, so each
  // fallback is tried without relying on the features normally found beside it.
  for (int features = 0; features < 8; ++features) {
    // Probed afresh in each round; the fields not assigned below keep what the probe reported.
    CpuCapabilities caps = gf16_probe_cpu(false);
    caps.avx512bwvl = caps.avx512vbmi = caps.gfni = features & 1;
    caps.avx2 = caps.avx = features & 2;
    caps.ssse3 = caps.sse2 = features & 4;
    for (bool forInversion : {false, true}) {
      const Galois16Methods chosen = gf16_choose_default_method(caps, everything, 1 << 20, forInversion);
      EXPECT_FALSE(isArmRiscv(chosen)) << Galois16MethodsText[chosen];
    }
  }
}

// Every entry point, called with real buffers, leaves them as they were; the
// checksummed unpackers report failure, builders no table, lengths 0.
TEST(ArmRiscvMethods, EntryPointsTouchNothing) {
  gf16test::AlignedBuffer dst(512), src(512);
  // The fixed seed makes a failure repeatable, and random contents make it unlikely that a stray
  // write happens to store the bytes already there.
  std::mt19937 rng(1);
  gf16test::fillRandom(dst.get(), 512, rng);
  gf16test::fillRandom(src.get(), 512, rng);
  // Both buffers are copied, since a function that mixed up its arguments could write to the
  // source instead.
  const std::vector<uint8_t> dstBefore(dst.get(), dst.get() + 512), srcBefore(src.get(), src.get() + 512);
  // Two regions of 256 bytes fill the 512-byte source exactly, so the counts and lengths passed
  // below describe memory that really exists.
  const void* sources[2] = {src.get(), src.get() + 256};
  const uint16_t coefs[2] = {3, 5};

  // The null first and last arguments add a check of their own: a function that followed either
  // pointer would crash here instead of returning.
  for (Galois16MulFunc f : {gf16_shuffle_mul_neon, gf16_shuffle_muladd_neon, gf16_shuffle_mul_128_rvv,
                            gf16_shuffle_muladd_128_rvv, gf16_shuffle_mul_128_sve, gf16_shuffle_muladd_128_sve,
                            gf16_shuffle_mul_128_sve2, gf16_shuffle_muladd_128_sve2, gf16_shuffle2x_mul_128_sve2,
                            gf16_shuffle2x_muladd_128_sve2, gf16_shuffle_mul_512_sve2, gf16_shuffle_muladd_512_sve2})
    f(nullptr, dst.get(), src.get(), 256, 7, nullptr);
  for (Galois16MulMultiFunc f :
       {gf16_shuffle_muladd_multi_neon, gf16_shuffle_muladd_multi_128_rvv, gf16_shuffle_muladd_multi_128_sve,
        gf16_shuffle_muladd_multi_128_sve2, gf16_shuffle2x_muladd_multi_128_sve2, gf16_shuffle_muladd_multi_512_sve2})
    f(nullptr, 2, 0, dst.get(), sources, 256, coefs, nullptr);
  // Here one base pointer and a distance of 256 replace the pointer array; two regions at offsets
  // 0 and 256 again end at byte 512.
  for (Galois16MulStridePfFunc f :
       {gf16_shuffle_muladd_multi_stridepf_neon, gf16_shuffle_muladd_multi_stridepf_128_rvv,
        gf16_shuffle_muladd_multi_stridepf_128_sve, gf16_shuffle_muladd_multi_stridepf_128_sve2,
        gf16_shuffle2x_muladd_multi_stridepf_128_sve2, gf16_shuffle_muladd_multi_stridepf_512_sve2})
    f(nullptr, 2, 256, dst.get(), src.get(), 256, coefs, nullptr, src.get());
  for (Galois16MulPackedFunc f :
       {gf16_shuffle_muladd_multi_packed_neon, gf16_shuffle_muladd_multi_packed_128_rvv,
        gf16_shuffle_muladd_multi_packed_128_sve, gf16_shuffle_muladd_multi_packed_128_sve2,
        gf16_shuffle2x_muladd_multi_packed_128_sve2, gf16_shuffle_muladd_multi_packed_512_sve2})
    f(nullptr, 2, 2, dst.get(), src.get(), 256, coefs, nullptr);
  for (Galois16MulPackPfFunc f :
       {gf16_shuffle_muladd_multi_packpf_neon, gf16_shuffle_muladd_multi_packpf_128_rvv,
        gf16_shuffle_muladd_multi_packpf_128_sve, gf16_shuffle_muladd_multi_packpf_128_sve2,
        gf16_shuffle2x_muladd_multi_packpf_128_sve2, gf16_shuffle_muladd_multi_packpf_512_sve2})
    f(nullptr, 2, 2, dst.get(), src.get(), 256, coefs, nullptr, src.get(), dst.get());
  // The source length of 200 is shorter than the slice length of 256, so a function that did its
  // work would have padding to write as well as data, and either would show in the final
  // comparison.
  for (Galois16PreparePackedFunc f :
       {gf16_shuffle_prepare_packed_neon, gf16_shuffle_prepare_packed_cksum_neon, gf16_shuffle_prepare_packed_rvv,
        gf16_shuffle_prepare_packed_cksum_rvv, gf16_shuffle_prepare_packed_sve, gf16_shuffle_prepare_packed_cksum_sve,
        gf16_shuffle2x_prepare_packed_sve, gf16_shuffle2x_prepare_packed_cksum_sve,
        gf16_shuffle_prepare_packed_512_sve2, gf16_shuffle_prepare_packed_cksum_512_sve2})
    f(dst.get(), src.get(), 200, 256, 2, 1, 128);
  for (Galois16PreparePartialFunc f :
       {gf16_shuffle_prepare_partial_packsum_neon, gf16_shuffle_prepare_partial_packsum_rvv,
        gf16_shuffle_prepare_partial_packsum_sve, gf16_shuffle2x_prepare_partial_packsum_sve,
        gf16_shuffle_prepare_partial_packsum_512_sve2})
    f(dst.get(), src.get(), 200, 256, 2, 1, 128, 0, 200);
  for (Galois16FinishPackedFunc f : {gf16_shuffle_finish_packed_neon, gf16_shuffle_finish_packed_rvv,
                                     gf16_shuffle_finish_packed_sve, gf16_shuffle2x_finish_packed_sve})
    f(dst.get(), src.get(), 200, 2, 1, 128);
  // A matching checksum is reported as 1 elsewhere in these tests, so 0 is the only honest answer
  // from a function that unpacked nothing; 1 would pass off an untouched output as verified.
  for (Galois16FinishPackedCksumFunc f : {gf16_shuffle_finish_packed_cksum_neon, gf16_shuffle_finish_packed_cksum_rvv,
                                          gf16_shuffle_finish_packed_cksum_sve, gf16_shuffle2x_finish_packed_cksum_sve})
    EXPECT_EQ(f(dst.get(), src.get(), 200, 2, 1, 128), 0);
  for (Galois16FinishPartialFunc f :
       {gf16_shuffle_finish_partial_packsum_neon, gf16_shuffle_finish_partial_packsum_rvv,
        gf16_shuffle_finish_partial_packsum_sve, gf16_shuffle2x_finish_partial_packsum_sve})
    EXPECT_EQ(f(dst.get(), src.get(), 200, 2, 1, 128, 0, 200), 0);

  // The adds take neither coefficients nor scratch: just the region count, an offset, the
  // destination, the sources and a length.
  for (Galois16AddMultiFunc f : {gf_add_multi_neon, gf_add_multi_sve, gf_add_multi_sve2, gf_add_multi_rvv})
    f(2, 0, dst.get(), sources, 256);
  for (Galois16AddPackedFunc f :
       {gf_add_multi_packed_shuffle_neon, gf_add_multi_packed_clmul_neon, gf_add_multi_packed_sve,
        gf_add_multi_packed_v2i3_sve2, gf_add_multi_packed_v1i6_sve2, gf_add_multi_packed_v2i4_sve2,
        gf_add_multi_packed_v2i8_sve2, gf_add_multi_packed_v2i3_rvv})
    f(2, 2, dst.get(), src.get(), 256);
  for (Galois16AddPackPfFunc f :
       {gf_add_multi_packpf_shuffle_neon, gf_add_multi_packpf_clmul_neon, gf_add_multi_packpf_sve,
        gf_add_multi_packpf_v2i3_sve2, gf_add_multi_packpf_v1i6_sve2, gf_add_multi_packpf_v2i4_sve2,
        gf_add_multi_packpf_v2i8_sve2, gf_add_multi_packpf_v2i3_rvv})
    f(2, 2, dst.get(), src.get(), 256, src.get(), dst.get());

  // One comparison at the end covers all the calls above. It proves that none of them left a
  // change behind, but a failure does not tell which function wrote.
  EXPECT_EQ(std::vector<uint8_t>(dst.get(), dst.get() + 512), dstBefore);
  EXPECT_EQ(std::vector<uint8_t>(src.get(), src.get() + 512), srcBefore);

  // The polynomial is the one the affine tests build real tables from, so a null result cannot be
  // blamed on an unusual argument.
  for (void* (*init)(int) :
       {gf16_shuffle_init_arm, gf16_shuffle_init_128_sve, gf16_shuffle_init_512_sve, gf16_shuffle_init_128_rvv})
    EXPECT_EQ(init(0x1100B), nullptr);
  EXPECT_EQ(gf16_sve_get_size(), 0);
  EXPECT_EQ(gf16_rvv_get_size(), 0);
}

}  // namespace
