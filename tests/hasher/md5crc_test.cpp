#include <gtest/gtest.h>

#include "hasher/md5crc.h"
#include "hasher_members.h"
#include "reference_hashes.h"
#include "support/guard_buffer.h"

namespace {

class MD5CRCMember : public ::testing::TestWithParam<members::MD5CRCMember> {
 protected:
  void SetUp() override {
    if (!GetParam().runnable) GTEST_SKIP() << GetParam().name << " cannot run on this processor";
  }
};

TEST_P(MD5CRCMember, EmptyInput) {
  MD5Hash md5;
  EXPECT_EQ(GetParam().calc("", 0, 0, md5.hash), 0u);
  EXPECT_EQ(reference::hex(md5), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(GetParam().calc("", 0, 4, md5.hash), 0x2144DF1Cu);
  const uint8_t zeros[4] = {};
  EXPECT_EQ(md5, reference::md5(zeros, 4));
  // No bytes may come as a null pointer.
  EXPECT_EQ(GetParam().calc(nullptr, 0, 4, md5.hash), 0x2144DF1Cu);
  EXPECT_EQ(md5, reference::md5(zeros, 4));
}

// Lengths 0 to 130 (every rest after 0, 1 and 2 whole blocks) and long ones,
// with zero pads that end inside, at and past the final MD5 blocks; every
// buffer ends at an inaccessible page.
TEST_P(MD5CRCMember, MatchesReferenceWithoutReadingPastTheEnd) {
  const auto calc = GetParam().calc;
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 130; ++n) lengths.push_back(n);
  for (std::size_t n : {64 * 7 + 15, 4096, 65536 + 47}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    GuardBuffer buffer(length);
    buffer.fill(reference::pattern(length, static_cast<uint32_t>(length) + 9).data());
    for (std::size_t zeroPad : {0, 1, 55, 56, 64, 64 * 3 + 9}) {
      MD5Hash md5;
      const uint32_t crc = calc(buffer.data(), length, zeroPad, md5.hash);
      ASSERT_EQ(md5, reference::md5(buffer.data(), length, zeroPad)) << "length " << length << " pad " << zeroPad;
      ASSERT_EQ(crc, reference::crc32(buffer.data(), length, zeroPad)) << "length " << length << " pad " << zeroPad;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Members, MD5CRCMember, ::testing::ValuesIn(members::md5crcMembers()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
