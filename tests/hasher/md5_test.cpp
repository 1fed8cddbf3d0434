/*
 * Checks MD5 over a single buffer: the block functions, the buffering of MD5Single on top of them,
 * the final padding and the ordering of digests. The parameterised tests run once for each entry
 * of members::blockMembers, and UseBlockMember routes MD5Single through that entry by swapping its
 * static function pointers. Results are compared with known digests, with reference::md5 or with
 * the scalar block function. As the pointers are shared by all MD5Single objects, they must be put
 * back before another test runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "hasher/hasher.h"
#include "hasher_members.h"
#include "reference_hashes.h"
#include "support/guard_buffer.h"

namespace {

// Points MD5Single at one member for the lifetime of the object.
class UseBlockMember {
 public:
  // The old pointers are saved in the initialiser list, before the body overwrites them.
  // MD5Single::method is left as it was.
  explicit UseBlockMember(const members::BlockMember& m)
      : savedUpdate_(MD5Single::_update), savedZero_(MD5Single::_updateZero) {
    MD5Single::_update = m.update;
    MD5Single::_updateZero = m.updateZero;
  }
  // Runs on every way out of a test, including the early return of a failed ASSERT.
  ~UseBlockMember() {
    MD5Single::_update = savedUpdate_;
    MD5Single::_updateZero = savedZero_;
  }

 private:
  MD5BlockFunction savedUpdate_;
  MD5ZeroBlockFunction savedZero_;
};

class MD5Member : public ::testing::TestWithParam<members::BlockMember> {
 protected:
  // A skip in SetUp keeps the test body from running, so no instruction the processor lacks is
  // executed.
  void SetUp() override {
    if (!GetParam().runnable) GTEST_SKIP() << GetParam().name << " cannot run on this processor";
  }
};

TEST_P(MD5Member, Rfc1321Vectors) {
  UseBlockMember use(GetParam());
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    MD5Single ctx;
    ctx.update(nullptr, 0);  // no bytes may come as a null pointer
    ctx.update(c.first.data(), c.first.size());
    MD5Hash h;
    ctx.end(h);
    EXPECT_EQ(reference::hex(h), c.second) << '"' << c.first << '"';
  }
}

TEST_P(MD5Member, AnySplitMatchesReference) {
  UseBlockMember use(GetParam());
  // The fixed seed makes the random pieces of a failing run come out the same next time.
  std::mt19937 rng(7);
  // 55 is the longest tail that fits one final block: 55 bytes, the 0x80 marker and the 8-byte
  // length make 64. At 56 a second block is needed, and 119 and 120 repeat this edge one block
  // later.
  for (std::size_t length : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4097, 65536 + 17}) {
    GuardBuffer buffer(length);
    buffer.fill(reference::pattern(length, static_cast<uint32_t>(length)).data());
    const MD5Hash expected = reference::md5(buffer.data(), length);
    for (int plan = 0; plan < 3; ++plan) {
      MD5Single ctx;
      std::size_t done = 0;
      while (done < length) {
        // Plan 2 may draw 0 and so also makes empty update calls; the loop still ends because
        // later draws move it on.
        std::size_t piece = plan == 0   ? length
                            : plan == 1 ? 1
                                        : std::uniform_int_distribution<std::size_t>(0, 150)(rng);
        // Single bytes would be slow for the long inputs. 61 shares no factor with 64, so the
        // amount left in the buffer still passes through every value from 0 to 63.
        if (plan == 1 && length > 2000) piece = 61;
        piece = std::min(piece, length - done);
        ctx.update(buffer.data() + done, piece);
        done += piece;
      }
      MD5Hash h;
      ctx.end(h);
      EXPECT_EQ(h, expected) << "length " << length << " plan " << plan;
    }
  }
}

TEST_P(MD5Member, UpdateZeroEqualsZeroBytes) {
  UseBlockMember use(GetParam());
  const auto prefix = reference::pattern(200, 3);
  // With head = 30 the block has 34 free bytes, so the inner list contains 33, which stops one
  // byte short, and 34, which completes the block.
  for (std::size_t head : {0, 1, 30, 63, 64, 100}) {
    // n = 0, below the free tail space, exactly filling it, and many blocks.
    for (std::size_t n : {std::size_t(0), std::size_t(1), (64 - head % 64) - 1, 64 - head % 64, std::size_t(64),
                          std::size_t(200), std::size_t(64 * 40 + 5)}) {
      MD5Single withZero, withBytes;
      withZero.update(prefix.data(), head);
      withBytes.update(prefix.data(), head);
      withZero.updateZero(n);
      const std::vector<uint8_t> zeros(n, 0);
      withBytes.update(zeros.data(), n);
      // More data after the zeros shows that updateZero left the buffered bytes and the length
      // right, not just the state.
      withZero.update(prefix.data(), 17);
      withBytes.update(prefix.data(), 17);
      MD5Hash a, b;
      withZero.end(a);
      withBytes.end(b);
      std::vector<uint8_t> all(prefix.begin(), prefix.begin() + head);
      all.insert(all.end(), n, 0);
      all.insert(all.end(), prefix.begin(), prefix.begin() + 17);
      EXPECT_EQ(a, b) << "head " << head << " zeros " << n;
      EXPECT_EQ(a, reference::md5(all.data(), all.size())) << "head " << head << " zeros " << n;
    }
  }
}

TEST_P(MD5Member, BlockFunctionsMatchScalarAtAnyAlignment) {
  const auto& m = GetParam();
  for (std::size_t blocks : {0, 1, 2, 7}) {
    // Gives slacks of 0, 5, 10 and 15 bytes, so the data starts at different alignments.
    for (std::size_t slack = 0; slack < 16; slack += 5) {
      GuardBuffer buffer(blocks * 64, slack);
      buffer.fill(reference::pattern(blocks * 64, static_cast<uint32_t>(blocks + slack)).data());
      uint32_t expected[4], actual[4];
      std::memcpy(expected, md5_initial_state, 16);
      std::memcpy(actual, md5_initial_state, 16);
      MD5Single_update_Scalar(expected, buffer.data(), blocks);
      m.update(actual, buffer.data(), blocks);
      EXPECT_EQ(0, std::memcmp(expected, actual, 16)) << blocks << " blocks";
      // Zero blocks read no memory and equal blocks of zero bytes.
      const std::vector<uint8_t> zeros(blocks * 64, 0);
      // Both states carry on from the comparison above instead of starting afresh, so a mismatch
      // there shows up here as well.
      MD5Single_update_Scalar(expected, zeros.data(), blocks);
      m.updateZero(actual, blocks);
      EXPECT_EQ(0, std::memcmp(expected, actual, 16)) << blocks << " zero blocks";
    }
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, which limits what a
// member may be called.
INSTANTIATE_TEST_SUITE_P(Members, MD5Member, ::testing::ValuesIn(members::blockMembers()),
                         [](const auto& info) { return info.param.name; });

TEST(MD5FinalBlock, AppendsZeroPadding) {
  const auto data = reference::pattern(300, 11);
  for (std::size_t length : {0, 3, 55, 56, 63, 64, 64 + 20, 128 + 63}) {
    const std::size_t r = length % 64;
    // Pads that end inside the tail block, exactly at 56 and 64, and far beyond.
    for (std::size_t zeroPad :
         {std::size_t(0), std::size_t(1), 55 - std::min<std::size_t>(r, 55), 56 - std::min<std::size_t>(r, 56), 64 - r,
          64 - r + 56, std::size_t(1000), std::size_t(64 * 50 + 7)}) {
      uint32_t state[4];
      std::memcpy(state, md5_initial_state, 16);
      MD5Single_update_Scalar(state, data.data(), length / 64);
      // Whole blocks are hashed first, then the function gets the r remaining bytes but the full
      // length, which it needs for the length field; the pad is counted on top.
      md5_final_block(state, data.data() + length - r, length, zeroPad);
      MD5Hash h;
      std::memcpy(h.hash, state, 16);
      EXPECT_EQ(h, reference::md5(data.data(), length, zeroPad)) << "length " << length << " pad " << zeroPad;
    }
  }
}

TEST(MD5Single, EndLeavesDigestInStateAndKeepsLength) {
  MD5Single ctx;
  ctx.update("abc", 3);
  // The copy has to be taken before end, which overwrites the state with the digest.
  MD5Single copy = ctx;  // copying forks the running hash
  MD5Hash h;
  ctx.end(h);
  EXPECT_EQ(0, std::memcmp(ctx.state, h.hash, 16));
  EXPECT_EQ(ctx.length, 3u);
  copy.update("d", 1);
  MD5Hash h2;
  copy.end(h2);
  // The digest of "abcd", so the copy went on from "abc" untouched by the end call on the
  // original.
  EXPECT_EQ(reference::hex(h2), "e2fc714c4727ee9395f324cd2e7f331f");
}

TEST(MD5HashOrder, ComparesFromLastByteDown) {
  // The comparisons rely on the bytes not set here being zero.
  MD5Hash a, b;
  a.hash[0] = 0xFF;  // the first byte matters least
  b.hash[15] = 0x01;
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a != b);
  MD5Hash c = b;
  c.hash[14] = 0x80;
  EXPECT_TRUE(b < c);  // equal last bytes: byte 14 decides
  EXPECT_TRUE(c == c);
  EXPECT_FALSE(c < c);
  // Read as a signed byte, 0x80 would be -128 and the order would turn round.
  a.hash[15] = 0x80;  // unsigned: 0x80 > 0x01
  EXPECT_TRUE(b < a);
}

}  // namespace
