// The vector multi-region adds against a scalar model: the plain add, and
// every packed member over the layout of its interleave groups. The AVX2 and
// AVX-512 members run natively where the processor has them, and on SIMDe in
// the emulated build, which also records where they prefetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gf16/add/gf_add.h"
#include "gf16/gf16_kernels.h"
#include "gf16/gf16_test_support.h"
#include "add_support.h"

#ifdef PAR2_EMULATED_BUILD
#include "emu/include/par2_prefetch_hook.h"
#endif

namespace {

using gf16test::AlignedBuffer;
using gf16test::fillRandom;

using addtest::Isa;
using addtest::runnable;
using addtest::widthOf;

struct PackedMember {
  const char* name;
  Isa isa;
  unsigned vectors;     // V
  unsigned interleave;  // I
  unsigned fullPass;    // N
  Galois16AddPackedFunc packed;
  Galois16AddPackPfFunc packpf;

  size_t block() const { return vectors * widthOf(isa); }
};

const PackedMember kPackedMembers[] = {
    {"v2i1_sse2", Isa::Sse2, 2, 1, 4, gf_add_multi_packed_v2i1_sse2, gf_add_multi_packpf_v2i1_sse2},
    {"v16i1_sse2", Isa::Sse2, 16, 1, 4, gf_add_multi_packed_v16i1_sse2, gf_add_multi_packpf_v16i1_sse2},
    {"v1i6_sse2", Isa::Sse2, 1, 6, 18, gf_add_multi_packed_v1i6_sse2, gf_add_multi_packpf_v1i6_sse2},
    {"v2i3_sse2", Isa::Sse2, 2, 3, 12, gf_add_multi_packed_v2i3_sse2, gf_add_multi_packpf_v2i3_sse2},
    {"v1i2_sse2", Isa::Sse2, 1, 2, 8, gf_add_multi_packed_v1i2_sse2, gf_add_multi_packpf_v1i2_sse2},
    {"v2i1_avx2", Isa::Avx2, 2, 1, 6, gf_add_multi_packed_v2i1_avx2, gf_add_multi_packpf_v2i1_avx2},
    {"v16i1_avx2", Isa::Avx2, 16, 1, 6, gf_add_multi_packed_v16i1_avx2, gf_add_multi_packpf_v16i1_avx2},
    {"v2i3_avx2", Isa::Avx2, 2, 3, 12, gf_add_multi_packed_v2i3_avx2, gf_add_multi_packpf_v2i3_avx2},
    {"v1i2_avx2", Isa::Avx2, 1, 2, 8, gf_add_multi_packed_v1i2_avx2, gf_add_multi_packpf_v1i2_avx2},
    {"v1i6_avx2", Isa::Avx2, 1, 6, 18, gf_add_multi_packed_v1i6_avx2, gf_add_multi_packpf_v1i6_avx2},
    {"v1i1_avx2", Isa::Avx2, 1, 1, 6, gf_add_multi_packed_v1i1_avx2, gf_add_multi_packpf_v1i1_avx2},
    {"v2i3_avx512", Isa::Avx512, 2, 3, 12, gf_add_multi_packed_v2i3_avx512, gf_add_multi_packpf_v2i3_avx512},
    {"v2i4_avx512", Isa::Avx512, 2, 4, 12, gf_add_multi_packed_v2i4_avx512, gf_add_multi_packpf_v2i4_avx512},
    {"v2i6_avx512", Isa::Avx512, 2, 6, 18, gf_add_multi_packed_v2i6_avx512, gf_add_multi_packpf_v2i6_avx512},
    {"v1i6_avx512", Isa::Avx512, 1, 6, 18, gf_add_multi_packed_v1i6_avx512, gf_add_multi_packpf_v1i6_avx512},
    {"v16i6_avx512", Isa::Avx512, 16, 6, 18, gf_add_multi_packed_v16i6_avx512, gf_add_multi_packpf_v16i6_avx512},
    {"v1i12_avx512", Isa::Avx512, 1, 12, 12, gf_add_multi_packed_v1i12_avx512, gf_add_multi_packpf_v1i12_avx512},
    {"v1i1_avx512", Isa::Avx512, 1, 1, 6, gf_add_multi_packed_v1i1_avx512, gf_add_multi_packpf_v1i1_avx512},
    {"v1i2_avx512", Isa::Avx512, 1, 2, 8, gf_add_multi_packed_v1i2_avx512, gf_add_multi_packpf_v1i2_avx512},
    {"v1i3_avx512", Isa::Avx512, 1, 3, 12, gf_add_multi_packed_v1i3_avx512, gf_add_multi_packpf_v1i3_avx512},
    {"v2i1_avx512", Isa::Avx512, 2, 1, 6, gf_add_multi_packed_v2i1_avx512, gf_add_multi_packpf_v2i1_avx512},
    {"v2i2_avx512", Isa::Avx512, 2, 2, 8, gf_add_multi_packed_v2i2_avx512, gf_add_multi_packpf_v2i2_avx512},
};

std::vector<PackedMember> runnablePackedMembers() {
  std::vector<PackedMember> members;
  for (const PackedMember& m : kPackedMembers)
    if (runnable(m.isa)) members.push_back(m);
  return members;
}

size_t packedOffset(const PackedMember& m, unsigned packSize, size_t len, unsigned n, size_t p) {
  return addtest::packedOffset(m.block(), m.interleave, packSize, len, n, p);
}

struct PackedCase {
  unsigned packSize, regions;
  size_t len;
};

std::ostream& operator<<(std::ostream& os, const PackedCase& c) {
  return os << "inputPackSize " << c.packSize << ", regions " << c.regions << ", len " << c.len;
}

// A chunk group of random inputs and a random destination with guard bytes
// on both sides; expected is the destination XOR the first `regions` inputs.
class PackedFixture {
 public:
  static constexpr size_t kGuard = 64;

  PackedFixture(const PackedMember& m, const PackedCase& c, std::mt19937& rng)
      : group(c.packSize * c.len), out(c.len + 2 * kGuard), expected(c.len + 2 * kGuard) {
    std::vector<uint8_t> input(c.len);
    fillRandom(out.get(), out.bytes(), rng);
    std::memcpy(expected.data(), out.get(), out.bytes());
    for (unsigned n = 0; n < c.packSize; ++n) {
      fillRandom(input.data(), input.size(), rng);
      for (size_t p = 0; p < c.len; ++p) {
        group.get()[packedOffset(m, c.packSize, c.len, n, p)] = input[p];
        if (n < c.regions) expected[kGuard + p] ^= input[p];
      }
    }
  }

  uint8_t* dst() const { return out.get() + kGuard; }
  const uint8_t* src() const { return group.get(); }
  std::vector<uint8_t> result() const { return std::vector<uint8_t>(out.get(), out.get() + out.bytes()); }

  AlignedBuffer group, out;
  std::vector<uint8_t> expected;
};

// Region counts around the pass sizes, each packed for several inputPackSize
// values (so the last interleave group is full or narrower), at a few lengths.
std::vector<PackedCase> packedCases(const PackedMember& m) {
  const unsigned I = m.interleave, N = m.fullPass;
  std::set<unsigned> regionCounts;
  for (unsigned r = 0; r <= N + 1; ++r) regionCounts.insert(r);
  for (unsigned r : {2 * N, 2 * N + 1, 3 * N, 3 * N + I + 1}) regionCounts.insert(r);
  std::vector<PackedCase> cases;
  for (unsigned regions : regionCounts) {
    const unsigned roundedUp = (regions + I - 1) / I * I;
    const std::set<unsigned> packSizes = {std::max(regions, 1u), regions + 1, regions + I - 1, roundedUp};
    for (unsigned packSize : packSizes)
      for (size_t blocks : {0, 1, 3}) cases.push_back({packSize, regions, blocks * m.block()});
  }
  return cases;
}

class PackedAdd : public ::testing::TestWithParam<PackedMember> {};

TEST_P(PackedAdd, MatchesTheLayoutModelWithAndWithoutPrefetch) {
  const PackedMember& m = GetParam();
  std::mt19937 rng(m.block() * 31 + m.interleave);
  AlignedBuffer nextGroup(4096);
  for (const PackedCase& c : packedCases(m)) {
    SCOPED_TRACE(testing::Message() << c);
    for (int form = 0; form < 3; ++form) {
      PackedFixture f(m, c, rng);
      if (form == 0)
        m.packed(c.packSize, c.regions, f.dst(), f.src(), c.len);
      else
        m.packpf(c.packSize, c.regions, f.dst(), f.src(), c.len, form == 1 ? nextGroup.get() : nullptr,
                 f.dst() + c.len);
      ASSERT_EQ(f.result(), f.expected) << (form == 0 ? "packed" : form == 1 ? "packpf" : "packpf, no prefetchIn");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Members, PackedAdd, ::testing::ValuesIn(runnablePackedMembers()),
                         [](const testing::TestParamInfo<PackedMember>& info) { return info.param.name; });

// No input or no length: nothing is read or written (null pointers would
// fault at the first access).
TEST_P(PackedAdd, NothingToDoTouchesNoMemory) {
  const PackedMember& m = GetParam();
  m.packed(m.fullPass, 0, nullptr, nullptr, m.block());
  m.packed(m.fullPass, m.fullPass, nullptr, nullptr, 0);
  m.packpf(m.fullPass, 0, nullptr, nullptr, m.block(), nullptr, nullptr);
  m.packpf(m.fullPass, m.fullPass, nullptr, nullptr, 0, nullptr, nullptr);
}

// The layout rule on the documented example: 64-byte blocks, three inputs
// per group, packed for 8 inputs, 7 added. Input 4 (member 1 of group 1)
// has its blocks at 448 and 640, input 6 (member 0 of the two-wide group 2)
// at 768 and 896; input 7 at 832 and 960 is not added.
TEST(PackedAdd, WorkedExampleOfANarrowLastGroup) {
  if (!runnable(Isa::Avx2)) GTEST_SKIP() << "no AVX2";
  AlignedBuffer group(8 * 128), dst(128);
  const struct {
    size_t at;
    uint8_t value;
  } marks[] = {{448, 0x01}, {640, 0x02}, {768, 0x10}, {896, 0x20}, {832, 0x40}, {960, 0x80}};
  for (const auto& mark : marks) group.get()[mark.at + 5] = mark.value;
  gf_add_multi_packed_v2i3_avx2(8, 7, dst.get(), group.get(), 128);
  std::vector<uint8_t> expected(128, 0);
  expected[5] = 0x11;
  expected[64 + 5] = 0x22;
  EXPECT_EQ(std::vector<uint8_t>(dst.get(), dst.get() + 128), expected);
}

struct PlainMember {
  const char* name;
  Isa isa;
  Galois16AddMultiFunc add;
};

const PlainMember kPlainMembers[] = {
    {"sse2", Isa::Sse2, gf_add_multi_sse2},
    {"avx2", Isa::Avx2, gf_add_multi_avx2},
    {"avx512", Isa::Avx512, gf_add_multi_avx512},
};

// Sources and destination of one plain add, each offset + len + a guard long.
struct PlainFixture {
  PlainFixture(unsigned regions, size_t offset, size_t len, std::mt19937& rng) : dst(offset + len + 64) {
    fillRandom(dst.get(), dst.bytes(), rng);
    expected.assign(dst.get(), dst.get() + dst.bytes());
    for (unsigned k = 0; k < regions; ++k) {
      src.emplace_back(offset + len + 64);
      fillRandom(src.back().get(), src.back().bytes(), rng);
      for (size_t p = offset; p < offset + len; ++p) expected[p] ^= src.back().get()[p];
    }
    for (const AlignedBuffer& s : src) pointers.push_back(s.get());
  }
  std::vector<uint8_t> result() const { return std::vector<uint8_t>(dst.get(), dst.get() + dst.bytes()); }

  AlignedBuffer dst;
  std::vector<AlignedBuffer> src;
  std::vector<const void*> pointers;
  std::vector<uint8_t> expected;
};

// 0 to 13 sources cover one and two full passes with and without a
// remainder for 4 and 6 sources per pass; bytes outside the range stay.
TEST(PlainAdd, EveryMemberAddsEverySourceInRange) {
  std::mt19937 rng(5);
  for (const PlainMember& m : kPlainMembers) {
    if (!runnable(m.isa)) continue;
    const size_t w = widthOf(m.isa);
    for (unsigned regions = 0; regions <= 13; ++regions)
      for (size_t offset : {size_t(0), w, 3 * w})
        for (size_t len : {size_t(0), w, 2 * w, 7 * w, size_t(512)}) {
          SCOPED_TRACE(testing::Message()
                       << m.name << ": " << regions << " sources, offset " << offset << ", len " << len);
          PlainFixture f(regions, offset, len, rng);
          m.add(regions, offset, f.dst.get(), f.pointers.data(), len);
          ASSERT_EQ(f.result(), f.expected);
        }
  }
}

TEST(PlainAdd, NothingToDoTouchesNoMemory) {
  const void* const sources[2] = {nullptr, nullptr};
  for (const PlainMember& m : kPlainMembers) {
    if (!runnable(m.isa)) continue;
    m.add(0, 0, nullptr, nullptr, widthOf(m.isa));
    m.add(2, 64, nullptr, sources, 0);
  }
}

// The same inputs give the same bytes whatever the instruction set: plain,
// and packed members of one layout (V, I) each reading its own packing.
TEST(AddMembers, SameBytesOnEveryInstructionSet) {
  const size_t len = 384;  // whole blocks for every width with V <= 2
  for (unsigned regions : {5u, 7u, 12u, 19u}) {
    std::map<std::string, std::vector<uint8_t>> plainResults;
    for (const PlainMember& m : kPlainMembers) {
      if (!runnable(m.isa)) continue;
      std::mt19937 rng(regions);
      PlainFixture f(regions, 64, len, rng);
      m.add(regions, 64, f.dst.get(), f.pointers.data(), len);
      plainResults[m.name] = f.result();
    }
    for (const auto& r : plainResults) EXPECT_EQ(r.second, plainResults.begin()->second) << r.first;

    std::map<std::pair<unsigned, unsigned>, std::vector<uint8_t>> byLayout;
    for (const PackedMember& m : runnablePackedMembers()) {
      if (m.vectors > 2) continue;
      std::mt19937 rng(regions);
      std::vector<uint8_t> inputs((regions + 1) * len), dst(len);
      fillRandom(inputs.data(), inputs.size(), rng);
      fillRandom(dst.data(), dst.size(), rng);
      const PackedCase c{regions + 1, regions, len};
      AlignedBuffer group(c.packSize * len), out(len);
      for (unsigned n = 0; n < c.packSize; ++n)
        for (size_t p = 0; p < len; ++p) group.get()[packedOffset(m, c.packSize, len, n, p)] = inputs[n * len + p];
      std::memcpy(out.get(), dst.data(), len);
      m.packpf(c.packSize, regions, out.get(), group.get(), len, nullptr, out.get() + len);
      const std::vector<uint8_t> result(out.get(), out.get() + len);
      const auto layout = std::make_pair(m.vectors, m.interleave);
      if (byLayout.count(layout))
        EXPECT_EQ(result, byLayout[layout]) << m.name << ", " << regions << " regions";
      else
        byLayout[layout] = result;
    }
  }
}

#ifdef PAR2_EMULATED_BUILD

const PackedMember& packedMember(const std::string& name) {
  for (const PackedMember& m : kPackedMembers)
    if (name == m.name) return m;
  throw std::invalid_argument(name);
}

// Prefetch hints of the emulated members, in the order given.
std::vector<std::pair<const void*, int>> recordedPrefetches;

void recordPrefetch(const void* address, int level) {
  recordedPrefetches.emplace_back(address, level);
}

// A range a call is expected to prefetch: bytes from the next output block
// or from the next chunk group, counted from its start.
struct PrefetchRange {
  bool fromOutput;
  size_t start, bytes;
};

struct PrefetchCase {
  const char* member;
  unsigned packSize, regions;
  size_t len;
  bool inputGiven;
  bool prefetchForm;
  std::vector<PrefetchRange> expected;
};

// The prefetch rule, on members of each block size and interleave shape:
// the first 2^s passes cover the next output block in shares of len >> s
// bytes, each later full pass the next share of the next chunk group; the
// other passes, and the form without prefetch, prefetch nothing.
TEST(PackedAddPrefetch, FollowsTheRuleOfPasses) {
  const bool out = true, in = false;
  const PrefetchCase cases[] = {
      {"v2i3_avx512", 3, 0, 512, true, true, {}},
      {"v2i3_avx512", 6, 5, 0, true, true, {}},
      // A single pass with V = 2: only the first half of the next output.
      {"v2i3_avx512", 3, 3, 512, true, true, {{out, 0, 256}}},
      // A single pass with V = 1: the whole next output.
      {"v1i6_avx512", 6, 6, 256, true, true, {{out, 0, 256}}},
      // Three full passes with V = 1: the second and third read ahead.
      {"v1i6_avx512", 54, 54, 256, true, true, {{out, 0, 256}, {in, 0, 256}, {in, 256, 256}}},
      // Three full passes with V = 2: the third alone reads ahead.
      {"v2i3_avx512", 36, 36, 512, true, true, {{out, 0, 256}, {out, 256, 256}, {in, 0, 256}}},
      {"v2i3_avx512", 36, 36, 512, false, true, {{out, 0, 256}, {out, 256, 256}}},
      {"v2i3_avx512", 36, 36, 512, true, false, {}},
      // Whole-group and partial-group passes after the full ones: nothing.
      {"v2i3_avx512", 41, 40, 512, true, true, {{out, 0, 256}, {out, 256, 256}, {in, 0, 256}}},
      {"v1i12_avx512", 30, 29, 256, true, true, {{out, 0, 256}, {in, 0, 256}}},
      // Interleave 1: the remainder pass prefetches nothing.
      {"v1i1_avx512", 13, 13, 256, true, true, {{out, 0, 256}, {in, 0, 256}}},
      {"v2i1_avx512", 13, 13, 512, true, true, {{out, 0, 256}, {out, 256, 256}}},
      // 1024-byte blocks: eight lines per block and pass.
      {"v16i6_avx512", 54, 54, 2048, true, true, {{out, 0, 1024}, {out, 1024, 1024}, {in, 0, 1024}}},
  };
  std::mt19937 rng(3);
  AlignedBuffer nextGroup(4096);
  par2_prefetch_hook = recordPrefetch;
  for (const PrefetchCase& c : cases) {
    const PackedMember& m = packedMember(c.member);
    SCOPED_TRACE(testing::Message() << m.name << ": " << (PackedCase{c.packSize, c.regions, c.len})
                                    << (c.inputGiven ? "" : ", no prefetchIn") << (c.prefetchForm ? "" : ", packed"));
    PackedFixture f(m, {c.packSize, c.regions, c.len}, rng);
    const uint8_t* prefetchOut = f.dst() + c.len;
    recordedPrefetches.clear();
    if (c.prefetchForm)
      m.packpf(c.packSize, c.regions, f.dst(), f.src(), c.len, c.inputGiven ? nextGroup.get() : nullptr, prefetchOut);
    else
      m.packed(c.packSize, c.regions, f.dst(), f.src(), c.len);
    EXPECT_EQ(f.result(), f.expected);

    // Per block of B bytes, B >> s bytes of the range: a hint per line.
    const size_t share = m.vectors >= 2 ? m.block() / 2 : m.block();
    std::vector<std::pair<const void*, int>> expected;
    for (const PrefetchRange& r : c.expected) {
      const uint8_t* base = (r.fromOutput ? prefetchOut : nextGroup.get()) + r.start;
      for (size_t at = 0; at < r.bytes; at += share)
        for (size_t line = 0; line < std::max<size_t>(share, 64); line += 64)
          expected.emplace_back(base + at + line, PAR2_PREFETCH_T1);
    }
    EXPECT_EQ(recordedPrefetches, expected);
  }
  par2_prefetch_hook = nullptr;
}

#endif

}  // namespace
