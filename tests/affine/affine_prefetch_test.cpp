// Where the affine kernels' prefetch hints go, seen through the emulated
// build's prefetch hook: one hint per 64 bytes of a prefetching pass, the
// output's next block at T1 for the first passes, the next chunk group at T2
// for later full passes and never when it is null, the strided and single
// kernels' range at T2; and never outside the range the caller gave.
#include <gtest/gtest.h>

#include <vector>

#include "../gf16/gf16_test_support.h"
#include "affine_model.h"
#include "emu/include/par2_prefetch_hook.h"
#include "gf16/gf16_kernels.h"

namespace {

#ifdef PAR2_EMULATED_BUILD

struct Hint {
  const char* at;
  int level;
};
std::vector<Hint> hints;

void record(const void* p, int level) {
  hints.push_back(Hint{static_cast<const char*>(p), level});
}

// Counts the hints of one level inside [from, from + len); fails on a hint of
// that level outside it.
size_t hintsWithin(int level, const char* from, size_t len) {
  size_t count = 0;
  for(const Hint& h : hints) {
    if(h.level != level) continue;
    EXPECT_TRUE(h.at >= from && h.at < from + len) << "hint outside its range";
    ++count;
  }
  return count;
}

struct PrefetchMember {
  const char* name;
  size_t block;
  unsigned pass;
  unsigned outputPasses;  // passes that prefetch the output or the strided range
  void* (*init)(int);
  Galois16MulPfFunc muladdPrefetch;
  Galois16MulStridePfFunc stridepf;
  Galois16MulPackPfFunc packpf;
};

const PrefetchMember kMembers[] = {
    {"Affine (GFNI)", 32, 3, 1, gf16_affine_init_gfni, gf16_affine_muladd_prefetch_gfni,
     gf16_affine_muladd_multi_stridepf_gfni, gf16_affine_muladd_multi_packpf_gfni},
    {"Affine (GFNI+AVX2)", 64, 3, 2, gf16_affine_init_avx2, gf16_affine_muladd_prefetch_avx2,
     gf16_affine_muladd_multi_stridepf_avx2, gf16_affine_muladd_multi_packpf_avx2},
    {"Affine2x (GFNI)", 16, 6, 1, gf16_affine_init_gfni, nullptr, gf16_affine2x_muladd_multi_stridepf_gfni,
     gf16_affine2x_muladd_multi_packpf_gfni},
    {"Affine2x (GFNI+AVX2)", 32, 6, 1, gf16_affine_init_avx2, nullptr, gf16_affine2x_muladd_multi_stridepf_avx2,
     gf16_affine2x_muladd_multi_packpf_avx2},
};

struct FreeTable {
  void operator()(void* p) const { std::free(p); }
};

#endif

TEST(AffinePrefetch, HintsFallInTheirRangesOnePerLine) {
#ifndef PAR2_EMULATED_BUILD
  GTEST_SKIP() << "prefetch hints are seen only in the emulated build";
#else
  for(const PrefetchMember& k : kMembers) {
    std::unique_ptr<void, FreeTable> table(k.init(0x1100B));
    for(size_t blocks : {1, 3, 8}) {
      const size_t len = blocks * k.block;
      const size_t lines = (len + 63) / 64;
      const unsigned regions = 3 * k.pass + 1;  // three full passes and a final one of one input
      SCOPED_TRACE(testing::Message() << k.name << ", " << len << " bytes");
      gf16test::AlignedBuffer src(regions * len), dst(len), ahead(4 * len), next(4 * len);
      std::vector<uint16_t> coefs(regions, 7);
      par2_prefetch_hook = record;

      if(k.muladdPrefetch) {
        hints.clear();
        k.muladdPrefetch(table.get(), dst.get(), src.get(), len, 3, nullptr, ahead.get());
        EXPECT_EQ(hintsWithin(PAR2_PREFETCH_T2, reinterpret_cast<const char*>(ahead.get()), len), lines);
      }
      hints.clear();
      k.stridepf(table.get(), regions, len, dst.get(), src.get(), len, coefs.data(), nullptr, ahead.get());
      EXPECT_EQ(hintsWithin(PAR2_PREFETCH_T2, reinterpret_cast<const char*>(ahead.get()), k.outputPasses * len),
                k.outputPasses * lines)
          << "strided";
      EXPECT_EQ(hints.size(), k.outputPasses * lines);

      for(bool withInput : {false, true}) {
        hints.clear();
        k.packpf(table.get(), regions, regions, dst.get(), src.get(), len, coefs.data(), nullptr,
                 withInput ? next.get() : nullptr, ahead.get());
        EXPECT_EQ(hintsWithin(PAR2_PREFETCH_T1, reinterpret_cast<const char*>(ahead.get()), k.outputPasses * len),
                  k.outputPasses * lines)
            << "output";
        const size_t inputPasses = withInput ? 3 - k.outputPasses : 0;
        EXPECT_EQ(hintsWithin(PAR2_PREFETCH_T2, reinterpret_cast<const char*>(next.get()), inputPasses * len),
                  inputPasses * lines)
            << "input";
      }
      par2_prefetch_hook = nullptr;
    }
  }
#endif
}

}  // namespace
