// The checksummed copy: slots, zero padding, the check, and reads that stay
// inside the source.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "gf16/cksum/gf16_cksum_base.h"
#include "gf16/gfmat_coeff.h"
#include "gf16_test_support.h"
#include "support/gf16_reference.h"

namespace {

// Runs each checksummed copy the processor supports through one set of tests, each copy paired
// with the check that verifies it. A copy writes the data, zeros up to the slice length, then one
// block of checksum; the check copies the slice out again and returns 1 if the checksum agrees.
// The checksum depends on the block size, so it is compared with a slow reference computed for the
// same block, and a slot is only ever checked by its own member.
struct Member {
  const char* name;
  size_t block;
  void (*copy)(void*, const void*, size_t, size_t);
  int (*check)(void*, const void*, size_t);
};

std::vector<Member> runnableMembers() {
  std::vector<Member> members = {
      {"generic", 8, gf16_cksum_copy_generic, gf16_cksum_copy_check_generic},
      {"sse2", 16, gf16_cksum_copy_sse2, gf16_cksum_copy_check_sse2},
  };
#ifdef PAR2_EMULATED_BUILD
  // Every member runs on SIMDe.
  const bool avx2 = true, avx512 = true;
#else
  // Members above the baseline are listed only if the processor has their instructions, since
  // calling them without would end the whole run with an illegal instruction.
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
  if (avx2) members.push_back({"avx2", 32, gf16_cksum_copy_avx2, gf16_cksum_copy_check_avx2});
  if (avx512) members.push_back({"avx512", 64, gf16_cksum_copy_avx512, gf16_cksum_copy_check_avx512});
  return members;
}

// GoogleTest finds this overload by its name and prints the member's name in messages instead of
// the raw bytes of the struct.
void PrintTo(const Member& member, std::ostream* os) {
  *os << member.name;
}

// Horner over B-byte blocks of the zero-padded slot.
std::vector<uint16_t> referenceChecksum(const uint8_t* slot, size_t sliceLen, size_t block) {
  // One 16-bit sum for each word position in a block, each independent of its neighbours. A slice
  // length of 0 skips the loop and leaves the checksum all zero.
  std::vector<uint16_t> h(block / 2, 0);
  for (size_t b = 0; b * block < sliceLen; ++b) {
    for (auto& l : h) l = gf16ref::mul(l, 2);
    for (size_t w = 0; w < block / 2; ++w) {
      const size_t at = b * block + 2 * w;
      // Bytes past the slice count as zero instead of being read, as the checksum itself is stored
      // there. With a slice of 5 and a block of 8, word 2 takes its low byte from slot[4] and a
      // high byte of 0.
      const uint16_t lo = at < sliceLen ? slot[at] : 0, hi = at + 1 < sliceLen ? slot[at + 1] : 0;
      h[w] ^= static_cast<uint16_t>(lo | (hi << 8));
    }
  }
  return h;
}

class CksumCopy : public ::testing::TestWithParam<Member> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gfmat_init()); }
};

TEST_P(CksumCopy, SlotsOverLengthsMatchReferenceAndCheck) {
  const Member m = GetParam();
  std::mt19937 rng(31);
  const size_t lengths[] = {0, 1, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 250};
  for (size_t sliceLen : lengths)
    for (size_t srcLen : lengths) {
      if (srcLen > sliceLen) continue;
      SCOPED_TRACE(testing::Message() << "src " << srcLen << " slice " << sliceLen);
      // The 0xEE filling exposes padding the copy forgot to clear. The extra source byte keeps the
      // pointer valid when srcLen is 0.
      std::vector<uint8_t> src(srcLen + 1), slot(sliceLen + m.block, 0xEE);
      gf16test::fillRandom(src.data(), src.size(), rng);
      m.copy(slot.data(), src.data(), srcLen, sliceLen);
      ASSERT_EQ(std::memcmp(slot.data(), src.data(), srcLen), 0);
      for (size_t i = srcLen; i < sliceLen; ++i) ASSERT_EQ(slot[i], 0);
      // The reference reads the slot, not the source; that is sound only because the two checks
      // before it have proved the slot to be the source followed by zeros.
      const std::vector<uint16_t> expected = referenceChecksum(slot.data(), sliceLen, m.block);
      ASSERT_EQ(std::memcmp(slot.data() + sliceLen, expected.data(), m.block), 0);
      std::vector<uint8_t> out(sliceLen + 1, 0x11);
      EXPECT_EQ(m.check(out.data(), slot.data(), sliceLen), 1);
      EXPECT_EQ(std::memcmp(out.data(), slot.data(), sliceLen), 0);
      // A guard byte just past the slice shows that the check did not write its output too far.
      EXPECT_EQ(out[sliceLen], 0x11);
    }
}

TEST_P(CksumCopy, FlippedBitsFail) {
  const Member m = GetParam();
  const size_t sliceLen = 40;
  std::vector<uint8_t> src(33, 0x42), slot(sliceLen + m.block), out(sliceLen);
  m.copy(slot.data(), src.data(), src.size(), sliceLen);
  // Covers data, the 7 padding bytes and the checksum itself; for the 8-byte block that is 48 * 8
  // = 384 flips.
  for (size_t bit = 0; bit < (sliceLen + m.block) * 8; ++bit) {
    slot[bit / 8] ^= 1u << (bit % 8);
    ASSERT_EQ(m.check(out.data(), slot.data(), sliceLen), 0) << "bit " << bit;
    // Flipped back, so that each round has exactly one wrong bit.
    slot[bit / 8] ^= 1u << (bit % 8);
  }
}

// The zero-block factor counts the whole blocks after the last data block:
// ceil((sliceLen - roundup(srcLen)) / B). A slot whose data ends mid-block and
// whose slice ends mid-block pins the reading.
TEST_P(CksumCopy, ZeroBlockCountRoundsTheSourceUp) {
  const Member m = GetParam();
  const size_t B = m.block;
  // With B = 16, 19 source bytes occupy blocks 0 and 1, and the 66-byte slice reaches into block
  // 4, so blocks 2, 3 and 4 are zero. Rounding 34 / 16 down to 2 would leave the checksum one
  // multiplication short.
  const size_t srcLen = B + 3, sliceLen = 4 * B + 2;  // ceil((4B+2 - 2B) / B) = 3 zero blocks
  std::vector<uint8_t> src(srcLen, 0x9C), slot(sliceLen + B);
  m.copy(slot.data(), src.data(), srcLen, sliceLen);
  const std::vector<uint16_t> expected = referenceChecksum(slot.data(), sliceLen, B);
  EXPECT_EQ(std::memcmp(slot.data() + sliceLen, expected.data(), B), 0);
}

// A source that ends right before an unreadable page is copied without
// touching that page.
TEST_P(CksumCopy, ReadsStayInsideTheSource) {
  const Member m = GetParam();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  uint8_t* map =
      static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  // Any access to the second page now ends the process, so one byte read too far cannot go
  // unnoticed.
  ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
  // All lengths are odd, so the source ends inside a block for every member, where loading a whole
  // block would cross into the closed page.
  for (size_t srcLen : {1u, 3u, 13u, 29u, 61u, 77u}) {
    uint8_t* src = map + page - srcLen;
    std::memset(src, 0x5D, srcLen);
    std::vector<uint8_t> slot(128 + m.block), out(128);
    m.copy(slot.data(), src, srcLen, 128);
    EXPECT_EQ(m.check(out.data(), slot.data(), 128), 1);
    // And the check reads only len bytes of data plus its checksum.
    uint8_t* slotAtEnd = map + page - (srcLen + m.block);
    // Built on the heap first, because the place at the end of the page overlaps src; the move
    // then overwrites the source, which the next round fills again.
    std::vector<uint8_t> exact(srcLen + m.block);
    m.copy(exact.data(), src, srcLen, srcLen);
    std::memmove(slotAtEnd, exact.data(), exact.size());
    EXPECT_EQ(m.check(out.data(), slotAtEnd, srcLen), 1) << srcLen;
  }
  munmap(map, 2 * page);
}

// The names become part of the test names, so they must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Members, CksumCopy, ::testing::ValuesIn(runnableMembers()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CksumCopyGeneric, EmptySourceGivesZeroSlot) {
  ASSERT_TRUE(gfmat_init());
  std::vector<uint8_t> slot(72, 0xFF);
  // A null source is allowed with length 0. The 72 bytes are the 64-byte slice and the 8-byte
  // checksum, which is zero for all-zero data.
  gf16_cksum_copy_generic(slot.data(), nullptr, 0, 64);
  EXPECT_EQ(slot, std::vector<uint8_t>(72, 0));
  std::vector<uint8_t> out(64);
  EXPECT_EQ(gf16_cksum_copy_check_generic(out.data(), slot.data(), 64), 1);
}

TEST(CksumCopyDeathTest, SourceLongerThanSliceIsFatal) {
  // This style starts the test program afresh for the dying child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint8_t> buf(64);
  // Matching the text of the condition keeps a crash for some other reason from passing.
  EXPECT_DEATH(gf16_cksum_copy_generic(buf.data(), buf.data(), 16, 8), "`srcLen <= sliceLen'");
}

}  // namespace
