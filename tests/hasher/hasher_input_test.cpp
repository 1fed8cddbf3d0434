#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "hasher/hasher.h"
#include "hasher_members.h"
#include "reference_hashes.h"

namespace {

struct Entry {
  MD5Hash md5;
  uint32_t crc;
  bool operator==(const Entry& o) const { return md5 == o.md5 && crc == o.crc; }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << reference::hex(e.md5) << '/' << std::hex << e.crc << std::dec;
}

Entry expectedEntry(const uint8_t* block, std::size_t length, std::size_t zeroPad) {
  return {reference::md5(block, length, zeroPad), reference::crc32(block, length, zeroPad)};
}

Entry takeBlock(IHasherInput& hasher, uint64_t zeroPad) {
  uint8_t raw[20];
  hasher.getBlock(raw, zeroPad);
  Entry e;
  std::memcpy(e.md5.hash, raw, 16);
  e.crc = uint32_t(raw[16]) | uint32_t(raw[17]) << 8 | uint32_t(raw[18]) << 16 | uint32_t(raw[19]) << 24;
  return e;
}

MD5Hash endOf(IHasherInput& hasher) {
  MD5Hash h;
  hasher.end(h.hash);
  return h;
}

class HasherMember : public ::testing::TestWithParam<members::InputMember> {
 protected:
  void SetUp() override {
    if (!GetParam().runnable) GTEST_SKIP() << GetParam().name << " cannot run on this processor";
  }
  HasherInputPtr make() const { return HasherInputPtr(GetParam().create()); }
};

// Feeds `data` split into blocks, each block's bytes split at random points
// (single bytes included), and checks every entry and the file MD5. When
// `extractAt` is within the file, the whole-file MD5 is handed to an
// MD5Single at that byte instead and finished there.
void runFile(IHasherInput& hasher, const std::vector<uint8_t>& data, std::size_t blockSize, std::mt19937& rng,
             std::size_t extractAt, const std::string& what) {
  std::size_t offset = 0;
  while (offset < data.size() || offset == 0) {
    const std::size_t blockLen = std::min(blockSize, data.size() - offset);
    std::size_t done = 0;
    while (done < blockLen) {
      if (offset + done == extractAt) break;
      std::size_t piece;
      switch (rng() % 4) {
        case 0:
          piece = 1;
          break;
        case 1:
          piece = blockLen - done;
          break;
        default:
          piece = rng() % 200 + 1;
      }
      piece = std::min(piece, blockLen - done);
      if (extractAt > offset + done) piece = std::min(piece, extractAt - offset - done);
      hasher.update(data.data() + offset + done, piece);
      done += piece;
    }
    if (offset + done == extractAt) {
      MD5Single target;
      hasher.extractFileMD5(target);
      target.update(data.data() + extractAt, data.size() - extractAt);
      MD5Hash h;
      target.end(h);
      ASSERT_EQ(h, reference::md5(data.data(), data.size())) << what << " extract at " << extractAt;
      return;
    }
    const std::size_t zeroPad = blockSize - blockLen;
    ASSERT_EQ(takeBlock(hasher, zeroPad), expectedEntry(data.data() + offset, blockLen, zeroPad))
        << what << " block at " << offset;
    offset += blockLen;
    if (data.empty()) break;
  }
  ASSERT_EQ(endOf(hasher), reference::md5(data.data(), data.size())) << what;
}

TEST_P(HasherMember, RandomFilesBlockSizesAndSplits) {
  std::mt19937 rng(12345);
  const std::size_t oddSizes[] = {1, 2, 63, 64, 65, 100, 127, 128, 129, 1000, 4095, 4096};
  for (int round = 0; round < 60; ++round) {
    const std::size_t blockSize = round < 12 ? oddSizes[round] : 1 + rng() % 4096;
    const std::size_t fileSize = rng() % (blockSize * 4 + 300);
    const auto data = reference::pattern(fileSize, static_cast<uint32_t>(round));
    const std::string what = "block size " + std::to_string(blockSize) + " file " + std::to_string(fileSize);
    auto hasher = make();
    runFile(*hasher, data, blockSize, rng, SIZE_MAX, what);
    // The same file again after reset, with the whole-file MD5 handed over
    // at a random byte.
    hasher->reset();
    runFile(*hasher, data, blockSize, rng, fileSize ? rng() % fileSize : 0, what);
  }
}

// Every blockOffset 0 to 63 (set by a first block of that many bytes) with
// every rest length 0 to 63 of the next block, after zero, one and two whole
// 64-byte chunks.
TEST_P(HasherMember, EveryBlockOffsetAndRestLength) {
  const auto data = reference::pattern(64 + 64 * 2 + 64, 99);
  for (std::size_t offset = 0; offset < 64; ++offset) {
    for (std::size_t rest = 0; rest < 64; ++rest) {
      const std::size_t second = 64 * (rest % 3) + rest;
      auto hasher = make();
      hasher->update(data.data(), offset);
      ASSERT_EQ(takeBlock(*hasher, 0), expectedEntry(data.data(), offset, 0));
      hasher->update(data.data() + offset, second);
      ASSERT_EQ(takeBlock(*hasher, 5), expectedEntry(data.data() + offset, second, 5))
          << "offset " << offset << " second block " << second;
      ASSERT_EQ(endOf(*hasher), reference::md5(data.data(), offset + second));
    }
  }
}

TEST_P(HasherMember, EmptyBlocksAndEmptyFile) {
  auto hasher = make();
  hasher->update(nullptr, 0);  // no bytes may come as a null pointer
  const uint8_t zeros[4] = {};
  EXPECT_EQ(takeBlock(*hasher, 0), (Entry{reference::md5(zeros, 0), 0}));
  EXPECT_EQ(takeBlock(*hasher, 4), (Entry{reference::md5(zeros, 4), 0x2144DF1C}));
  EXPECT_EQ(reference::hex(endOf(*hasher)), "d41d8cd98f00b204e9800998ecf8427e");
}

// Block size 100, 150 bytes: after the first block 86 bytes wait, so the
// file chain is a chunk behind when the file ends.
TEST_P(HasherMember, FileEndWhileAChunkIsPending) {
  const auto data = reference::pattern(150, 4);
  for (int extract = 0; extract < 2; ++extract) {
    auto hasher = make();
    hasher->update(data.data(), 100);
    EXPECT_EQ(takeBlock(*hasher, 0), expectedEntry(data.data(), 100, 0));
    hasher->update(data.data() + 100, 50);
    if (extract) {
      MD5Single target;
      hasher->extractFileMD5(target);
      const auto more = reference::pattern(70, 5);
      target.update(more.data(), more.size());
      MD5Hash h;
      target.end(h);
      std::vector<uint8_t> all(data);
      all.insert(all.end(), more.begin(), more.end());
      EXPECT_EQ(h, reference::md5(all.data(), all.size()));
    } else {
      EXPECT_EQ(takeBlock(*hasher, 50), expectedEntry(data.data() + 100, 50, 50));
      EXPECT_EQ(endOf(*hasher), reference::md5(data.data(), 150));  // padding never enters it
    }
  }
}

// The factory's object and one built over memory full of arbitrary bytes
// give the same results: nothing reads an unset field.
TEST_P(HasherMember, ConstructionOverArbitraryMemory) {
  void* memory = std::aligned_alloc(64, 1024);
  ASSERT_NE(memory, nullptr);
  std::memset(memory, 0xA5, 1024);
  static_assert(sizeof(HasherInput_AVX512) <= 1024, "fits the dirty memory");
  auto hasher = make();
  IHasherInput* dirty = nullptr;
  const std::string& name = GetParam().name;
  if (name == "Scalar")
    dirty = new (memory) HasherInput_Scalar();
  else if (name == "SSE")
    dirty = new (memory) HasherInput_SSE();
  else if (name == "ClMulScalar")
    dirty = new (memory) HasherInput_ClMulScalar();
  else if (name == "ClMulSSE")
    dirty = new (memory) HasherInput_ClMulSSE();
  else if (name == "BMI1")
    dirty = new (memory) HasherInput_BMI1();
  else
    dirty = new (memory) HasherInput_AVX512();
  const auto data = reference::pattern(777, 8);
  for (IHasherInput* h : {hasher.get(), dirty}) h->update(data.data(), 300);
  const Entry a = takeBlock(*hasher, 0), b = takeBlock(*dirty, 0);
  EXPECT_EQ(a, b);
  for (IHasherInput* h : {hasher.get(), dirty}) h->update(data.data() + 300, 477);
  EXPECT_EQ(endOf(*hasher), endOf(*dirty));
  std::free(memory);
}

INSTANTIATE_TEST_SUITE_P(Members, HasherMember, ::testing::ValuesIn(members::inputMembers()),
                         [](const auto& info) { return info.param.name; });

TEST(HasherFactory, ObjectsAreAlignedAndReleasedWithFree) {
  for (const auto& m : members::runnable(members::inputMembers())) {
    IHasherInput* h = m.create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 16, 0u) << m.name;
    std::free(h);
  }
}

}  // namespace
