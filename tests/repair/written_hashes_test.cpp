// What the repair learns from its own writes: the hashes of a block given
// whole or in pieces (one per pass) are those of the block padded with zeros
// to the block size, and nothing is claimed for a block given out of order
// or only in part; the hand-over of whole blocks to the follower of the last
// pass never leaves a write or the follower waiting for good.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engines/par2/written_block_hashes.h"
#include "engines/par2/written_blocks.h"
#include "hasher/crc32.h"
#include "hasher/hasher.h"
#include "hasher/md5.h"
#include "support/random_bytes.h"

namespace {

constexpr uint64_t kBlockSize = 1000;

struct Pieces {
  const char* name;
  uint64_t length;                 // the block's own length
  std::vector<uint64_t> cuts;      // where the pieces end, in the order given
  bool complete;                   // whether a key is to be had
};

const Pieces kCases[] = {
    {"whole", kBlockSize, {kBlockSize}, true},
    {"short_last_block_whole", 333, {333}, true},
    {"two_passes", kBlockSize, {500, kBlockSize}, true},
    {"uneven_passes_with_one_byte", kBlockSize, {1, 64, 65, 999, kBlockSize}, true},
    {"short_last_block_in_passes", 333, {100, 333}, true},
    {"a_piece_missing", kBlockSize, {500}, false},
    {"pieces_out_of_order", kBlockSize, {kBlockSize, 500}, false},
};

void PrintTo(const Pieces& pieces, std::ostream* os) { *os << pieces.name; }

class WrittenBlockHashesCase : public ::testing::TestWithParam<Pieces> {
 protected:
  static void SetUpTestSuite() { setup_hasher(); }
};

TEST_P(WrittenBlockHashesCase, KeyIsThatOfTheBlockPaddedWithZeros) {
  const Pieces& pieces = GetParam();
  const std::string data = par2test::RandomBytes(pieces.length, 7);
  std::string padded = data;
  padded.resize(kBlockSize, '\0');
  MD5Single reference;
  reference.update(padded.data(), padded.size());
  MD5Hash md5;
  reference.end(md5);
  const uint32_t crc = CRC32_Calc_Slice4(padded.data(), padded.size());

  WrittenBlockHashes hashes;
  hashes.Reset(3, kBlockSize);
  hashes.Follow(1, pieces.length);
  uint64_t previous = 0;
  for (uint64_t cut : pieces.cuts) {
    // Out of order: a piece that starts before the previous one ended.
    const uint64_t start = cut > previous ? previous : 0;
    hashes.Add(1, start, data.data() + start, std::min(cut, pieces.length) - start);
    previous = cut;
  }
  uint32_t foundcrc = 0;
  MD5Hash foundmd5{};
  ASSERT_EQ(hashes.Key(1, foundcrc, foundmd5), pieces.complete);
  if (pieces.complete) {
    EXPECT_EQ(foundcrc, crc);
    EXPECT_EQ(foundmd5, md5);
  }
  // A block not followed gives nothing, whatever it is given.
  hashes.Add(0, 0, data.data(), pieces.length);
  EXPECT_FALSE(hashes.Key(0, foundcrc, foundmd5));
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenBlockHashesCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Pieces>& info) { return std::string(info.param.name); });

// The writes of a last pass in the shape of a repair: the copies first, in
// block order, while the missing blocks (every `every`-th) come later, each
// held until the follower has come to it. The follower takes every block in
// order; it must get the right bytes for each, and a held block's bytes
// from its write, never from "the file".
TEST(WrittenBlocks, FollowerTakesHeldBlocksFromTheirWritesAndGoesOnOverTheRest) {
  constexpr uint64_t kBlocks = 40;
  for (uint64_t every : {1u, 2u, 5u, 41u}) {
    SCOPED_TRACE("every " + std::to_string(every));
    std::vector<uint8_t> bytes(kBlocks);
    for (uint64_t b = 0; b < kBlocks; ++b) bytes[b] = static_cast<uint8_t>(b + 1);
    auto missing = [&](uint64_t b) { return b % every == 0; };

    WrittenBlocks written(kBlocks);
    written.Follow();
    std::vector<int> taken(kBlocks, -1);  // 1: handed over, 0: from the file
    std::thread follower([&] {
      for (uint64_t b = 0; b < kBlocks; ++b) {
        const uint8_t* data = nullptr;
        uint64_t length = 0;
        if (!written.Next(b, data, length)) return;
        if (data) {
          EXPECT_EQ(length, 1u);
          EXPECT_EQ(*data, bytes[b]);
          written.Taken();
        }
        taken[b] = data ? 1 : 0;
      }
      written.Unfollow();
    });
    for (uint64_t b = 0; b < kBlocks; ++b) {
      if (!missing(b)) written.Written(b, &bytes[b], 1, false);
    }
    for (uint64_t b = 0; b < kBlocks; ++b) {
      if (missing(b)) written.Written(b, &bytes[b], 1, true);
    }
    follower.join();
    for (uint64_t b = 0; b < kBlocks; ++b) {
      EXPECT_NE(taken[b], -1) << b;
      if (missing(b)) {
        EXPECT_EQ(taken[b], 1) << b;
      }
    }
  }
}

TEST(WrittenBlocks, StopReleasesAHeldWriteAndAWaitingFollower) {
  WrittenBlocks written(4);
  written.Follow();
  uint8_t byte = 0;
  // The follower waits for block 0, which is never written; a write of
  // block 2 is held for it.
  bool nextresult = true;
  std::thread follower([&] {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    nextresult = written.Next(0, data, length);
  });
  std::thread writer([&] { written.Written(2, &byte, 1, true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  written.Stop();
  follower.join();
  writer.join();
  EXPECT_FALSE(nextresult);
}

}  // namespace
