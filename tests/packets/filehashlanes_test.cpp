// Files hashed together in lanes, round by round: every whole-file MD5 and
// every block entry agree with an independent MD5 and CRC-32 of the file's
// bytes, whatever the lengths of the last blocks and the number of files,
// and no byte past a file's end is read into a hash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/filehashlanes.h"
#include "hasher/hasher.h"
#include "packet_test_support.h"

namespace {

using namespace packettest;

struct LaneCase {
  std::string name;
  std::vector<uint64_t> sizes;
  uint64_t blocksize;
};

TEST(FileHashLanes, FileAndBlockHashesMatchAReference) {
  setup_hasher();
  std::vector<uint64_t> seventeen;
  for (uint64_t i = 0; i < 17; ++i) seventeen.push_back(2 * 4096 + 1 + (i * 757) % 4096);
  const std::vector<LaneCase> cases = {
      {"whole blocks", std::vector<uint64_t>(8, 5 * 4096), 4096},
      {"last blocks of every length class", {3 * 4096 + 1, 3 * 4096 + 63, 3 * 4096 + 64, 3 * 4096 + 65,
                                             3 * 4096 + 4095, 4 * 4096}, 4096},
      {"last blocks of one length", std::vector<uint64_t>(4, 2 * 4096 + 100), 4096},
      {"one block each", {1, 64, 100, 4000, 4096}, 4096},
      {"one file", {10 * 4096 + 17}, 4096},
      {"more files than one set of lanes", seventeen, 4096},
      {"small blocks", {640, 600, 577, 641 - 64}, 64},
  };
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(FileHashLanes::Suits(c.sizes, c.blocksize));
    const size_t files = c.sizes.size();
    std::vector<Bytes> contents;
    for (size_t g = 0; g < files; ++g) contents.push_back(Contents(c.sizes[g], uint32_t(g + 1)));

    FileHashLanes lanes(c.sizes, c.blocksize);
    // Each round's blocks in buffers of a whole block, garbage past the
    // file's end, kept until every round is hashed.
    std::vector<std::vector<Bytes>> buffers(lanes.Rounds(), std::vector<Bytes>(files, Bytes(c.blocksize, 0xA5)));
    std::vector<std::vector<const uint8_t*>> data(lanes.Rounds());
    std::vector<std::vector<uint64_t>> infile(lanes.Rounds());
    for (uint32_t round = 0; round < lanes.Rounds(); ++round) {
      for (size_t g = 0; g < files; ++g) {
        const uint64_t start = round * c.blocksize;
        const uint64_t used = std::min<uint64_t>(c.blocksize, c.sizes[g] - start);
        std::copy(contents[g].begin() + start, contents[g].begin() + start + used, buffers[round][g].begin());
        data[round].push_back(buffers[round][g].data());
        infile[round].push_back(used);
      }
    }
    for (uint32_t round = 0; round < lanes.Rounds(); ++round) ASSERT_TRUE(lanes.AddRound(round, data[round].data()));
    for (size_t g = 0; g < files; ++g) EXPECT_EQ(lanes.FileHash(g), ReferenceMd5(contents[g])) << "file " << g;

    // The block entries of the rounds in any order: here the last first.
    for (uint32_t round = lanes.Rounds(); round-- > 0;) {
      std::vector<MD5Hash> hashes(files);
      std::vector<uint32_t> crcs(files);
      FileHashLanes::HashBlocks(data[round].data(), infile[round].data(), files, c.blocksize, hashes.data(),
                                crcs.data());
      for (size_t g = 0; g < files; ++g) {
        Bytes block(c.blocksize, 0);
        std::copy(buffers[round][g].begin(), buffers[round][g].begin() + infile[round][g], block.begin());
        EXPECT_EQ(hashes[g], ReferenceMd5(block)) << "file " << g << " block " << round;
        EXPECT_EQ(crcs[g], ReferenceCrc32(block)) << "file " << g << " block " << round;
      }
    }
  }
}

TEST(FileHashLanes, TakesOnlyFilesOfOneBlockCountAndWholeMD5Blocks) {
  struct SuitCase {
    std::string name;
    std::vector<uint64_t> sizes;
    uint64_t blocksize;
    bool suits;
  };
  const std::vector<SuitCase> cases = {
      {"alike", {4096, 4000, 1}, 4096, true},
      {"no file", {}, 4096, false},
      {"an empty file", {0, 0}, 4096, false},
      {"block counts differ", {4096, 4097}, 4096, false},
      {"block size not a multiple of 64", {1000, 1000}, 1000, false},
  };
  for (const SuitCase& c : cases) EXPECT_EQ(FileHashLanes::Suits(c.sizes, c.blocksize), c.suits) << c.name;
}

TEST(FileHashLanes, ARoundOutOfTurnIsRefused) {
  setup_hasher();
  const std::vector<uint64_t> sizes(4, 3 * 64);
  FileHashLanes lanes(sizes, 64);
  const Bytes block(64, 1);
  const std::vector<const uint8_t*> data(4, block.data());
  EXPECT_FALSE(lanes.AddRound(1, data.data()));
  EXPECT_TRUE(lanes.AddRound(0, data.data()));
  EXPECT_FALSE(lanes.AddRound(0, data.data()));
  EXPECT_TRUE(lanes.AddRound(1, data.data()));
  EXPECT_TRUE(lanes.AddRound(2, data.data()));
  EXPECT_FALSE(lanes.AddRound(3, data.data()));
}

}  // namespace
