// Where the affine kernels' prefetch hints go, seen through the emulated
// build's prefetch hook: one hint per 64 bytes of a prefetching pass (of the
// len bytes, or len / 2 for "Affine (GFNI+AVX512)"), the output's next block
// at T1 for the first passes, the next chunk group for later full passes and
// never when it is null, the strided and single kernels' range (at T2, at T1
// for the 512-bit members); never outside the range the caller gave; and the
// exact hint lists of the 512-bit members for the geometries that pin them.
#include <gtest/gtest.h>

#include <vector>

#include "gf16/gf16_test_support.h"
#include "affine_model.h"
#include "emu/include/par2_prefetch_hook.h"
#include "gf16/gf16_kernels.h"

namespace {

#ifdef PAR2_EMULATED_BUILD

// One prefetch reported through the hook. The address is only compared with buffer ranges and
// never dereferenced, so a hint past the end of a buffer can be recorded too.
struct Hint {
  const char* at;
  int level;
};
// Shared by both tests: record() appends in the order the kernel issues its hints, and the tests
// clear the list before every kernel call so that counts do not run over from the previous one.
std::vector<Hint> hints;

void record(const void* p, int level) {
  hints.push_back(Hint{static_cast<const char*>(p), level});
}

// Counts the hints inside [from, from + len), each expected at `level`.
// Callers compare the sum of their counts with all hints, so that a hint
// outside every range fails.
size_t hintsWithin(int level, const void* from, size_t len) {
  const char* begin = static_cast<const char*>(from);
  size_t count = 0;
  for (const Hint& h : hints) {
    // The range is half-open, so a hint at begin + len is not counted. An empty range counts
    // nothing, which the packed check relies on when no input hints are expected.
    if (h.at < begin || h.at >= begin + len) continue;
    // A hint at the wrong level still counts, so a level error is reported by itself and does not
    // also upset the totals.
    EXPECT_EQ(h.level, level) << "hint at the wrong cache level";
    ++count;
  }
  return count;
}

// One kernel family with the geometry from which the expected hint counts are computed. The
// lengths tested are multiples of block, and pass is the number of regions a full pass multiplies
// together.
struct PrefetchMember {
  const char* name;
  size_t block;
  unsigned pass;
  unsigned outputPasses;  // passes that prefetch the output or the strided range
  unsigned shift;         // a prefetching pass covers len >> shift bytes
  int rangeLevel;         // level of the strided, single and next-input hints
  void* (*init)(int);
  // Null for the Affine2x members. The first test skips the single-region check for them, while
  // the second calls the pointer unchecked, so a MulAddPf case must name a member that has one.
  Galois16MulPfFunc muladdPrefetch;
  Galois16MulStridePfFunc stridepf;
  Galois16MulPackPfFunc packpf;
};

// The order matters: ExactHintListsOfTheWideMembers picks its two members by index, 4 and 5.
const PrefetchMember kMembers[] = {
    {"Affine (GFNI)", 32, 3, 1, 0, PAR2_PREFETCH_T2, gf16_affine_init_gfni, gf16_affine_muladd_prefetch_gfni,
     gf16_affine_muladd_multi_stridepf_gfni, gf16_affine_muladd_multi_packpf_gfni},
    {"Affine (GFNI+AVX2)", 64, 3, 2, 0, PAR2_PREFETCH_T2, gf16_affine_init_avx2, gf16_affine_muladd_prefetch_avx2,
     gf16_affine_muladd_multi_stridepf_avx2, gf16_affine_muladd_multi_packpf_avx2},
    {"Affine2x (GFNI)", 16, 6, 1, 0, PAR2_PREFETCH_T2, gf16_affine_init_gfni, nullptr,
     gf16_affine2x_muladd_multi_stridepf_gfni, gf16_affine2x_muladd_multi_packpf_gfni},
    {"Affine2x (GFNI+AVX2)", 32, 6, 1, 0, PAR2_PREFETCH_T2, gf16_affine_init_avx2, nullptr,
     gf16_affine2x_muladd_multi_stridepf_avx2, gf16_affine2x_muladd_multi_packpf_avx2},
    {"Affine (GFNI+AVX512)", 128, 6, 2, 1, PAR2_PREFETCH_T1, gf16_affine_init_avx2, gf16_affine_muladd_prefetch_avx512,
     gf16_affine_muladd_multi_stridepf_avx512, gf16_affine_muladd_multi_packpf_avx512},
    {"Affine2x (GFNI+AVX512)", 64, 12, 1, 0, PAR2_PREFETCH_T1, gf16_affine_init_avx2, nullptr,
     gf16_affine2x_muladd_multi_stridepf_avx512, gf16_affine2x_muladd_multi_packpf_avx512},
};

// unique_ptr has no default way to delete a void pointer, so the tables returned by init are
// released through std::free.
struct FreeTable {
  void operator()(void* p) const { std::free(p); }
};

#endif

TEST(AffinePrefetch, HintsFallInTheirRangesOnePerLine) {
#ifndef PAR2_EMULATED_BUILD
  GTEST_SKIP() << "prefetch hints are seen only in the emulated build";
#else
  for (const PrefetchMember& k : kMembers) {
    std::unique_ptr<void, FreeTable> table(k.init(0x1100B));
    for (size_t blocks : {1, 3, 8}) {
      const size_t len = blocks * k.block, pfLen = len >> k.shift;
      // Rounded up because a pass shorter than 64 bytes still issues one hint: 48 bytes give 1 and
      // 96 bytes give 2. The rounding is done per pass, so two passes of 32 bytes are expected to
      // give 2 hints, not 1.
      const size_t lines = (pfLen + 63) / 64;
      // The lone region left over makes a fourth pass that must add no hints. With 6 regions to a
      // pass this is 19 regions, split 6, 6, 6 and 1.
      const unsigned regions = 3 * k.pass + 1;  // three full passes and a final one of one input
      SCOPED_TRACE(testing::Message() << k.name << ", " << len << " bytes");
      // The kernels get one len of output but four of each prefetch range, because successive
      // passes hint further along: with two passes of len bytes the hints reach up to 2 * len.
      gf16test::AlignedBuffer src(regions * len), dst(len), ahead(4 * len), next(4 * len);
      std::vector<uint16_t> coefs(regions, 7);
      // Installed only after the table and buffers are set up, and taken out again at the end of
      // each round.
      par2_prefetch_hook = record;

      if (k.muladdPrefetch) {
        hints.clear();
        k.muladdPrefetch(table.get(), dst.get(), src.get(), len, 3, nullptr, ahead.get());
        EXPECT_EQ(hintsWithin(k.rangeLevel, ahead.get(), pfLen), lines);
        EXPECT_EQ(hints.size(), lines);
      }
      hints.clear();
      k.stridepf(table.get(), regions, len, dst.get(), src.get(), len, coefs.data(), nullptr, ahead.get());
      // Each prefetching pass continues where the one before stopped. For "Affine (GFNI+AVX512)"
      // at 384 bytes, two passes of 192 bytes cover the range once, with 6 hints in all.
      EXPECT_EQ(hintsWithin(k.rangeLevel, ahead.get(), k.outputPasses * pfLen), k.outputPasses * lines) << "strided";
      EXPECT_EQ(hints.size(), k.outputPasses * lines);

      for (bool withInput : {false, true}) {
        hints.clear();
        k.packpf(table.get(), regions, regions, dst.get(), src.get(), len, coefs.data(), nullptr,
                 withInput ? next.get() : nullptr, ahead.get());
        const size_t output = hintsWithin(PAR2_PREFETCH_T1, ahead.get(), k.outputPasses * pfLen);
        EXPECT_EQ(output, k.outputPasses * lines) << "output";
        // Of the three full passes, those that do not prefetch the output prefetch the next input:
        // one where outputPasses is 2, two where it is 1. Without an input pointer the expected
        // range shrinks to nothing, and any stray hint shows up in the total below.
        const size_t inputPasses = withInput ? 3 - k.outputPasses : 0;
        const size_t input = hintsWithin(k.rangeLevel, next.get(), inputPasses * pfLen);
        EXPECT_EQ(input, inputPasses * lines) << "input";
        EXPECT_EQ(hints.size(), output + input) << "hints outside both ranges";
      }
      par2_prefetch_hook = nullptr;
    }
  }
#endif
}

#ifdef PAR2_EMULATED_BUILD

// One hint as a test names it: which pointer it is relative to, and where.
enum class Base { Range, Out, In };
// A hint's place as a byte offset from its base, since the buffer addresses differ from run to
// run.
struct Expected {
  Base base;
  size_t offset;
};

enum class Kernel { MulAddPf, StridePf, PackPf };

// One kernel call and its full hint list. The withInput flag is read only for PackPf, and for
// MulAddPf the regions value merely sizes the source and coefficient buffers.
struct ExactCase {
  const char* what;
  const PrefetchMember* member;
  Kernel kernel;
  unsigned regions;
  size_t len;
  bool withInput;
  std::vector<Expected> hints;  // in the order the kernel issues them
};

// Unlike the counting test, this one pins order and offsets. For example, 25 regions of 256 bytes
// in "Affine (GFNI+AVX512)" run as four passes of 6 and one of 1, at 128 bytes of hints per pass:
// passes 0 and 1 cover the output, passes 2 and 3 the next input, and the last adds none, giving 8
// hints.
TEST(AffinePrefetch, ExactHintListsOfTheWideMembers) {
  const PrefetchMember& affine = kMembers[4];
  const PrefetchMember& affine2x = kMembers[5];
  const ExactCase kCases[] = {
      {"mul_add_pf, half the length",
       &affine,
       Kernel::MulAddPf,
       1,
       384,
       false,
       {{Base::Range, 0}, {Base::Range, 64}, {Base::Range, 128}}},
      {"strided, 13 regions: passes 0 and 1 only",
       &affine,
       Kernel::StridePf,
       13,
       384,
       false,
       {{Base::Range, 0},
        {Base::Range, 64},
        {Base::Range, 128},
        {Base::Range, 192},
        {Base::Range, 256},
        {Base::Range, 320}}},
      {"strided, 4 regions: one pass, half the range",
       &affine,
       Kernel::StridePf,
       4,
       256,
       false,
       {{Base::Range, 0}, {Base::Range, 64}}},
      {"packed, 25 regions",
       &affine,
       Kernel::PackPf,
       25,
       256,
       true,
       {{Base::Out, 0},
        {Base::Out, 64},
        {Base::Out, 128},
        {Base::Out, 192},
        {Base::In, 0},
        {Base::In, 64},
        {Base::In, 128},
        {Base::In, 192}}},
      {"packed, 25 regions, no next input",
       &affine,
       Kernel::PackPf,
       25,
       256,
       false,
       {{Base::Out, 0}, {Base::Out, 64}, {Base::Out, 128}, {Base::Out, 192}}},
      {"packed, 7 regions: the short pass prefetches the output",
       &affine,
       Kernel::PackPf,
       7,
       256,
       true,
       {{Base::Out, 0}, {Base::Out, 64}, {Base::Out, 128}, {Base::Out, 192}}},
      {"packed, 4 regions: one pass, half the output",
       &affine,
       Kernel::PackPf,
       4,
       256,
       true,
       {{Base::Out, 0}, {Base::Out, 64}}},
      {"strided, 5 regions",
       &affine2x,
       Kernel::StridePf,
       5,
       192,
       false,
       {{Base::Range, 0}, {Base::Range, 64}, {Base::Range, 128}}},
      {"strided, 30 regions: the first pass only",
       &affine2x,
       Kernel::StridePf,
       30,
       192,
       false,
       {{Base::Range, 0}, {Base::Range, 64}, {Base::Range, 128}}},
      {"packed, 5 regions", &affine2x, Kernel::PackPf, 5, 128, true, {{Base::Out, 0}, {Base::Out, 64}}},
      {"packed, 12 regions: no input pass",
       &affine2x,
       Kernel::PackPf,
       12,
       128,
       true,
       {{Base::Out, 0}, {Base::Out, 64}}},
      {"packed, 25 regions: the last pass of one prefetches nothing",
       &affine2x,
       Kernel::PackPf,
       25,
       128,
       true,
       {{Base::Out, 0}, {Base::Out, 64}, {Base::In, 0}, {Base::In, 64}}},
      {"packed, 48 regions",
       &affine2x,
       Kernel::PackPf,
       48,
       128,
       true,
       {{Base::Out, 0},
        {Base::Out, 64},
        {Base::In, 0},
        {Base::In, 64},
        {Base::In, 128},
        {Base::In, 192},
        {Base::In, 256},
        {Base::In, 320}}},
      {"packed, 48 regions, no next input",
       &affine2x,
       Kernel::PackPf,
       48,
       128,
       false,
       {{Base::Out, 0}, {Base::Out, 64}}},
  };
  for (const ExactCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.member->name << ", " << c.what);
    std::unique_ptr<void, FreeTable> table(c.member->init(0x1100B));
    // Four lengths are enough for the longest list here: 48 regions in passes of 12 leave three
    // input passes of 128 bytes, so the last hint is at 320 of 512 bytes.
    gf16test::AlignedBuffer src(c.regions * c.len), dst(c.len), range(4 * c.len), next(4 * c.len);
    std::vector<uint16_t> coefs(c.regions, 9);
    // Indexed by the value of Base, so the order must follow that enum. Range and Out share a
    // buffer because every kernel receives it as its last argument, and only the meaning differs.
    const char* bases[] = {reinterpret_cast<const char*>(range.get()), reinterpret_cast<const char*>(range.get()),
                           reinterpret_cast<const char*>(next.get())};
    hints.clear();
    par2_prefetch_hook = record;
    switch (c.kernel) {
      case Kernel::MulAddPf:
        c.member->muladdPrefetch(table.get(), dst.get(), src.get(), c.len, 3, nullptr, range.get());
        break;
      case Kernel::StridePf:
        c.member->stridepf(table.get(), c.regions, c.len, dst.get(), src.get(), c.len, coefs.data(), nullptr,
                           range.get());
        break;
      case Kernel::PackPf:
        c.member->packpf(table.get(), c.regions, c.regions, dst.get(), src.get(), c.len, coefs.data(), nullptr,
                         c.withInput ? next.get() : nullptr, range.get());
        break;
    }
    // Removed before the ASSERT below, which leaves the test on failure and would otherwise keep
    // the hook installed for later tests.
    par2_prefetch_hook = nullptr;
    // Must stop the test on a mismatch, because the loop indexes c.hints by the number of recorded
    // hints and would read past its end if the kernel issued more.
    ASSERT_EQ(hints.size(), c.hints.size());
    for (size_t i = 0; i < hints.size(); ++i) {
      EXPECT_EQ(hints[i].at, bases[static_cast<int>(c.hints[i].base)] + c.hints[i].offset) << "hint " << i;
      // One level fits every case, since both wide members use T1 for their range and input hints
      // as well as for the output.
      EXPECT_EQ(hints[i].level, PAR2_PREFETCH_T1) << "hint " << i;
    }
  }
}

#endif

}  // namespace
