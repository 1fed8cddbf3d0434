// The set-up of the six affine methods: what each describes, which kernels,
// converters and add members its table holds, when it is chosen
// automatically, and that it is refused where its instructions cannot run.
#include <gtest/gtest.h>

#include "affine_model.h"
#include "gf16/add/gf_add.h"
#include "gf16/gf16_cpu_caps.h"
#include "gf16/gf16_method_registry.h"
#include "gf16/gf16mul.h"
#include "gf16/shuffle/gf16_shuffle.h"

namespace {

// The expected state of a Galois16Mul built for one method: six numbers for info(), then the
// function pointers. Rows fill it by position, so a new or moved field has to be followed in each
// row and in the macros below, and two neighbours of the same type can be swapped without a
// compile error.
struct MethodRow {
  Galois16Methods method;
  size_t alignment, stride, idealChunkSize;
  unsigned idealInputMultiple, prefetchDownscale, cksumSize;
  Galois16MulFunc mul, mulAdd;
  // Null is an expectation of its own: the three affine2x rows require the method's member to be
  // null.
  Galois16MulPfFunc mulAddPf;
  Galois16MulMultiFunc multi;
  Galois16MulStridePfFunc stridepf;
  Galois16MulPackedFunc packed;
  Galois16MulPackPfFunc packpf;
  Galois16PrepareFunc prepare;
  Galois16PreparePackedFunc preparePacked, preparePackedCksum;
  Galois16PreparePartialFunc preparePartial;
  Galois16FinishFunc finish;
  Galois16FinishPackedFunc finishPacked;
  Galois16FinishPackedCksumFunc finishPackedCksum;
  Galois16FinishPartialFunc finishPartial;
  Galois16ReplaceWordFunc replaceWord;
  Galois16AddMultiFunc addMulti;
  Galois16AddPackedFunc addPacked;
  Galois16AddPackPfFunc addPackPf;
  bool needsAvx512 = false;
};

// Fills mul and mulAdd, in that order: (gf16_affine, gfni) gives gf16_affine_mul_gfni and
// gf16_affine_muladd_gfni. mulAddPf comes next in the struct and differs between the families, so
// it is written out between the two macros.
#define AFFINE_KERNELS(prefix, isa) prefix##_mul_##isa, prefix##_muladd_##isa
// Fills the four fields from multi to packpf in their declared order.
#define AFFINE_MULTI(prefix, isa)                                                                        \
  prefix##_muladd_multi_##isa, prefix##_muladd_multi_stridepf_##isa, prefix##_muladd_multi_packed_##isa, \
      prefix##_muladd_multi_packpf_##isa

// In the affine rows the alignment is half the stride, and the plain and output converters are the
// shuffle family's; just the packing ones are affine functions. In the affine2x rows alignment and
// stride are equal and the converters are the family's own. idealInputMultiple is 3, 6 or 12 and
// has to agree with the group width of the packed buffers, or the packed kernels would read inputs
// from the wrong places.
const MethodRow kRows[] = {
    {GF16_AFFINE_GFNI,
     16,
     32,
     8192,
     3,
     0,
     16,
     AFFINE_KERNELS(gf16_affine, gfni),
     gf16_affine_muladd_prefetch_gfni,
     AFFINE_MULTI(gf16_affine, gfni),
     gf16_shuffle_prepare_ssse3,
     gf16_affine_prepare_packed_gfni,
     gf16_affine_prepare_packed_cksum_gfni,
     gf16_affine_prepare_partial_packsum_gfni,
     gf16_shuffle_finish_ssse3,
     gf16_shuffle_finish_packed_ssse3,
     gf16_shuffle_finish_packed_cksum_ssse3,
     gf16_shuffle_finish_partial_packsum_ssse3,
     gf16_shuffle16_replace_word,
     gf_add_multi_sse2,
     gf_add_multi_packed_v2i3_sse2,
     gf_add_multi_packpf_v2i3_sse2},
    {GF16_AFFINE_AVX2,
     32,
     64,
     4096,
     3,
     0,
     32,
     AFFINE_KERNELS(gf16_affine, avx2),
     gf16_affine_muladd_prefetch_avx2,
     AFFINE_MULTI(gf16_affine, avx2),
     gf16_shuffle_prepare_avx2,
     gf16_affine_prepare_packed_avx2,
     gf16_affine_prepare_packed_cksum_avx2,
     gf16_affine_prepare_partial_packsum_avx2,
     gf16_shuffle_finish_avx2,
     gf16_shuffle_finish_packed_avx2,
     gf16_shuffle_finish_packed_cksum_avx2,
     gf16_shuffle_finish_partial_packsum_avx2,
     gf16_shuffle32_replace_word,
     gf_add_multi_avx2,
     gf_add_multi_packed_v2i3_avx2,
     gf_add_multi_packpf_v2i3_avx2},
    {GF16_AFFINE2X_GFNI,
     16,
     16,
     8192,
     6,
     0,
     16,
     AFFINE_KERNELS(gf16_affine2x, gfni),
     nullptr,
     AFFINE_MULTI(gf16_affine2x, gfni),
     gf16_affine2x_prepare_gfni,
     gf16_affine2x_prepare_packed_gfni,
     gf16_affine2x_prepare_packed_cksum_gfni,
     gf16_affine2x_prepare_partial_packsum_gfni,
     gf16_affine2x_finish_gfni,
     gf16_affine2x_finish_packed_gfni,
     gf16_affine2x_finish_packed_cksum_gfni,
     gf16_affine2x_finish_partial_packsum_gfni,
     gf16_affine2x_replace_word,
     gf_add_multi_sse2,
     gf_add_multi_packed_v1i6_sse2,
     gf_add_multi_packpf_v1i6_sse2},
    {GF16_AFFINE2X_AVX2,
     32,
     32,
     4096,
     6,
     0,
     32,
     AFFINE_KERNELS(gf16_affine2x, avx2),
     nullptr,
     AFFINE_MULTI(gf16_affine2x, avx2),
     gf16_affine2x_prepare_avx2,
     gf16_affine2x_prepare_packed_avx2,
     gf16_affine2x_prepare_packed_cksum_avx2,
     gf16_affine2x_prepare_partial_packsum_avx2,
     gf16_affine2x_finish_avx2,
     gf16_affine2x_finish_packed_avx2,
     gf16_affine2x_finish_packed_cksum_avx2,
     gf16_affine2x_finish_partial_packsum_avx2,
     gf16_affine2x_replace_word,
     gf_add_multi_avx2,
     gf_add_multi_packed_v1i6_avx2,
     gf_add_multi_packpf_v1i6_avx2},
    {GF16_AFFINE_AVX512,
     64,
     128,
     4096,
     6,
     1,
     64,
     AFFINE_KERNELS(gf16_affine, avx512),
     gf16_affine_muladd_prefetch_avx512,
     AFFINE_MULTI(gf16_affine, avx512),
     gf16_shuffle_prepare_avx512,
     gf16_affine_prepare_packed_avx512,
     gf16_affine_prepare_packed_cksum_avx512,
     gf16_affine_prepare_partial_packsum_avx512,
     gf16_shuffle_finish_avx512,
     gf16_shuffle_finish_packed_avx512,
     gf16_shuffle_finish_packed_cksum_avx512,
     gf16_shuffle_finish_partial_packsum_avx512,
     gf16_shuffle64_replace_word,
     gf_add_multi_avx512,
     gf_add_multi_packed_v2i6_avx512,
     gf_add_multi_packpf_v2i6_avx512,
     true},
    {GF16_AFFINE2X_AVX512,
     64,
     64,
     4096,
     12,
     0,
     64,
     AFFINE_KERNELS(gf16_affine2x, avx512),
     nullptr,
     AFFINE_MULTI(gf16_affine2x, avx512),
     gf16_affine2x_prepare_avx512,
     gf16_affine2x_prepare_packed_avx512,
     gf16_affine2x_prepare_packed_cksum_avx512,
     gf16_affine2x_prepare_partial_packsum_avx512,
     gf16_affine2x_finish_avx512,
     gf16_affine2x_finish_packed_avx512,
     gf16_affine2x_finish_packed_cksum_avx512,
     gf16_affine2x_finish_partial_packsum_avx512,
     gf16_affine2x_replace_word,
     gf_add_multi_avx512,
     gf_add_multi_packed_v1i12_avx512,
     gf_add_multi_packpf_v1i12_avx512,
     true},
};
#undef AFFINE_KERNELS
#undef AFFINE_MULTI

// Compares function addresses, which shows what a method is wired to and nothing about the
// results; the kernel and packing tests cover those.
TEST(AffineMethods, DescriptionsAndKernelTables) {
  SKIP_WITHOUT_GFNI();
  for (const MethodRow& row : kRows) {
#ifndef PAR2_EMULATED_BUILD
    // On such a processor the set-up would put another method in place of a 512-bit one and the
    // identity check below would fail, so the row is passed over.
    if (row.needsAvx512 && !(__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))) continue;
#endif
    SCOPED_TRACE(Galois16MethodsText[row.method]);
    Galois16Mul gf(row.method);
    // After a fallback the remaining comparisons would describe another method, so a mismatch ends
    // the test at once, later rows included.
    ASSERT_EQ(gf.info().id, row.method);
    const Galois16MulInfo& info = gf.info();
    EXPECT_EQ(info.alignment, row.alignment);
    EXPECT_EQ(info.stride, row.stride);
    EXPECT_EQ(info.idealChunkSize, row.idealChunkSize);
    EXPECT_EQ(info.idealInputMultiple, row.idealInputMultiple);
    EXPECT_EQ(info.prefetchDownscale, row.prefetchDownscale);
    EXPECT_EQ(info.cksumSize, row.cksumSize);
    // Tested ahead of the alignment, which a null pointer would satisfy: 0 modulo 16 is 0.
    ASSERT_NE(gf.getScratch(), nullptr);
    // The table is aligned for the loads of its 16- or 32-byte slots, which the
    // 512-bit methods share with the 256-bit ones.
    const size_t tableAlignment = row.alignment < 32 ? row.alignment : 32;
    // Row alignment 16 is checked modulo 16, while 32 and 64 are both checked modulo 32.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(gf.getScratch()) % tableAlignment, 0u) << "table alignment";
    EXPECT_EQ(gf._mul, row.mul);
    EXPECT_EQ(gf._mul_add, row.mulAdd);
    EXPECT_EQ(gf._mul_add_pf, row.mulAddPf);
    EXPECT_EQ(gf._mul_add_multi, row.multi);
    EXPECT_EQ(gf._mul_add_multi_stridepf, row.stridepf);
    EXPECT_EQ(gf._mul_add_multi_packed, row.packed);
    EXPECT_EQ(gf._mul_add_multi_packpf, row.packpf);
    EXPECT_EQ(gf.prepare, row.prepare);
    EXPECT_EQ(gf.prepare_packed, row.preparePacked);
    EXPECT_EQ(gf.prepare_packed_cksum, row.preparePackedCksum);
    EXPECT_EQ(gf.prepare_partial_packsum, row.preparePartial);
    EXPECT_EQ(gf.finish, row.finish);
    EXPECT_EQ(gf.finish_packed, row.finishPacked);
    EXPECT_EQ(gf.finish_packed_cksum, row.finishPackedCksum);
    EXPECT_EQ(gf.finish_partial_packsum, row.finishPartial);
    EXPECT_EQ(gf.replace_word, row.replaceWord);
    EXPECT_EQ(gf.add_multi, row.addMulti);
    EXPECT_EQ(gf.add_multi_packed, row.addPacked);
    EXPECT_EQ(gf.add_multi_packpf, row.addPackPf);
    EXPECT_FALSE(gf.mutScratch_needed());
  }
}

// With the families built into this program, GFNI processors take
// "Affine (GFNI+AVX512)" with AVX-512BW, "Affine (GFNI+AVX2)" with AVX2 and
// "Affine2x (GFNI)" without, for the back end and the inverter alike; 21, 25
// and 26 are never chosen.
TEST(AffineMethods, AutomaticChoiceOnGfniProcessors) {
  // The catalogue supplies the methods to choose from, while the processor is described by hand,
  // so the test does not depend on the machine it runs on and needs no skip.
  const Gf16MethodSet built = gf16_builtin_catalogue().registered();
  // Value-initialised, so a feature not named below counts as absent. The flags are switched on
  // step by step and stay on, which makes the order of the steps part of the test.
  CpuCapabilities caps{};
  caps.sse2 = caps.ssse3 = caps.gfni = true;
  caps.rwxMemory = true;
  caps.xorJitThreshold = 32768;
  // AVX without AVX2 must not change the choice. The loop leaves avx set, so the AVX2 step after
  // it describes a processor with both.
  for (bool avx : {false, true}) {
    caps.avx = avx;
    for (bool inversion : {false, true})
      EXPECT_EQ(gf16_choose_default_method(caps, built, 1048576, inversion), GF16_AFFINE2X_GFNI) << avx;
  }
  caps.avx2 = true;
  for (bool inversion : {false, true})
    EXPECT_EQ(gf16_choose_default_method(caps, built, 1048576, inversion), GF16_AFFINE_AVX2);
  // Added on top of AVX2, which is still set: the wider method must win over the one chosen a step
  // earlier.
  caps.avx512bwvl = true;
  for (bool inversion : {false, true})
    EXPECT_EQ(gf16_choose_default_method(caps, built, 1048576, inversion), GF16_AFFINE_AVX512);
  // The AVX flags are still set, so the lack of GFNI alone has to rule the six methods out.
  caps.gfni = false;
  for (bool inversion : {false, true}) {
    const Galois16Methods chosen = gf16_choose_default_method(caps, built, 1048576, inversion);
    // The range test relies on the six methods having consecutive enum values from
    // GF16_AFFINE_GFNI to GF16_AFFINE2X_AVX512; one placed outside that range would slip through.
    EXPECT_TRUE(chosen < GF16_AFFINE_GFNI || chosen > GF16_AFFINE2X_AVX512) << Galois16MethodsText[chosen];
  }
}

#ifndef PAR2_EMULATED_BUILD
// Asked for by number on a processor without GFNI, a method would stop on an
// illegal instruction: the set-up takes another one instead.
TEST(AffineMethods, RefusedWithoutGfni) {
  if (__builtin_cpu_supports("gfni")) GTEST_SKIP() << "processor has GFNI";
  for (const MethodRow& row : kRows) {
    Galois16Mul gf(row.method);
    EXPECT_NE(gf.info().id, row.method) << Galois16MethodsText[row.method];
    // Differing from the requested method is not enough: the object must have become the very
    // method that is chosen when none is asked for.
    EXPECT_EQ(gf.info().id, Galois16Mul::default_method()) << "falls back to the automatic choice";
  }
  // The list must agree with the refusal, or a caller could pick a method from it and silently get
  // another.
  for (Galois16Methods m : Galois16Mul::availableMethods(true))
    EXPECT_TRUE(m < GF16_AFFINE_GFNI || m > GF16_AFFINE2X_AVX512) << Galois16MethodsText[m];
}

// On a processor without AVX-512BW the 512-bit methods asked for by number
// fall back the same way, and the automatic choice never gives them.
TEST(AffineMethods, WideMethodsRefusedWithoutAvx512) {
  // Both extensions are required, so a processor that lacks one of them still runs the test. GFNI
  // is not asked for, so it also runs where none of the six methods can.
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    GTEST_SKIP() << "processor has AVX-512BW";
  for (Galois16Methods method : {GF16_AFFINE_AVX512, GF16_AFFINE2X_AVX512}) {
    Galois16Mul gf(method);
    EXPECT_EQ(gf.info().id, Galois16Mul::default_method()) << Galois16MethodsText[method];
  }
  for (Galois16Methods m : Galois16Mul::availableMethods(true))
    EXPECT_TRUE(m != GF16_AFFINE_AVX512 && m != GF16_AFFINE2X_AVX512) << Galois16MethodsText[m];
  // Unlike the hand-made capabilities above, these are probed from the processor in use, so the
  // probe and the choice are tested together.
  for (bool inversion : {false, true}) {
    const Galois16Methods chosen =
        gf16_choose_default_method(gf16_probe_cpu(true), gf16_builtin_catalogue().registered(), 1048576, inversion);
    EXPECT_TRUE(chosen != GF16_AFFINE_AVX512 && chosen != GF16_AFFINE2X_AVX512) << Galois16MethodsText[chosen];
  }
}
#endif

}  // namespace
