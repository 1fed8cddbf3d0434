// "Shuffle (VBMI)": its table, every word against the reference, the
// prefetch schedule of its kernels (emulated build), where its packers put an
// input of a narrower interleave group, and the multi-region kernels' bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "gf16/gf16_test_support.h"
#include "gf16/gf16mul.h"
#include "gf16/shuffle/gf16_shuffle.h"
#include "gf16/shuffle/gf16_shuffle_vbmi.h"
#include "shuffle_prefetch_hints.h"
#include "shuffle_support.h"
#include "support/gf16_reference.h"
#include "support/guard_buffer.h"

namespace {

using gf16test::AlignedBuffer;
using shuffletest::plainWord;

const shuffletest::ShuffleMethod& vbmi() {
  for (const auto& m : shuffletest::kShuffleMethods)
    if (m.id == GF16_SHUFFLE_VBMI) return m;
  throw std::logic_error("no VBMI row");
}

constexpr size_t kBlock = 128;

// Asked for by number on a processor without VBMI (outside the emulated
// build), the method refuses set-up and another one is taken.
TEST(ShuffleVbmiSetup, RefusedWhereItsInstructionsAreMissing) {
  Galois16Mul gf(GF16_SHUFFLE_VBMI);
  if (shuffletest::kernelsRun(vbmi())) {
    EXPECT_EQ(gf.info().id, GF16_SHUFFLE_VBMI);
    EXPECT_EQ(gf.info().idealInputMultiple, 4u);
  } else {
    EXPECT_NE(gf.info().id, GF16_SHUFFLE_VBMI);
  }
}

TEST(ShuffleVbmiTable, RowsAreTheReductionsOfSixBitsPushedOut) {
  SKIP_UNLESS_KERNELS_RUN(vbmi());
  std::unique_ptr<void, gf16test::FreeDeleter> table(gf16_shuffle_init_vbmi(static_cast<int>(GF16_POLYNOMIAL)));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table.get()) % 64, 0u);
  const uint8_t* bytes = static_cast<const uint8_t*>(table.get());
  struct Row {
    unsigned k;
    uint8_t high, low;
  };
  for (const Row& row : {Row{0, 0x00, 0x00}, Row{1, 0x10, 0x0B}, Row{16, 0x10, 0xBB}, Row{63, 0xC1, 0xA4}}) {
    EXPECT_EQ(bytes[row.k], row.high) << row.k;
    EXPECT_EQ(bytes[64 + row.k], row.low) << row.k;
  }
  // k * x^16 reduced is k times x^16's residue 0x100B.
  for (unsigned k = 0; k < 64; ++k) {
    const uint16_t r = gf16ref::mul(static_cast<uint16_t>(k), 0x100B);
    EXPECT_EQ(bytes[k], r >> 8) << k;
    EXPECT_EQ(bytes[64 + k], r & 0xFF) << k;
    if (k < 16) {
      EXPECT_EQ(bytes[k], k * 16) << k;
    }
  }  // The kernels build in this field's reduction: no table for another field.
  for (int poly : {0x1100A, 0x1100D, 0x1002B, 0x1200B, 0}) {
    std::unique_ptr<void, gf16test::FreeDeleter> other(gf16_shuffle_init_vbmi(poly));
    EXPECT_EQ(other, nullptr) << std::hex << poly;
  }
}

// Every word value through the three single-region kernels, for the
// coefficients at the ends of the doubling chain and some others.
TEST(ShuffleVbmiKernels, EveryWordTimesCornerCoefficients) {
  SKIP_UNLESS_KERNELS_RUN(vbmi());
  Galois16Mul gf(GF16_SHUFFLE_VBMI);
  ASSERT_EQ(gf.info().id, GF16_SHUFFLE_VBMI);
  const size_t len = 65536 * 2;
  std::vector<uint16_t> words(65536), base(65536);
  for (uint32_t w = 0; w < 65536; ++w) {
    words[w] = static_cast<uint16_t>(w);
    base[w] = static_cast<uint16_t>(w * 40503u + 11);
  }
  AlignedBuffer src(len), baseLayout(len), product(len), sum(len), sumPf(len), pf(len);
  gf.prepare(src.get(), words.data(), len);
  gf.prepare(baseLayout.get(), base.data(), len);
  std::mt19937 rng(3);
  std::vector<uint16_t> coefs = {0, 1, 2, 3, 0x8000, 0x8001, 0xFFFF, 0x100B, 0x4000, 0x003F, 0x0FC0, 0xFC00};
  for (int i = 0; i < 6; ++i) coefs.push_back(static_cast<uint16_t>(rng()));
  for (uint16_t coef : coefs) {
    SCOPED_TRACE(testing::Message() << "coefficient " << coef);
    gf._mul(gf.getScratch(), product.get(), src.get(), len, coef, nullptr);
    std::memcpy(sum.get(), baseLayout.get(), len);
    gf._mul_add(gf.getScratch(), sum.get(), src.get(), len, coef, nullptr);
    std::memcpy(sumPf.get(), baseLayout.get(), len);
    gf._mul_add_pf(gf.getScratch(), sumPf.get(), src.get(), len, coef, nullptr, pf.get());
    for (AlignedBuffer* b : {&product, &sum, &sumPf}) gf.finish(b->get(), len);
    const gf16ref::Multiplier ref(coef);
    for (uint32_t w = 0; w < 65536; ++w) {
      const uint16_t p = ref(static_cast<uint16_t>(w));
      if (product.words()[w] != p || sum.words()[w] != (p ^ base[w]) || sumPf.words()[w] != (p ^ base[w])) {
        ADD_FAILURE() << "word " << w << ": mul " << product.words()[w] << " muladd " << sum.words()[w] << " muladd_pf "
                      << sumPf.words()[w] << ", expected " << p;
        break;
      }
    }
  }
  // 0x8000 * 2 is the reduction of x^16.
  EXPECT_EQ(gf16ref::mul(0x8000, 2), 0x100B);
}

#ifdef PAR2_EMULATED_BUILD
class ShuffleVbmiPrefetch : public shuffletest::PrefetchHintTest {};

TEST_F(ShuffleVbmiPrefetch, SingleRegionNamesOneLinePerBlock) {
  std::unique_ptr<void, gf16test::FreeDeleter> table(gf16_shuffle_init_vbmi(static_cast<int>(GF16_POLYNOMIAL)));
  AlignedBuffer dst(384), src(384);
  const std::pair<size_t, std::vector<size_t>> rows[] = {{0, {}}, {128, {0}}, {384, {0, 64, 128}}};
  for (const auto& row : rows) {
    hints().clear();
    gf16_shuffle_muladd_prefetch_vbmi(table.get(), dst.get(), src.get(), row.first, 0x1234, nullptr, kOut);
    EXPECT_EQ(offsetsFrom(kOut), row.second) << "len " << row.first;
    EXPECT_EQ(hints().size(), row.second.size());
  }
}

// len 256: a prefetching pass names two lines. Passes 0 and 1 (full or
// partial) take the output stream; full passes after them the input stream.
TEST_F(ShuffleVbmiPrefetch, MultiRegionStreamsPerPass) {
  const size_t len = 256;
  const unsigned packSize = 16;
  std::unique_ptr<void, gf16test::FreeDeleter> table(gf16_shuffle_init_vbmi(static_cast<int>(GF16_POLYNOMIAL)));
  AlignedBuffer dst(len), src(packSize * len);
  std::vector<uint16_t> coefs(packSize, 0x4321);
  const std::vector<size_t> none, half = {0, 64}, whole = {0, 64, 128, 192};
  struct Row {
    unsigned regions;
    const std::vector<size_t>& out;
    const std::vector<size_t>& in;
  };
  const Row rows[] = {{1, half, none},   {3, half, none},   {4, half, none},   {5, whole, none},
                      {8, whole, none},  {9, whole, none},  {11, whole, none}, {12, whole, half},
                      {13, whole, half}, {15, whole, half}, {16, whole, whole}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.regions << " regions");
    hints().clear();
    gf16_shuffle_muladd_multi_stridepf_vbmi(table.get(), row.regions, len, dst.get(), src.get(), len, coefs.data(),
                                            nullptr, kOut);
    EXPECT_EQ(offsetsFrom(kOut), row.out);
    EXPECT_EQ(hints().size(), row.out.size());

    hints().clear();
    gf16_shuffle_muladd_multi_packpf_vbmi(table.get(), packSize, row.regions, dst.get(), src.get(), len, coefs.data(),
                                          nullptr, kIn, kOut);
    EXPECT_EQ(offsetsFrom(kOut), row.out);
    EXPECT_EQ(offsetsFrom(kIn), row.in);
    EXPECT_EQ(hints().size(), row.out.size() + row.in.size());

    hints().clear();
    gf16_shuffle_muladd_multi_packpf_vbmi(table.get(), packSize, row.regions, dst.get(), src.get(), len, coefs.data(),
                                          nullptr, nullptr, kOut);
    EXPECT_EQ(offsetsFrom(kOut), row.out);
    EXPECT_EQ(hints().size(), row.out.size());

    hints().clear();
    std::vector<const void*> ptrs(row.regions);
    for (unsigned r = 0; r < row.regions; ++r) ptrs[r] = src.get() + r * len;
    gf16_shuffle_muladd_multi_vbmi(table.get(), row.regions, 0, dst.get(), ptrs.data(), len, coefs.data(), nullptr);
    gf16_shuffle_muladd_multi_packed_vbmi(table.get(), packSize, row.regions, dst.get(), src.get(), len, coefs.data(),
                                          nullptr);
    EXPECT_TRUE(hints().empty());
  }
  hints().clear();
  gf16_shuffle_muladd_multi_packpf_vbmi(table.get(), packSize, 9, dst.get(), src.get(), 0, coefs.data(), nullptr, kIn,
                                        kOut);
  gf16_shuffle_muladd_multi_stridepf_vbmi(table.get(), 9, len, dst.get(), src.get(), 0, coefs.data(), nullptr, kOut);
  EXPECT_TRUE(hints().empty());
}
#endif

// Input 5 of a pack of six is member 1 of a group of width 2: block b of its
// chunk at 4 * Lc + (2b + 1) * 128 of its chunk group, its checksum block the
// last block of the last chunk. A 200-byte source ending at an inaccessible
// page gives a whole block and a 72-byte tail; the bytes of the other inputs
// stay as they were.
TEST(ShuffleVbmiPacking, NarrowGroupMemberAndMaskedTail) {
  SKIP_UNLESS_KERNELS_RUN(vbmi());
  Galois16Mul gf(GF16_SHUFFLE_VBMI);
  const size_t srcLen = 200, sliceLen = 2 * kBlock, chunkLen = 2 * kBlock, stream = sliceLen + kBlock;
  const unsigned packSize = 6, input = 5;
  std::vector<uint8_t> data(srcLen);
  std::mt19937 rng(17);
  gf16test::fillRandom(data.data(), srcLen, rng);
  GuardBuffer source(srcLen);
  source.fill(data.data());
  AlignedBuffer packed(packSize * stream);
  std::memset(packed.get(), 0xA5, packSize * stream);
  gf.prepare_packed_cksum(packed.get(), source.data(), srcLen, sliceLen, packSize, input, chunkLen);

  // The input's three blocks as the plain converter and the checksum give them.
  AlignedBuffer expected(stream);
  gf.prepare(expected.get(), data.data(), srcLen);
  std::vector<uint8_t> sentinel(kBlock, 0xA5);
  const size_t places[3] = {4 * chunkLen + 1 * kBlock, 4 * chunkLen + 3 * kBlock,
                            packSize * chunkLen + 4 * kBlock + 1 * kBlock};
  for (size_t at = 0; at < packSize * stream; at += kBlock) {
    const size_t* place = std::find(places, places + 3, at);
    if (place == places + 3) {
      EXPECT_EQ(0, std::memcmp(packed.get() + at, sentinel.data(), kBlock)) << "foreign block at " << at;
    } else if (place - places < 2) {
      EXPECT_EQ(0, std::memcmp(packed.get() + at, expected.get() + (place - places) * kBlock, kBlock))
          << "data block at " << at;
    }
  }
  // The tail block's words 36 to 63 are zero.
  AlignedBuffer tail(kBlock);
  std::memcpy(tail.get(), packed.get() + places[1], kBlock);
  for (size_t w = 36; w < 64; ++w) EXPECT_EQ(gf16_shuffle64_replace_word(tail.get(), w, 0), 0) << w;
  // The checksum block: two blocks folded, words 32 to 63 zero.
  std::vector<uint16_t> lanes(32, 0);
  for (size_t b = 0; b < 2; ++b) {
    for (auto& l : lanes) l = gf16ref::mul(l, 2);
    for (size_t j = 0; j < 32; ++j) {
      const size_t lo = b * 128 + 2 * j, hi = b * 128 + 64 + 2 * j;
      const uint16_t first = lo < srcLen ? plainWord(data.data(), lo / 2) : 0;
      const uint16_t second = hi < srcLen ? plainWord(data.data(), hi / 2) : 0;
      lanes[j] ^= first ^ second;
    }
  }
  AlignedBuffer checksum(kBlock);
  std::memcpy(checksum.get(), packed.get() + places[2], kBlock);
  for (size_t w = 0; w < 64; ++w)
    EXPECT_EQ(gf16_shuffle64_replace_word(checksum.get(), w, 0), w < 32 ? lanes[w] : 0) << "checksum word " << w;
}

// One word w at word 0 of a slice of N blocks: lane 0 is w * x^(N-1), the
// zero blocks folded at once; an input of zeros has a zero checksum block.
TEST(ShuffleVbmiPacking, ChecksumOfOneWordThroughZeroBlocks) {
  SKIP_UNLESS_KERNELS_RUN(vbmi());
  Galois16Mul gf(GF16_SHUFFLE_VBMI);
  for (size_t blocks : {size_t(1), size_t(3), size_t(9)}) {
    for (uint16_t w : {uint16_t(0), uint16_t(1), uint16_t(0x8000), uint16_t(0xBEEF)}) {
      SCOPED_TRACE(testing::Message() << blocks << " blocks, word " << w);
      const size_t sliceLen = blocks * kBlock;
      const uint8_t plain[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
      AlignedBuffer packed(sliceLen + kBlock);
      gf.prepare_packed_cksum(packed.get(), plain, 2, sliceLen, 1, 0, sliceLen + kBlock);
      AlignedBuffer checksum(kBlock);
      std::memcpy(checksum.get(), packed.get() + sliceLen, kBlock);
      const uint16_t lane0 = gf16ref::mul(w, gf16ref::pow(2, static_cast<uint32_t>(blocks - 1)));
      for (size_t i = 0; i < 64; ++i) EXPECT_EQ(gf16_shuffle64_replace_word(checksum.get(), i, 0), i ? 0 : lane0) << i;
    }
  }
}

TEST(ShuffleVbmiMulti, ReadsNoBlockPastTheLastMemberAndKeepsBytesBeforeTheOffset) {
  SKIP_UNLESS_KERNELS_RUN(vbmi());
  Galois16Mul gf(GF16_SHUFFLE_VBMI);
  const size_t len = 2 * kBlock;
  const unsigned packSize = 8, regions = 5;
  std::mt19937 rng(23);
  AlignedBuffer plain(packSize * len), packed(packSize * len);
  gf16test::fillRandom(plain.get(), packSize * len, rng);
  for (unsigned r = 0; r < packSize; ++r)
    gf.prepare_packed(packed.get(), plain.get() + r * len, len, len, packSize, r, len);
  std::vector<uint16_t> coefs(packSize);
  for (auto& c : coefs) c = static_cast<uint16_t>(rng() | 1);
  std::vector<uint16_t> expected(len / 2, 0);
  for (unsigned r = 0; r < regions; ++r)
    for (size_t w = 0; w < len / 2; ++w) expected[w] ^= gf16ref::mul(coefs[r], plainWord(plain.get() + r * len, w));

  // Input 4 is member 0 of a group of width 4: its last block ends at
  // 4 * len + (4 + 1) * 128, where the inaccessible page begins.
  const size_t readEnd = 4 * len + 5 * kBlock;
  GuardBuffer bounded(readEnd);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(bounded.data()) % 64, 0u);
  bounded.fill(packed.get());
  for (bool prefetching : {false, true}) {
    AlignedBuffer out(len);
    std::memset(out.get(), 0, len);
    if (prefetching)
      gf.mul_add_multi_packpf(packSize, regions, out.get(), bounded.data(), len, coefs.data(), nullptr, nullptr,
                              out.get());
    else
      gf.mul_add_multi_packed(packSize, regions, out.get(), bounded.data(), len, coefs.data(), nullptr);
    gf.finish(out.get(), len);
    for (size_t w = 0; w < len / 2; ++w) ASSERT_EQ(out.words()[w], expected[w]) << "word " << w;
  }

  // By pointer at offset 128: the destination's first block is left alone.
  AlignedBuffer inputs(regions * (len + kBlock)), dst(len + kBlock);
  std::vector<const void*> ptrs(regions);
  for (unsigned r = 0; r < regions; ++r) {
    gf.prepare(inputs.get() + r * (len + kBlock) + kBlock, plain.get() + r * len, len);
    ptrs[r] = inputs.get() + r * (len + kBlock);
  }
  std::memset(dst.get(), 0x5A, kBlock);
  std::memset(dst.get() + kBlock, 0, len);
  gf.mul_add_multi(regions, kBlock, dst.get(), ptrs.data(), len, coefs.data(), nullptr);
  for (size_t i = 0; i < kBlock; ++i) ASSERT_EQ(dst.get()[i], 0x5A) << i;
  gf.finish(dst.get() + kBlock, len);
  for (size_t w = 0; w < len / 2; ++w) ASSERT_EQ(plainWord(dst.get() + kBlock, w), expected[w]) << "word " << w;
}

}  // namespace
