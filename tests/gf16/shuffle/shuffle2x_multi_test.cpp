// The two-plane multi-region multiply-adds: every form (separate pointers,
// strided, packed chunk group, packed with prefetch) equals the single-region
// multiply-add once per input, for 1 to 13 inputs and 1 to 3 blocks; and, in
// the emulated build, where each form prefetches.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "shuffle2x_support.h"

#ifdef PAR2_EMULATED_BUILD
#include "emu/include/par2_prefetch_hook.h"
#endif

namespace {

using gf16test::AlignedBuffer;
using shuffle2xtest::Method;

// Checks the multi-region entry points against a result built by calling the single-region
// _mul_add once per input on the same random starting bytes. The same inputs are handed over as
// offset pointers, as a strided run and as interleaved blocks placed by packedBlockOffset, so
// reading from a wrong address shows up as a wrong sum. The emulated build adds a table-driven
// test: a hook appends prefetch addresses to one static list, which is cleared before each kernel
// call and afterwards turned into offsets within known buffers.
class Shuffle2xMulti : public ::testing::TestWithParam<Method> {};

// Block b of input i of a chunk group packed for packSize inputs of len bytes.
size_t packedBlockOffset(const Method& m, unsigned packSize, size_t len, unsigned i, size_t b) {
  const unsigned group = i / m.interleave;
  const unsigned first = group * m.interleave;
  // The last group is narrower when packSize is not a multiple of the interleave, and its blocks
  // then sit closer together. With an interleave of 3, packSize 5 and two-block regions, input 4
  // is in the group starting at 3 with width 2, so its block 1 lies at 3 * 2 + (1 * 2 + 1) = 9
  // blocks, the last of the ten.
  const unsigned width = packSize - first < m.interleave ? packSize - first : m.interleave;
  return first * len + (b * width + (i - first)) * m.block;
}

TEST_P(Shuffle2xMulti, EveryFormEqualsTheSumOfSingleMultiplyAdds) {
  const Method m = GetParam();
  SKIP_UNLESS_RUNS(m);
  Galois16Mul gf(m.id);
  const void* scratch = gf.getScratch();
  std::mt19937 rng(77);
  const size_t S = m.block;
  for (size_t blocks : {1, 2, 3})
    for (unsigned regions = 1; regions <= 13; ++regions)
      for (unsigned extraPacked : {0u, 1u, m.interleave + 1}) {
        const size_t len = blocks * S;
        // Packing for more inputs than are multiplied separates the layout from the work. One
        // extra can share a group with the last used input; interleave + 1 extras always spill
        // into a further group that holds no used input.
        const unsigned packSize = regions + extraPacked;
        SCOPED_TRACE(testing::Message() << blocks << " blocks, " << regions << " regions, packed for " << packSize);
        // Inputs in the layout, one after another with a gap of junk, behind
        // room for the separate pointers' offset.
        const size_t offset = 2 * S;
        // The extra block keeps the stride a multiple of the block, so every region stays aligned,
        // while the random bytes between regions spoil the sum if a form steps by len instead.
        const size_t stride = len + S;
        AlignedBuffer inputs(offset + packSize * stride, S);
        gf16test::fillRandom(inputs.get(), offset + packSize * stride, rng);
        const uint8_t* in0 = inputs.get() + offset;
        std::vector<uint16_t> coefs(regions);
        for (auto& c : coefs) c = static_cast<uint16_t>(rng());
        const uint16_t special[] = {0, 1, 0x8000, 0xFFFF};
        // Spreads the special coefficients over different positions in the groups: with 7 regions
        // they land on inputs 0, 5, 3 and 1. Where positions coincide, as with 5 regions, the
        // later value replaces the earlier one.
        for (unsigned i = 0; i < regions && i < 4; ++i) coefs[(i * 5) % regions] = special[i];

        // The sum of singles, on a random starting output.
        AlignedBuffer start(len, S), expected(len, S);
        // Starting from random bytes rather than zeros exposes a form that overwrites the output
        // instead of adding to it.
        gf16test::fillRandom(start.get(), len, rng);
        std::memcpy(expected.get(), start.get(), len);
        for (unsigned i = 0; i < regions; ++i)
          gf._mul_add(scratch, expected.get(), in0 + i * stride, len, coefs[i], nullptr);

        // Separate pointers with a shared offset.
        std::vector<const void*> pointers(regions);
        // These point offset bytes before the regions; the call adds the offset to every source
        // and to the output alike, so input i is again read at in0 + i * stride.
        for (unsigned i = 0; i < regions; ++i) pointers[i] = inputs.get() + i * stride;
        AlignedBuffer plainOut(offset + len + S, S);
        std::memcpy(plainOut.get() + offset, start.get(), len);
        // A guard block straight after the region, checked below for writes past len.
        std::memset(plainOut.get() + offset + len, 0x77, S);
        gf._mul_add_multi(scratch, regions, offset, plainOut.get(), pointers.data(), len, coefs.data(), nullptr);
        EXPECT_EQ(0, std::memcmp(plainOut.get() + offset, expected.get(), len)) << "separate pointers";
        for (size_t k = 0; k < S; ++k) ASSERT_EQ(plainOut.get()[offset + len + k], 0x77);

        // Strided, the stride longer than the region.
        AlignedBuffer pf(2 * len, S);
        AlignedBuffer strided(len, S);
        std::memcpy(strided.get(), start.get(), len);
        gf._mul_add_multi_stridepf(scratch, regions, stride, strided.get(), in0, len, coefs.data(), nullptr, pf.get());
        EXPECT_EQ(0, std::memcmp(strided.get(), expected.get(), len)) << "strided";

        // One chunk group; the inputs past `regions` hold junk that must be skipped.
        AlignedBuffer group(packSize * len, S);
        // Junk goes in first and only the used inputs are copied over it, so the slots of the
        // remaining inputs stay random and would change the sum if they were read.
        gf16test::fillRandom(group.get(), packSize * len, rng);
        for (unsigned i = 0; i < regions; ++i)
          for (size_t b = 0; b < blocks; ++b)
            std::memcpy(group.get() + packedBlockOffset(m, packSize, len, i, b), in0 + i * stride + b * S, S);
        AlignedBuffer packed(len, S), packedPf(len, S);
        std::memcpy(packed.get(), start.get(), len);
        std::memcpy(packedPf.get(), start.get(), len);
        // packSize fixes where blocks lie and regions how many inputs are multiplied; coefs has
        // only regions entries, so a coefficient must not be fetched for a skipped input.
        gf._mul_add_multi_packed(scratch, packSize, regions, packed.get(), group.get(), len, coefs.data(), nullptr);
        EXPECT_EQ(0, std::memcmp(packed.get(), expected.get(), len)) << "packed";
        gf._mul_add_multi_packpf(scratch, packSize, regions, packedPf.get(), group.get(), len, coefs.data(), nullptr,
                                 pf.get(), pf.get() + len);
        EXPECT_EQ(0, std::memcmp(packedPf.get(), expected.get(), len)) << "packed with prefetch";
        // The EXPECT checks do not end the test, so this stops at the first failing combination
        // instead of repeating the failure for the rest.
        if (HasFailure()) return;
      }
}

// Nothing to do touches nothing: no region, or length 0.
TEST_P(Shuffle2xMulti, NoRegionOrNoLengthLeavesTheOutput) {
  const Method m = GetParam();
  SKIP_UNLESS_RUNS(m);
  Galois16Mul gf(m.id);
  AlignedBuffer out(m.block, m.block), in(8 * m.block, m.block);
  std::memset(out.get(), 0x5A, m.block);
  std::memset(in.get(), 0x33, 8 * m.block);
  const uint16_t coefs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const void* pointers[1] = {in.get()};
  for (size_t len : {size_t(0), m.block}) {
    // Exactly one of the two is zero in each pass: length 0 with one region, then a full block
    // with none. The output is compared once, after both passes.
    const unsigned regions = len ? 0 : 1;
    gf._mul_add_multi(gf.getScratch(), regions, 0, out.get(), pointers, len, coefs, nullptr);
    gf._mul_add_multi_stridepf(gf.getScratch(), regions, m.block, out.get(), in.get(), len, coefs, nullptr, in.get());
    gf._mul_add_multi_packed(gf.getScratch(), 1, regions, out.get(), in.get(), len, coefs, nullptr);
    gf._mul_add_multi_packpf(gf.getScratch(), 1, regions, out.get(), in.get(), len, coefs, nullptr, in.get(), in.get());
  }
  for (size_t i = 0; i < m.block; ++i) ASSERT_EQ(out.get()[i], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Methods, Shuffle2xMulti, ::testing::ValuesIn(shuffle2xtest::methods()),
                         shuffle2xtest::methodName);

#ifdef PAR2_EMULATED_BUILD

// Where the prefetching forms prefetch, seen through the emulation's hook.
enum Area { kStridePf, kOut, kIn };
// The offset counts from the start of the area's buffer, which makes expectations independent of
// where the buffers were allocated.
struct Hint {
  Area area;
  size_t offset;
  int level;
  bool operator==(const Hint& o) const { return area == o.area && offset == o.offset && level == o.level; }
};
// Lets a failed comparison print readable hints. The letters are indexed by the enum value, so
// their order must follow that of Area.
std::ostream& operator<<(std::ostream& os, const Hint& h) {
  return os << "{"
            << "POI"[h.area] << " +" << h.offset << " level " << h.level << "}";
}

// The hook receives no object to write to, hence the static list. It keeps call order and grows
// until the test clears it.
struct Recorder {
  static std::vector<std::pair<const void*, int>>& hints() {
    static std::vector<std::pair<const void*, int>> list;
    return list;
  }
  static void record(const void* address, int level) { hints().push_back({address, level}); }
};

struct PrefetchCase {
  Galois16Methods method;
  bool strided;  // else packed with prefetch
  unsigned regions;
  size_t len;
  // Passes a null input prefetch address to the packed form; the strided form ignores this field.
  bool inNull;
  std::vector<Hint> expected;
};

constexpr int T1 = PAR2_PREFETCH_T1, T2 = PAR2_PREFETCH_T2;

TEST(Shuffle2xPrefetch, EachFormPrefetchesItsLinesWithItsHint) {
  // Each row lists the complete sequence in order. For example, the packed AVX2 rows of 32 bytes
  // expect only the output line for 3 regions, input offset 0 as well for 5, and input offset 32
  // too for 6; with a null input address the 6-region row keeps just the output hint.
  const std::vector<PrefetchCase> cases = {
      {GF16_SHUFFLE2X_AVX2, true, 3, 96, false, {{kStridePf, 0, T2}, {kStridePf, 64, T2}}},
      {GF16_SHUFFLE2X_AVX2, true, 1, 64, false, {{kStridePf, 32, T2}}},
      {GF16_SHUFFLE2X_AVX2, true, 0, 64, false, {}},
      {GF16_SHUFFLE2X_AVX2, true, 2, 0, false, {}},
      {GF16_SHUFFLE2X_AVX2, false, 6, 32, false, {{kOut, 0, T1}, {kIn, 0, T2}, {kIn, 32, T2}}},
      {GF16_SHUFFLE2X_AVX2, false, 5, 32, false, {{kOut, 0, T1}, {kIn, 0, T2}}},
      {GF16_SHUFFLE2X_AVX2, false, 3, 32, false, {{kOut, 0, T1}}},
      {GF16_SHUFFLE2X_AVX2, false, 6, 32, true, {{kOut, 0, T1}}},
      {GF16_SHUFFLE2X_AVX512,
       true,
       7,
       256,
       false,
       {{kStridePf, 0, T1}, {kStridePf, 64, T1}, {kStridePf, 128, T1}, {kStridePf, 192, T1}}},
      {GF16_SHUFFLE2X_AVX512, true, 2, 192, false, {{kStridePf, 0, T1}, {kStridePf, 64, T1}, {kStridePf, 128, T1}}},
      {GF16_SHUFFLE2X_AVX512,
       false,
       18,
       128,
       false,
       {{kOut, 0, T1}, {kOut, 64, T1}, {kIn, 0, T1}, {kIn, 64, T1}, {kIn, 128, T1}, {kIn, 192, T1}}},
      {GF16_SHUFFLE2X_AVX512, false, 7, 128, false, {{kOut, 0, T1}, {kOut, 64, T1}}},
      {GF16_SHUFFLE2X_AVX512, false, 11, 128, false, {{kOut, 0, T1}, {kOut, 64, T1}}},
      {GF16_SHUFFLE2X_AVX512, false, 18, 128, true, {{kOut, 0, T1}, {kOut, 64, T1}}},
      {GF16_SHUFFLE2X_AVX512, false, 3, 0, false, {}},
  };
  par2_prefetch_hook = Recorder::record;
  for (const PrefetchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << Galois16MethodsText[c.method] << (c.strided ? " strided" : " packed") << ", "
                                    << c.regions << " regions, len " << c.len);
    Galois16Mul gf(c.method);
    // A request that cannot be met falls back to another method, whose hints would say nothing
    // about this row.
    ASSERT_EQ(gf.info().id, c.method);
    // Rows with no length or no regions still get real buffers and a coefficient, sized for one
    // block and one input; the call itself receives the row's own zero.
    const size_t len = c.len ? c.len : gf.info().stride;
    const unsigned inputs = c.regions ? c.regions : 1;
    AlignedBuffer src(inputs * len, 64), dst(len, 64), strideArea(4096, 64), outArea(4096, 64), inArea(4096, 64);
    std::vector<uint16_t> coefs(inputs, 0x1234);
    // Cleared after the set-up and right before the call, so that only this call's hints are
    // compared.
    Recorder::hints().clear();
    if (c.strided)
      gf._mul_add_multi_stridepf(gf.getScratch(), c.regions, len, dst.get(), src.get(), c.len, coefs.data(), nullptr,
                                 strideArea.get());
    else
      gf._mul_add_multi_packpf(gf.getScratch(), inputs, c.regions, dst.get(), src.get(), c.len, coefs.data(), nullptr,
                               c.inNull ? nullptr : inArea.get(), outArea.get());
    std::vector<Hint> seen;
    for (const auto& h : Recorder::hints()) {
      const uint8_t* p = static_cast<const uint8_t*>(h.first);
      const struct {
        Area area;
        const uint8_t* base;
      } areas[] = {{kStridePf, strideArea.get()}, {kOut, outArea.get()}, {kIn, inArea.get()}};
      bool placed = false;
      // The areas are separate allocations, so an address can match one at most. Each is 4096
      // bytes, far beyond the largest expected offset of 192, which leaves room to report a
      // misplaced hint by its offset.
      for (const auto& a : areas)
        if (p >= a.base && p < a.base + 4096) {
          seen.push_back({a.area, static_cast<size_t>(p - a.base), h.second});
          placed = true;
        }
      EXPECT_TRUE(placed) << "prefetch outside the given areas";
    }
    // Vector equality covers the count, order, offset and level, so an additional or repeated
    // prefetch fails as well as an absent one.
    EXPECT_EQ(seen, c.expected);
  }
  // Otherwise later kernel calls in this process would keep adding to the recorder's list.
  par2_prefetch_hook = nullptr;
}

#endif

}  // namespace
