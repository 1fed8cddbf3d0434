#include <gtest/gtest.h>

#include <cstring>

#include "hasher/crc32.h"
#include "hasher_members.h"
#include "reference_hashes.h"
#include "support/guard_buffer.h"

namespace {

class CRCMember : public ::testing::TestWithParam<members::CRCMember> {
 protected:
  void SetUp() override {
    if (!GetParam().runnable) GTEST_SKIP() << GetParam().name << " cannot run on this processor";
  }
};

TEST_P(CRCMember, CheckValues) {
  const auto calc = GetParam().calc;
  EXPECT_EQ(calc("", 0), 0x00000000u);
  EXPECT_EQ(calc(nullptr, 0), 0x00000000u);
  EXPECT_EQ(calc("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(calc("abc", 3), 0x352441C2u);
}

// Every rest length after whole 64-byte steps, short inputs below 16, 32, 48
// and 64 bytes and long ones; each buffer ends at an inaccessible page and so
// starts at every alignment in turn.
TEST_P(CRCMember, MatchesReferenceWithoutReadingPastTheEnd) {
  const auto calc = GetParam().calc;
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 400; ++n) lengths.push_back(n);
  for (std::size_t n : {4096 + 1, 4096 + 63, 65536, 65536 + 33, 1 << 20}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    GuardBuffer buffer(length);
    buffer.fill(reference::pattern(length, static_cast<uint32_t>(length)).data());
    EXPECT_EQ(calc(buffer.data(), length), reference::crc32(buffer.data(), length)) << "length " << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Members, CRCMember, ::testing::ValuesIn(members::crcMembers()),
                         [](const auto& info) { return info.param.name; });

TEST(CRCZeroPad, ExtendsOverZeroBytes) {
  EXPECT_EQ(crc_zeroPad(0x352441C2, 5), 0xEB2A5F74u);  // "abc" and five zero bytes
  EXPECT_EQ(crc_zeroPad(0x352441C2, 0), 0x352441C2u);
  EXPECT_EQ(crc_zeroPad(0, 4), 0x2144DF1Cu);
  const auto data = reference::pattern(100, 5);
  const uint32_t crc = reference::crc32(data.data(), data.size());
  for (std::size_t n : {1, 3, 4, 63, 64, 65, 1000, 100000})
    EXPECT_EQ(crc_zeroPad(crc, n), reference::crc32(data.data(), data.size(), n)) << n << " zeros";
}

TEST(CRCZeroPad, CountsOf2To32AndMoreWrapThePowerIndex) {
  // x^(2^32) = x modulo the polynomial, so 2^35 zero bytes act like 8.
  EXPECT_EQ(crc_zeroPad(0x352441C2, uint64_t(1) << 35), crc_zeroPad(0x352441C2, 8));
  EXPECT_EQ(crc_zeroPad(0x12345678, (uint64_t(1) << 32) + 3),
            crc_zeroPad(crc_zeroPad(0x12345678, uint64_t(1) << 32), 3));
}

TEST(CRCTables, HoldTheirDefiningValues) {
  EXPECT_EQ(crc32_slice_table[0][1], 0x77073096u);
  EXPECT_EQ(crc_zeroPad_powers[0], 0x00800000u);
  EXPECT_EQ(crc_zeroPad_powers[1], 0x00008000u);
  EXPECT_EQ(crc_zeroPad_powers[2], 0xEDB88320u);
  EXPECT_EQ(crc_zeroPad_powers[29], 0x40000000u);
  EXPECT_EQ(crc_zeroPad_powers[30], 0x20000000u);
  EXPECT_EQ(crc_zeroPad_powers[31], 0x08000000u);
  // Row r-1: 0x80 + r + j, then 0 .. r-1 in the last r bytes.
  const uint8_t row3[16] = {0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0, 1, 2};
  EXPECT_EQ(0, std::memcmp(crc_fold_shift_table[2], row3, 16));
}

}  // namespace
