// Allotment of recovery blocks to volumes, volume names and the spreading of
// critical packets between the recovery slices.
#include "engines/create/recoveryfilelayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Checks how recovery blocks are shared out to files, how those files are named, and how critical
// packets are spread. AllotRecoveryBlocks fills a vector with one record per volume and a closing
// one for the index file. NameRecoveryFiles then derives each filename from that vector, so it has
// to run second, and DuplicateRecoveryFileName reads the finished names. The packet and digit
// helpers need no allotment and are checked by themselves.
struct LayoutCase {
  const char* label;
  Scheme scheme;
  uint32_t files;
  uint32_t blocks;
  uint32_t first;
  uint64_t largestfileblocks;
  std::vector<std::string> names;  // volumes, then the index file
};

std::vector<std::string> Names(const std::vector<OutputFileAllotment>& allotment) {
  std::vector<std::string> names;
  for (const auto& record : allotment) names.push_back(record.filename);
  return names;
}

TEST(RecoveryFileLayout, VolumesPerScheme) {
  // The block number in a name is padded to the digits of the highest exponent, the index record's
  // included. Ten blocks from 0 under Doubling put the index at 10, hence vol00; under Limited the
  // highest is 6, hence vol0.
  const LayoutCase cases[] = {
      {"doubling, computed",
       Scheme::Doubling,
       4,
       10,
       0,
       10,
       {"set.vol00+1.par2", "set.vol01+2.par2", "set.vol03+4.par2", "set.vol07+3.par2", "set.par2"}},
      {"doubling, two files", Scheme::Doubling, 2, 10, 0, 10, {"set.vol00+4.par2", "set.vol04+6.par2", "set.par2"}},
      {"doubling, one file", Scheme::Doubling, 1, 10, 0, 10, {"set.vol00+10.par2", "set.par2"}},
      {"uniform",
       Scheme::Uniform,
       3,
       10,
       0,
       10,
       {"set.vol00+4.par2", "set.vol04+3.par2", "set.vol07+3.par2", "set.par2"}},
      {"limited",
       Scheme::Limited,
       4,
       10,
       0,
       4,
       {"set.vol0+1.par2", "set.vol1+2.par2", "set.vol3+3.par2", "set.vol6+4.par2", "set.par2"}},
      {"limited, several full",
       Scheme::Limited,
       5,
       12,
       0,
       3,
       {"set.vol0+1.par2", "set.vol1+2.par2", "set.vol3+3.par2", "set.vol6+3.par2", "set.vol9+3.par2", "set.par2"}},
      {"limited, fewer than two files' worth",
       Scheme::Limited,
       2,
       3,
       0,
       4,
       {"set.vol0+1.par2", "set.vol1+2.par2", "set.par2"}},
      // A set of empty files counts its largest file as one block.
      {"limited, no block in any file",
       Scheme::Limited,
       2,
       2,
       0,
       0,
       {"set.vol0+1.par2", "set.vol1+1.par2", "set.par2"}},
      {"first block 5",
       Scheme::Uniform,
       3,
       3,
       5,
       3,
       {"set.vol5+1.par2", "set.vol6+1.par2", "set.vol7+1.par2", "set.par2"}},
      {"no recovery blocks", Scheme::Doubling, 0, 0, 0, 3, {"set.par2"}},
      // Volumes past the last block hold nothing and share one name.
      {"doubling, too many files",
       Scheme::Doubling,
       5,
       5,
       0,
       5,
       {"set.vol0+1.par2", "set.vol1+2.par2", "set.vol3+2.par2", "set.vol5+0.par2", "set.vol5+0.par2", "set.par2"}},
      {"exponent width covers the index", Scheme::Doubling, 1, 9, 1, 9, {"set.vol01+9.par2", "set.par2"}},
      {"large exponents", Scheme::Uniform, 2, 4, 65532, 1, {"set.vol65532+2.par2", "set.vol65534+2.par2", "set.par2"}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<OutputFileAllotment> allotment;
    // An assertion, because allotment.back() below needs a vector that is not empty.
    ASSERT_TRUE(AllotRecoveryBlocks(c.scheme, c.files, c.blocks, c.first, c.largestfileblocks, allotment));
    NameRecoveryFiles("set", allotment);
    EXPECT_EQ(Names(allotment), c.names);
    uint64_t total = 0;
    for (const auto& record : allotment) total += record.count;
    EXPECT_EQ(total, c.blocks);
    EXPECT_EQ(allotment.back().count, 0u);
  }
}

TEST(RecoveryFileLayout, ExponentsAreConsecutiveRunsAndTheIndexRecord) {
  std::vector<OutputFileAllotment> allotment;
  ASSERT_TRUE(AllotRecoveryBlocks(Scheme::Limited, 4, 10, 0, 4, allotment));
  // Each volume starts where the one before ends: 0, 0+1, 1+2, 3+3. The index record holds no
  // block, and under Limited its exponent repeats the last volume's start, 6, instead of the end,
  // 10.
  const uint32_t exponents[] = {0, 1, 3, 6, 6};
  const uint32_t counts[] = {1, 2, 3, 4, 0};
  for (size_t i = 0; i < allotment.size(); ++i) {
    EXPECT_EQ(allotment[i].exponent, exponents[i]) << i;
    EXPECT_EQ(allotment[i].count, counts[i]) << i;
  }
  // The vector is used again, so the call has to replace the old records. Under Doubling the index
  // exponent is one past the last block: 20 + 10 = 30.
  ASSERT_TRUE(AllotRecoveryBlocks(Scheme::Doubling, 4, 10, 20, 10, allotment));
  EXPECT_EQ(allotment.back().exponent, 30u);
}

TEST(RecoveryFileLayout, ManyDoublingFilesDoNotWrap) {
  // With 32 or more files 2^n - 1 passes any block count: low stays 1.
  for (uint32_t files : {17u, 31u, 32u, 33u, 64u, 1000u}) {
    SCOPED_TRACE(files);
    std::vector<OutputFileAllotment> allotment;
    ASSERT_TRUE(AllotRecoveryBlocks(Scheme::Doubling, files, 65535, 0, 1, allotment));
    ASSERT_EQ(allotment.size(), files + 1u);
    uint64_t total = 0;
    for (uint32_t i = 0; i < files; ++i) {
      // 65535 is 2^16 - 1, so volumes of 1, 2, 4 up to 32768 blocks use up every block in the
      // first sixteen. With at least 17 files, record 16 is a volume, and it is empty.
      if (i < 16) {
        EXPECT_EQ(allotment[i].count, 1u << i);
      }
      total += allotment[i].count;
    }
    EXPECT_EQ(total, 65535u);
    EXPECT_EQ(allotment[16].count, 0u);
  }
}

TEST(RecoveryFileLayout, UnspecifiedSchemeIsRefusedWithVolumes) {
  std::vector<OutputFileAllotment> allotment;
  EXPECT_FALSE(AllotRecoveryBlocks(Scheme::Unspecified, 2, 4, 0, 1, allotment));
  // With no volumes there is nothing to divide, so the scheme does not matter.
  EXPECT_TRUE(AllotRecoveryBlocks(Scheme::Unspecified, 0, 0, 0, 1, allotment));
}

TEST(RecoveryFileLayout, DuplicateNames) {
  std::vector<OutputFileAllotment> allotment;
  ASSERT_TRUE(AllotRecoveryBlocks(Scheme::Doubling, 3, 3, 0, 1, allotment));  // 1, 2, 0: one empty volume
  NameRecoveryFiles("set", allotment);
  EXPECT_EQ(DuplicateRecoveryFileName(allotment), "");
  // Five blocks over five files give 1, 2, 2, 0, 0. Both empty volumes start at 5 and get the same
  // name, whereas a single empty volume, as above, clashes with nothing.
  ASSERT_TRUE(AllotRecoveryBlocks(Scheme::Doubling, 5, 5, 0, 1, allotment));
  NameRecoveryFiles("set", allotment);
  EXPECT_EQ(DuplicateRecoveryFileName(allotment), "set.vol5+0.par2");
}

TEST(RecoveryFileLayout, LongNamesAreCut) {
  std::vector<OutputFileAllotment> allotment;
  ASSERT_TRUE(AllotRecoveryBlocks(Scheme::Doubling, 1, 1, 0, 1, allotment));
  NameRecoveryFiles(std::string(5000, 'n'), allotment);
  EXPECT_EQ(allotment[0].filename.size(), kMaxRecoveryFileName);
}

TEST(RecoveryFileLayout, CriticalPacketsBetweenSlices) {
  // Three slices, five critical packets, two copies: 3, 3 and 4 after the slices.
  EXPECT_EQ(CriticalPacketsAfterSlices(3, 5), (std::vector<uint32_t>{3, 3, 4}));
  // One slice: every packet once, after it.
  EXPECT_EQ(CriticalPacketsAfterSlices(1, 5), (std::vector<uint32_t>{5}));
  // Without slices the list is empty, although CriticalPacketCopies(0) is still 1.
  EXPECT_TRUE(CriticalPacketsAfterSlices(0, 5).empty());

  // The copies equal the number of binary digits in the block count, with 1 for zero: 7 is 111 and
  // gives 3, 8 is 1000 and gives 4.
  const uint32_t copies[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4}, {32768, 16}};
  for (const auto& c : copies) EXPECT_EQ(CriticalPacketCopies(c[0]), c[1]) << c[0];

  for (uint32_t blocks : {1u, 2u, 5u, 16u, 100u, 4096u}) {
    for (uint32_t critical : {1u, 3u, 7u, 65537u}) {
      const std::vector<uint32_t> after = CriticalPacketsAfterSlices(blocks, critical);
      uint64_t total = 0;
      uint64_t lowest = UINT64_MAX, highest = 0;
      for (uint32_t n : after) {
        total += n;
        lowest = std::min<uint64_t>(lowest, n);
        highest = std::max<uint64_t>(highest, n);
      }
      // For 4096 slices and 65537 packets, 13 copies make 851981 packets, which is 208 per slice
      // with 13 left over, so counts are 208 or 209.
      EXPECT_EQ(total, uint64_t(critical) * CriticalPacketCopies(blocks)) << blocks << " " << critical;
      EXPECT_LE(highest - lowest, 1u) << "evenly spread";
    }
  }
}

TEST(RecoveryFileLayout, DecimalDigits) {
  // Zero still takes one digit. The pairs around 10 and 100 catch a limit that is off by one, and
  // the largest value catches a power of ten that overflows, as 10^20 does not fit in 64 bits.
  const uint64_t cases[][2] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {65535, 5}, {UINT64_MAX, 20}};
  for (const auto& c : cases) EXPECT_EQ(DecimalDigits(c[0]), c[1]) << c[0];
}

}  // namespace
