/*
 * Runs one set of tests over every multi-lane MD5 back end, each of which hashes several regions
 * of equal length at once. The type list pairs a back end with its class id, and the fixture uses
 * the id to skip what the processor cannot run. A test builds one pointer per lane, lets feed cut
 * the message into update calls, calls end and then reads the results through digests. The order
 * matters: digests are read after end, and reset has to come before the next message. A last test
 * covers the allocation of the buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "hasher/md5multi_backends.h"
#include "md5multi_members.h"
#include "reference_hashes.h"
#include "support/guard_buffer.h"

namespace {

// Typed tests receive a single type, so the back end and its id are wrapped into one.
template <typename BackEnd, MD5MultiClass Id>
struct Member {
  using Type = BackEnd;
  static constexpr MD5MultiClass id = Id;
};

using BackEnds =
    ::testing::Types<Member<MD5Multi_Scalar, MD5MULTI_SCALAR>, Member<MD5Multi2_Scalar, MD5MULTI2_SCALAR>,
                     Member<MD5Multi_SSE, MD5MULTI_SSE>, Member<MD5Multi2_SSE, MD5MULTI2_SSE>,
                     Member<MD5Multi_XOP, MD5MULTI_XOP>, Member<MD5Multi2_XOP, MD5MULTI2_XOP>,
                     Member<MD5Multi_AVX512_128, MD5MULTI_AVX512_128>, Member<MD5Multi_AVX512_256, MD5MULTI_AVX512_256>,
                     Member<MD5Multi_AVX2, MD5MULTI_AVX2>, Member<MD5Multi2_AVX2, MD5MULTI2_AVX2>,
                     Member<MD5Multi_AVX512, MD5MULTI_AVX512>, Member<MD5Multi2_AVX512, MD5MULTI2_AVX512>>;

// GoogleTest calls GetName for each type in the list. The index it passes is ignored, as the class
// id already gives a readable name.
struct MemberNames {
  template <typename M>
  static std::string GetName(int) {
    return md5multi_className(M::id);
  }
};

enum class Split { OneCall, ByteByByte, Random, WithEmptyCalls };
const char* splitName(Split s) {
  switch (s) {
    case Split::OneCall:
      return "one call";
    case Split::ByteByByte:
      return "1-byte calls";
    case Split::Random:
      return "random split";
    case Split::WithEmptyCalls:
      return "zero-length calls between";
  }
  // Reached only for a value that is none of the enumerators.
  return "";
}

// Feeds `len` bytes of every region through update calls cut as `split` says.
void feed(IMD5Multi& hasher, const std::vector<const uint8_t*>& regions, size_t len, Split split, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<const void*> ptrs(regions.size());
  size_t done = 0;
  // Update takes one length for all lanes, so every pointer moves on by the same amount.
  auto call = [&](size_t n) {
    for (size_t r = 0; r < regions.size(); ++r) ptrs[r] = regions[r] + done;
    hasher.update(ptrs.data(), n);
    done += n;
  };
  while (done < len) {
    size_t n = len - done;
    if (split == Split::ByteByByte) n = 1;
    // The draw may be 0, which gives an empty call; done then stays put and the loop draws again.
    if (split == Split::Random) n = std::min<size_t>(n, random() % 150);
    if (split == Split::WithEmptyCalls) {
      call(0);
      // The added 1 keeps n between 1 and 70 before the limit is applied, so each round makes
      // progress after its empty call.
      n = std::min<size_t>(n, 1 + random() % 70);
    }
    call(n);
  }
  // For an empty message the loop does not run and this is the only update. The other splits then
  // make no call at all.
  if (split == Split::WithEmptyCalls) call(0);
}

// Copying into an MD5Hash avoids any demand on the alignment of the digest pointer.
std::string hexAt(const uint8_t* digest) {
  MD5Hash h;
  std::memcpy(h.hash, digest, 16);
  return reference::hex(h);
}

template <typename M>
class MD5MultiBackEnd : public ::testing::Test {
 protected:
  using BackEnd = typename M::Type;
  // The lane count is a compile-time constant of the back end, so tests can size their vectors
  // without an object.
  static constexpr int kLanes = BackEnd::getNumRegions();

  void SetUp() override {
    if (!members::classRunnable(M::id)) GTEST_SKIP() << md5multi_className(M::id) << " cannot run here";
  }

  // Reads the digests with get (checking that exactly 16 bytes per lane are
  // written, at an odd address) and checks get1 of every lane against them.
  std::vector<std::string> digests(IMD5Multi& hasher) {
    const size_t bytes = 16 * kLanes;
    // Leaves 17 marked bytes before the digests and 16 after them. With 4 lanes, for example, the
    // digests take bytes 17 to 80 of 97, and a changed marker on either side shows a stray write.
    std::vector<uint8_t> out(bytes + 33, 0xA5);
    hasher.get(out.data() + 17);
    for (size_t i = 0; i < 17; ++i) EXPECT_EQ(out[i], 0xA5) << "get wrote before its output";
    for (size_t i = 17 + bytes; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "get wrote past its output";
    std::vector<std::string> hex;
    for (int lane = 0; lane < kLanes; ++lane) {
      // The digest goes to bytes 1 to 16, again at an odd address, with a marker checked on each
      // side.
      uint8_t one[19];
      std::memset(one, 0x5A, sizeof(one));
      hasher.get1(lane, one + 1);
      EXPECT_EQ(std::memcmp(one + 1, out.data() + 17 + 16 * lane, 16), 0) << "get1(" << lane << ")";
      EXPECT_EQ(one[0], 0x5A);
      EXPECT_EQ(one[17], 0x5A);
      hex.push_back(hexAt(out.data() + 17 + 16 * lane));
    }
    uint8_t untouched[16];
    std::memset(untouched, 0x5A, 16);
    // The lane number one past the end must be ignored, leaving the caller's memory as it was.
    hasher.get1(kLanes, untouched);
    for (uint8_t b : untouched) EXPECT_EQ(b, 0x5A) << "get1 past the last lane wrote";
    return hex;
  }
};

TYPED_TEST_SUITE(MD5MultiBackEnd, BackEnds, MemberNames);

// Each lane has its own content in its own buffer ending at a guard page
// (a read past a region's end faults), at a start alignment of its own.
TYPED_TEST(MD5MultiBackEnd, EveryLengthAndSplitGivesEachLanesDigest) {
  const int lanes = TestFixture::kLanes;
  const size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
  const Split splits[] = {Split::OneCall, Split::ByteByByte, Split::Random, Split::WithEmptyCalls};
  for (size_t len : lengths) {
    // The regions point into these buffers, which therefore have to outlive every split below;
    // each is filled once and only read afterwards.
    std::vector<std::unique_ptr<GuardBuffer>> buffers;
    std::vector<const uint8_t*> regions;
    std::vector<std::string> expected;
    for (int lane = 0; lane < lanes; ++lane) {
      // The seed depends on the lane, so lanes with mixed-up data or digests give a mismatch
      // instead of passing by chance.
      const std::vector<uint8_t> content = reference::pattern(len, 100 + lane);
      buffers.emplace_back(new GuardBuffer(len, lane % 5));
      buffers.back()->fill(content.data());
      regions.push_back(buffers.back()->data());
      expected.push_back(reference::hex(reference::md5(content.data(), len)));
    }
    for (Split split : splits) {
      // A new object for each split, so no state from the one before can hide an error.
      typename TestFixture::BackEnd hasher;
      feed(hasher, regions, len, split, static_cast<uint32_t>(len) * 7 + 1);
      hasher.end();
      EXPECT_EQ(this->digests(hasher), expected) << "length " << len << ", " << splitName(split);
    }
  }
}

TYPED_TEST(MD5MultiBackEnd, SamePointerInSeveralLanes) {
  const std::vector<uint8_t> a = reference::pattern(200, 1), b = reference::pattern(200, 2);
  std::vector<const uint8_t*> regions;
  std::vector<std::string> expected;
  for (int lane = 0; lane < TestFixture::kLanes; ++lane) {
    // Lanes 1, 4, 7 and so on take b, the others a + 1. Lanes 2 and 3 thus share a pointer side by
    // side while lane 1 differs, and the offset of 1 still leaves 199 of the 200 bytes.
    const bool first = lane % 3 != 1;
    regions.push_back(first ? a.data() + 1 : b.data());
    expected.push_back(reference::hex(first ? reference::md5(a.data() + 1, 199) : reference::md5(b.data(), 199)));
  }
  typename TestFixture::BackEnd hasher;
  feed(hasher, regions, 199, Split::Random, 3);
  hasher.end();
  EXPECT_EQ(this->digests(hasher), expected);
}

TYPED_TEST(MD5MultiBackEnd, Rfc1321VectorsInEveryLane) {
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
    // All lanes read the same string, so each must give the same published digest.
    const std::vector<const uint8_t*> regions(TestFixture::kLanes, reinterpret_cast<const uint8_t*>(c.first.data()));
    typename TestFixture::BackEnd hasher;
    // For the empty string this makes no update call, so end has to work on an untouched object.
    feed(hasher, regions, c.first.size(), Split::OneCall, 0);
    hasher.end();
    EXPECT_EQ(this->digests(hasher), std::vector<std::string>(TestFixture::kLanes, c.second)) << '"' << c.first << '"';
  }
}

// After end and reset, a new message is hashed from the start: neither the
// old state nor the old buffered bytes play a part. A fresh object, and one
// given only empty updates, hold the digest of the empty message.
TYPED_TEST(MD5MultiBackEnd, ResetStartsOverAndNoUpdateIsTheEmptyMessage) {
  const int lanes = TestFixture::kLanes;
  const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";
  typename TestFixture::BackEnd hasher;
  // End is called straight after construction, with neither reset nor update before it.
  hasher.end();
  EXPECT_EQ(this->digests(hasher), std::vector<std::string>(lanes, empty));

  const std::vector<uint8_t> first = reference::pattern(150, 9), second = reference::pattern(30, 10);
  hasher.reset();
  // 150 bytes are two whole blocks and 22 bytes in the buffer. The 30-byte message that follows
  // fits in the buffer, so old bytes or an old length left behind by reset would change its
  // digest.
  feed(hasher, std::vector<const uint8_t*>(lanes, first.data()), 150, Split::OneCall, 0);
  hasher.end();
  EXPECT_EQ(this->digests(hasher), std::vector<std::string>(lanes, reference::hex(reference::md5(first.data(), 150))));

  hasher.reset();
  feed(hasher, std::vector<const uint8_t*>(lanes, second.data()), 30, Split::Random, 5);
  hasher.end();
  EXPECT_EQ(this->digests(hasher), std::vector<std::string>(lanes, reference::hex(reference::md5(second.data(), 30))));

  hasher.reset();
  // With length 0 this split makes exactly one update call, of zero bytes.
  feed(hasher, std::vector<const uint8_t*>(lanes, second.data()), 0, Split::WithEmptyCalls, 0);
  hasher.end();
  EXPECT_EQ(this->digests(hasher), std::vector<std::string>(lanes, empty));
}

// The allocation of a back end's buffers either takes all three or, with
// every part taken so far released, throws (the sanitizer build reports a
// leak of the state otherwise).
TEST(MD5MultiBuffers, AllocationFailureThrowsAfterReleasingWhatWasTaken) {
  // The tail takes 64 bytes per region: SIZE_MAX / 128 regions come to about half the address
  // range, which does not overflow but cannot be allocated. With SIZE_MAX / 32 the product would
  // wrap to a smaller number, so the size has to be checked before the multiplication is trusted.
  EXPECT_THROW(md5multi_allocBuffers(64, SIZE_MAX / 128, 64), std::bad_alloc);  // tail cannot be had
  EXPECT_THROW(md5multi_allocBuffers(64, SIZE_MAX / 32, 64), std::bad_alloc);   // its size overflows
  EXPECT_THROW(md5multi_allocBuffers(SIZE_MAX / 2, 1, 64), std::bad_alloc);     // state cannot be had
  // State for three lanes of 16 bytes, with a requested alignment of 4 that is raised to at least
  // 8.
  const MD5MultiBuffers buffers = md5multi_allocBuffers(16 * 3, 3, 4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffers.state) % 8, 0u) << "never below 8 bytes";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffers.tail) % 8, 0u);
  // Each lane owns one 64-byte block of the shared tail, so the pointers stand at offsets 0, 64
  // and 128.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(buffers.tailPtrs[r], buffers.tail + 64 * r);
  md5multi_freeBuffers(buffers);
}

}  // namespace
