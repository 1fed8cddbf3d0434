// FileCheckSummer: after every kind of move the checksum and hash are those of
// the block-sized window at the current offset (zeros past the end of the
// file), and the file hashes are those of the file, whatever mixture of
// moves the scan made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "hasher/crc32.h"
#include "format/filechecksummer.h"
#include "failing_allocations.h"
#include "scanner_support.h"

// Huge allocations must fail softly, also under the sanitizers.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

using namespace scanner_test;

const auto* const hasher_environment = ::testing::AddGlobalTestEnvironment(new HasherEnvironment);

struct WindowTable {
  explicit WindowTable(uint64_t blocksize) { GenerateWindowTable(blocksize, table); }
  uint32_t table[256];
};

// A file holding data on disk, open, and the window table of its blocks.
struct ScanFile {
  ScanFile(const Bytes& data, uint64_t blocksize) : file(dir, "data", data), table(blocksize) {}
  TempDir dir;
  OpenFile file;
  WindowTable table;
};

// Asserts that the scanner's window matches the data at its offset.
void ExpectWindow(FileCheckSummer& scanner, const Bytes& data, const std::string& where) {
  const uint64_t bs = scanner.BlockSize();
  if (scanner.Offset() >= data.size()) {
    ASSERT_EQ(scanner.Offset(), data.size()) << where;
    ASSERT_EQ(scanner.Checksum(), 0u) << where;
    return;
  }
  const Bytes window = WindowAt(data, scanner.Offset(), bs);
  ASSERT_EQ(scanner.Checksum(), ReferenceCrc(window.data(), window.size())) << where << " offset " << scanner.Offset();
  ASSERT_EQ(scanner.Hash(), ReferenceMd5(window.data(), window.size())) << where << " offset " << scanner.Offset();
}

void ExpectFileHashes(FileCheckSummer& scanner, const Bytes& data, const std::string& where) {
  MD5Hash full, first16k;
  EXPECT_TRUE(scanner.GetFileHashes(full, first16k)) << where;
  EXPECT_EQ(full, ReferenceMd5(data.data(), data.size())) << where;
  EXPECT_EQ(first16k, ReferenceMd5(data.data(), std::min<size_t>(data.size(), 16384))) << where;
}

enum class Moves { WholeBlocks, OneByte, Mixed, BlocksThenBytes };

struct ScanCase {
  uint64_t blocksize;
  size_t filesize;
  Moves moves;
  bool runs = false;  // data of runs of repeated bytes, many longer than a block
  bool readahead = false;  // the file read, and its blocks hashed, ahead of the scan
};

// Runs of one byte value, of lengths up to three blocks, between short
// random stretches: windows of one repeated value, and windows that differ
// from such a window by one byte at either end.
Bytes RunsOfBytes(std::mt19937_64& rng, size_t length, uint64_t blocksize) {
  Bytes bytes;
  while (bytes.size() < length) {
    const uint8_t value = (rng() % 3 == 0) ? uint8_t(rng()) : uint8_t(rng() % 2 ? 0 : 0xFF);
    const size_t run = size_t(1 + rng() % (3 * blocksize + 2));
    bytes.insert(bytes.end(), std::min(run, length - bytes.size()), value);
    for (int i = int(rng() % 3); i > 0 && bytes.size() < length; --i) bytes.push_back(uint8_t(rng()));
  }
  return bytes;
}

void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << "block size " << c.blocksize << ", file size " << c.filesize << ", moves " << int(c.moves)
      << (c.readahead ? ", read ahead" : "");
}

class ScannerMoves : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannerMoves, WindowAndFileHashesStayExact) {
  const ScanCase c = GetParam();
  std::mt19937_64 rng(c.blocksize * 7919 + c.filesize * 31 + int(c.moves));
  const Bytes data = c.runs ? RunsOfBytes(rng, c.filesize, c.blocksize) : RandomBytes(rng, c.filesize);
  ScanFile scan(data, c.blocksize);
  FileCheckSummer scanner(&scan.file.diskfile, c.blocksize, scan.table.table);
  ASSERT_TRUE(scanner.BufferAllocated());
  scanner.AllowReadAhead(c.readahead);
  ASSERT_TRUE(scanner.Start());
  ExpectWindow(scanner, data, "start");

  const uint64_t bs = c.blocksize;
  for (int step = 0; scanner.Offset() < data.size(); ++step) {
    const std::string where = "step " + std::to_string(step);
    bool moved = false;
    switch (c.moves) {
      case Moves::WholeBlocks:
        moved = scanner.Jump(bs);
        break;
      case Moves::OneByte:
        moved = scanner.AdvanceOneByte();
        break;
      case Moves::BlocksThenBytes:
        moved = (scanner.Offset() < data.size() / 2) ? scanner.Jump(bs) : scanner.Jump(1);
        break;
      case Moves::Mixed: {
        const unsigned pick = unsigned(rng() % 20);
        if (pick < 8) {
          moved = scanner.Jump(bs);
        } else if (pick < 16) {
          moved = scanner.AdvanceOneByte();
        } else if (pick < 19 && bs > 2) {
          moved = scanner.Jump(2 + rng() % (bs - 2));  // skip-style jump below a block
        } else {
          moved = scanner.Jump(bs + 1 + rng() % 5);  // clamped to one block
        }
        break;
      }
    }
    ASSERT_TRUE(moved) << where;
    ExpectWindow(scanner, data, where);
  }
  EXPECT_FALSE(scanner.Jump(bs));
  EXPECT_FALSE(scanner.AdvanceOneByte());
  ExpectFileHashes(scanner, data, "end");
}

std::vector<ScanCase> ScanCases() {
  std::vector<ScanCase> cases;
  const struct {
    uint64_t bs;
    size_t size;
  } shapes[] = {
      {4, 1},
      {4, 3},
      {4, 4},
      {4, 5},
      {16, 40},
      {64, 64},
      {64, 65},
      {100, 999},
      {1024, 3 * 1024 + 7},
      {1024, 16383},
      {1024, 16384},
      {1024, 16385},
      {4096, 40000},
      {16384, 16383},
      {20000, 16385},
      // Large enough for the whole-file MD5 to be taken on its own thread.
      {64, 270000},
      {100, 262144},
      {300, 300001},
  };
  for (const auto& s : shapes) {
    for (Moves m : {Moves::WholeBlocks, Moves::OneByte, Moves::Mixed, Moves::BlocksThenBytes}) {
      cases.push_back({s.bs, s.size, m});
    }
  }
  // A large block: whole-block jumps with some byte moves between them.
  cases.push_back({65536, 300000, Moves::WholeBlocks});
  cases.push_back({65536, 140000, Moves::Mixed});
  for (const auto& s : {std::make_pair(uint64_t(1), size_t(50)), std::make_pair(uint64_t(4), size_t(300)),
                        std::make_pair(uint64_t(64), size_t(2000)), std::make_pair(uint64_t(1024), size_t(20000))}) {
    for (Moves m : {Moves::OneByte, Moves::Mixed}) cases.push_back({s.first, s.second, m, true});
  }
  // Read ahead: whole chunks taken across the buffer's halves, jumps shorter
  // than a block that move the blocks off the chunks, a short last chunk.
  for (const size_t size : {size_t(300000), size_t(20 * 65536 + 7), size_t(16 * 65536)}) {
    for (Moves m : {Moves::WholeBlocks, Moves::Mixed}) cases.push_back({65536, size, m, false, true});
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<ScanCase>& info) {
  static const char* const names[] = {"blocks", "bytes", "mixed", "blocksthenbytes"};
  return "bs" + std::to_string(info.param.blocksize) + "_size" + std::to_string(info.param.filesize) + "_" +
         names[int(info.param.moves)] + (info.param.runs ? "_runs" : "") + (info.param.readahead ? "_readahead" : "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, ScannerMoves, ::testing::ValuesIn(ScanCases()), CaseName);

// Sliding past windows whose CRC-32 the filter lacks: it stops at the first
// window the filter may hold, at the limit or at the end of the file, never
// passes a window the filter holds, and leaves the window and the file hashes
// as exact as byte moves do (runs of one byte value included, whose windows
// share one memoised MD5).
TEST(ScannerSlide, StopsAtTheFirstCandidateAndKeepsEveryHashExact) {
  const struct {
    uint64_t bs;
    size_t size;
    bool runs;
    int held = 8;  // windows the filter holds; 0: a filter never set up
  } shapes[] = {
      {4, 300, false},      {64, 2000, false},   {100, 999, true},
      {1024, 20000, false}, {1024, 20000, true}, {16384, 16383, false},  // one window shorter than a block
      {64, 3000, false, 0}, {64, 270000, false},                         // the whole-file MD5 on its own thread
  };
  for (const auto& shape : shapes) {
    std::mt19937_64 rng(shape.bs * 131 + shape.size);
    const Bytes data = shape.runs ? RunsOfBytes(rng, shape.size, shape.bs) : RandomBytes(rng, shape.size);
    // The filter holds the windows at a few random offsets, and nothing else
    // but the false answers of its bit array.
    Crc32Filter filter;
    if (shape.held > 0) filter.Reset(uint32_t(shape.held));
    for (int i = 0; i < shape.held; ++i) {
      const Bytes window = WindowAt(data, rng() % data.size(), shape.bs);
      filter.Add(ReferenceCrc(window.data(), window.size()));
    }
    ScanFile scan(data, shape.bs);
    FileCheckSummer scanner(&scan.file.diskfile, shape.bs, scan.table.table);
    ASSERT_TRUE(scanner.Start());
    const std::string where = "block size " + std::to_string(shape.bs) + (shape.runs ? " runs" : "");
    uint64_t slides = 0;
    while (scanner.Offset() < data.size()) {
      const uint64_t from = scanner.Offset();
      const uint64_t limit = 1 + rng() % (3 * shape.bs);
      uint64_t moved = 0;
      ASSERT_TRUE(scanner.SlidePastNonCandidates(filter, limit, moved)) << where;
      ASSERT_EQ(scanner.Offset(), std::min<uint64_t>(from + moved, data.size())) << where;
      ASSERT_LE(moved, limit) << where;
      for (uint64_t at = from; at < from + moved && at < data.size(); ++at) {
        const Bytes window = WindowAt(data, at, shape.bs);
        ASSERT_FALSE(filter.MayHold(ReferenceCrc(window.data(), window.size()))) << where << " passed " << at;
      }
      if (scanner.Offset() < data.size() && moved < limit) {
        ASSERT_TRUE(filter.MayHold(scanner.Checksum())) << where << " stopped early at " << scanner.Offset();
      }
      ExpectWindow(scanner, data, where);
      slides += moved;
      // Go on from a candidate the way the engine does after a miss.
      if (scanner.Offset() < data.size() && moved < limit) {
        ASSERT_TRUE(scanner.Jump(1 + rng() % 2)) << where;
      }
    }
    EXPECT_GT(slides, 0u) << where;
    ExpectFileHashes(scanner, data, where);
  }
}

// The slide moves several positions per step: whatever the start, the limit
// and the place of the one window the filter holds (the first position of a
// step or any after it, a run shorter than one step, the file's first bytes,
// the last whole window, a window that runs past the end), it stops at the
// same window as byte moves would, with its checksum and hash exact.
TEST(ScannerSlide, StopsAtTheSameWindowFromEveryStartAndLimit) {
  const struct {
    uint64_t bs;
    size_t size;
    uint64_t target;  // offset of the window the filter holds
    bool runs;
  } shapes[] = {
      {64, 4000, 1000, false}, {64, 4000, 2, false},     {64, 4000, 3936, false},     // early; the last whole window
      {64, 4000, 3990, false}, {16, 100, 60, false},     {1024, 20000, 2047, false},  // past the end; a buffer half
      {100, 999, 500, true},   {1024, 6000, 1500, true},
  };
  const uint64_t limits[] = {1, 2, 3, 4, 5, 7, 9, UINT64_MAX};
  for (const auto& shape : shapes) {
    std::mt19937_64 rng(shape.bs * 7 + shape.target);
    const Bytes data = shape.runs ? RunsOfBytes(rng, shape.size, shape.bs) : RandomBytes(rng, shape.size);
    const Bytes held = WindowAt(data, shape.target, shape.bs);
    Crc32Filter filter;
    filter.Reset(1);
    filter.Add(ReferenceCrc(held.data(), held.size()));
    ScanFile scan(data, shape.bs);
    for (uint64_t start = shape.target > 9 ? shape.target - 9 : 0; start <= shape.target; ++start) {
      for (const uint64_t limit : limits) {
        const std::string where = "block size " + std::to_string(shape.bs) + " target " + std::to_string(shape.target) +
                                  " start " + std::to_string(start) + " limit " + std::to_string(limit);
        // Where byte moves stop: the first window from start on that the
        // filter may hold, the limit, or the end of the file.
        uint64_t expected = start;
        while (expected < data.size() && expected - start < limit) {
          const Bytes window = WindowAt(data, expected, shape.bs);
          if (filter.MayHold(ReferenceCrc(window.data(), window.size()))) break;
          ++expected;
        }
        FileCheckSummer scanner(&scan.file.diskfile, shape.bs, scan.table.table);
        ASSERT_TRUE(scanner.Start()) << where;
        while (scanner.Offset() < start) ASSERT_TRUE(scanner.AdvanceOneByte()) << where;
        uint64_t moved = 0;
        ASSERT_TRUE(scanner.SlidePastNonCandidates(filter, limit, moved)) << where;
        ASSERT_EQ(scanner.Offset(), expected) << where;
        ASSERT_EQ(moved, expected - start) << where;
        ExpectWindow(scanner, data, where);
      }
    }
  }
}

// A checksum entry may carry the true CRC-32 of a window of zeros and a false
// MD5: the window is then hashed at every position of a zero region unless
// identical windows share one hash.
TEST(ScannerRepeatedWindows, RunOfOneByteValueIsHashedOncePerValue) {
  const uint64_t bs = 1024;
  Bytes data(64 * 1024, 0);
  data.insert(data.end(), 64 * 1024, 0x55);
  data.insert(data.end(), 64 * 1024, 0);
  ScanFile scan(data, bs);
  FileCheckSummer scanner(&scan.file.diskfile, bs, scan.table.table);
  ASSERT_TRUE(scanner.Start());
  const Bytes zeros(bs, 0);
  const Bytes fives(bs, 0x55);
  const MD5Hash zerohash = ReferenceMd5(zeros.data(), bs);
  const MD5Hash fivehash = ReferenceMd5(fives.data(), bs);
  while (scanner.Offset() + bs <= data.size()) {
    const uint64_t at = scanner.Offset();
    const MD5Hash hash = scanner.Hash();
    if (at + bs <= 64 * 1024 || at >= 128 * 1024) {
      ASSERT_EQ(hash, zerohash) << at;
    } else if (at >= 64 * 1024 && at + bs <= 128 * 1024) {
      ASSERT_EQ(hash, fivehash) << at;
    }
    ASSERT_TRUE(scanner.AdvanceOneByte());
  }
  // The windows across the two changes of value (2 x 1023) are hashed one by
  // one; each value's windows at most twice (the memo holds one value).
  EXPECT_LE(scanner.HashedWindows(), 2 * (bs - 1) + 3);
}

// Over a run of a pattern of a few bytes, every window a period on is the
// same bytes: when its CRC-32 is a block's (a block of the pattern found
// already, or an entry with a false MD5), it must not be hashed at each
// repetition. Windows with that CRC-32 and other bytes (here the CRC-32
// generator XORed into the run, which keeps the CRC-32 of every window
// holding it whole) are hashed for what they are. Past half a block no
// window is taken for another.
TEST(ScannerRepeatedWindows, RunOfAShortPatternIsHashedAFewTimes) {
  const uint64_t bs = 256;
  static const uint8_t kGenerator[] = {0x41, 0x06, 0x71, 0xDB, 0x01};
  for (const uint64_t period : {2, 3, 7, 128, 129}) {
    Bytes data;
    for (uint64_t i = 0; i < 64 * bs; ++i) data.push_back(uint8_t(i % period * 37 + 1));
    const uint64_t forged = 32 * bs / period * period;  // a window where the pattern starts again
    for (size_t i = 0; i < sizeof kGenerator; ++i) data[forged + 10 + i] ^= kGenerator[i];
    const uint32_t crc = ReferenceCrc(WindowAt(data, 0, bs).data(), bs);
    ASSERT_EQ(ReferenceCrc(WindowAt(data, forged, bs).data(), bs), crc) << period;

    ScanFile scan(data, bs);
    FileCheckSummer scanner(&scan.file.diskfile, bs, scan.table.table);
    ASSERT_TRUE(scanner.Start());
    uint64_t asked = 0;
    while (scanner.Offset() < data.size()) {
      if (scanner.Checksum() == crc) {  // the lookup asks for the MD5
        ++asked;
        const Bytes window = WindowAt(data, scanner.Offset(), bs);
        ASSERT_EQ(scanner.Hash(), ReferenceMd5(window.data(), bs)) << period << " at " << scanner.Offset();
      }
      ASSERT_TRUE(scanner.AdvanceOneByte());
    }
    if (period <= bs / 2) {
      // Twice to see the period, each window holding the forged bytes, and
      // twice again after them.
      EXPECT_LE(scanner.HashedWindows(), bs / period + 6) << period << " of " << asked;
    } else {
      EXPECT_EQ(scanner.HashedWindows() + 1, asked) << period;  // the first window's comes from Start
    }
  }
}

// The hand-over of the whole-file MD5 from the streaming hasher to the plain
// context, for every hasher this processor can run; block size 100 leaves
// more than 64 bytes pending in the hasher at times.
TEST(ScannerHashers, EveryStreamingHasherHandsOverTheFileHash) {
  std::mt19937_64 rng(21);
  const Bytes data = RandomBytes(rng, 40000);
  TempDir dir;
  OpenFile file(dir, "data", data);
  const HasherInputMethods chosen = HasherInput_Method;
  for (HasherInputMethods method : hasherInput_availableMethods(true)) {
    ASSERT_TRUE(set_hasherInput(method));
    for (uint64_t bs : {uint64_t(100), uint64_t(1024), uint64_t(20000)}) {
      for (uint64_t blocksfirst : {uint64_t(1), uint64_t(3), uint64_t(17)}) {
        const std::string where = std::string(hasherInput_methodName(method)) + " bs " + std::to_string(bs) +
                                  " blocks " + std::to_string(blocksfirst);
        WindowTable table(bs);
        FileCheckSummer scanner(&file.diskfile, bs, table.table);
        ASSERT_TRUE(scanner.Start());
        for (uint64_t i = 0; i < blocksfirst && scanner.Offset() < data.size(); ++i) {
          ASSERT_TRUE(scanner.Jump(bs));
          ExpectWindow(scanner, data, where);
        }
        while (scanner.Offset() < data.size()) ASSERT_TRUE(scanner.Jump(std::max<uint64_t>(2, bs / 3)));
        ExpectFileHashes(scanner, data, where);
      }
    }
  }
  set_hasherInput(chosen);
}

// One-byte moves that run past the end of the file, after the buffer has
// wrapped, must bring only zeros into the window, never bytes read earlier.
TEST(ScannerEnd, OneByteMovesPastTheEndBringOnlyZeros) {
  const struct {
    uint64_t bs;
    size_t size;
    size_t blocksfirst;
  } cases[] = {{16, 40, 0}, {16, 40, 1}, {16, 47, 2}, {16, 33, 0}, {100, 250, 1}, {100, 301, 0}, {64, 129, 2}};
  for (const auto& c : cases) {
    std::mt19937_64 rng(c.size);
    Bytes data = RandomBytes(rng, c.size);
    for (auto& b : data) b |= 0x80;  // no zero bytes at all: a stale byte always shows
    ScanFile scan(data, c.bs);
    FileCheckSummer scanner(&scan.file.diskfile, c.bs, scan.table.table);
    ASSERT_TRUE(scanner.Start());
    for (size_t i = 0; i < c.blocksfirst; ++i) ASSERT_TRUE(scanner.Jump(c.bs));
    const std::string where = "bs " + std::to_string(c.bs) + " size " + std::to_string(c.size);
    while (scanner.Offset() < data.size()) {
      ASSERT_TRUE(scanner.AdvanceOneByte()) << where;
      ExpectWindow(scanner, data, where);
    }
    ExpectFileHashes(scanner, data, where);
  }
}

TEST(ScannerEnd, JumpsAtAndPastTheEnd) {
  std::mt19937_64 rng(5);
  const Bytes data = RandomBytes(rng, 100);
  ScanFile scan(data, 64);
  FileCheckSummer scanner(&scan.file.diskfile, 64, scan.table.table);
  ASSERT_TRUE(scanner.Start());
  EXPECT_FALSE(scanner.Jump(0));
  EXPECT_EQ(scanner.Offset(), 0u);
  ASSERT_TRUE(scanner.Jump(60));
  EXPECT_EQ(scanner.Offset(), 60u);
  ASSERT_TRUE(scanner.Jump(64));  // passes the end
  EXPECT_EQ(scanner.Offset(), 100u);
  EXPECT_EQ(scanner.Checksum(), 0u);
  EXPECT_FALSE(scanner.Jump(64));
  EXPECT_FALSE(scanner.Jump(1));
  EXPECT_FALSE(scanner.AdvanceOneByte());
}

TEST(ScannerShort, ShortChecksumAndHashAreZeroFilled) {
  std::mt19937_64 rng(9);
  const Bytes data = RandomBytes(rng, 3000);
  TempDir dir;
  OpenFile file(dir, "data", data);
  const uint64_t bs = 1000;
  WindowTable table(bs);
  FileCheckSummer scanner(&file.diskfile, bs, table.table);
  ASSERT_TRUE(scanner.Start());
  ASSERT_TRUE(scanner.Jump(123));
  for (uint64_t n : {uint64_t(0), uint64_t(1), uint64_t(4), uint64_t(999), bs}) {
    Bytes expected = WindowAt(data, scanner.Offset(), n);
    expected.resize(bs, 0);
    EXPECT_EQ(scanner.ShortChecksum(n), ReferenceCrc(expected.data(), expected.size())) << n;
    EXPECT_EQ(scanner.ShortHash(n), ReferenceMd5(expected.data(), expected.size())) << n;
  }
  EXPECT_EQ(scanner.ShortChecksum(bs), scanner.Checksum());
  EXPECT_EQ(scanner.ShortHash(bs), scanner.Hash());
}

// The buffer follows the file, not the block size: a block size no memory
// could hold twice still scans a small file, and the zeros that pad its
// window cost a CRC-32 combination, not a pass over them.
TEST(ScannerMemory, BufferFollowsTheFileNotTheBlockSize) {
  size_t bytes = 0;
  EXPECT_TRUE(FileCheckSummer::BufferSizeFor(1024, 5000, bytes));
  EXPECT_EQ(bytes, 2048u);
  EXPECT_TRUE(FileCheckSummer::BufferSizeFor(UINT64_MAX, 100, bytes));
  EXPECT_EQ(bytes, 200u);
  EXPECT_TRUE(FileCheckSummer::BufferSizeFor(1024, 0, bytes));
  EXPECT_EQ(bytes, 2u);
  EXPECT_FALSE(FileCheckSummer::BufferSizeFor(0, 100, bytes));
  EXPECT_FALSE(FileCheckSummer::BufferSizeFor(UINT64_MAX, UINT64_MAX, bytes));

  std::mt19937_64 rng(11);
  const Bytes data = RandomBytes(rng, 100);
  TempDir dir;
  OpenFile file(dir, "data", data);
  for (uint64_t bs : {UINT64_MAX - 3, uint64_t(1) << 62, (uint64_t(1) << 32) + 4}) {
    WindowTable table(bs);
    FileCheckSummer scanner(&file.diskfile, bs, table.table);
    ASSERT_TRUE(scanner.BufferAllocated()) << bs;
    ASSERT_TRUE(scanner.Start()) << bs;
    for (uint64_t at = 0; at < 3; ++at) {
      const uint32_t padded = ~CRCUpdateBlock(~ReferenceCrc(data.data() + at, 100 - at), bs - (100 - at));
      EXPECT_EQ(scanner.Checksum(), padded) << bs << " at " << at;
      EXPECT_EQ(scanner.ShortChecksum(100 - at), padded) << bs << " at " << at;
      ASSERT_TRUE(scanner.AdvanceOneByte());
    }
    ASSERT_TRUE(scanner.Jump(200));
    EXPECT_EQ(scanner.Offset(), 100u);
    EXPECT_EQ(scanner.HashedWindows(), 0u);
    ExpectFileHashes(scanner, data, "huge block");
  }
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

// A huge block size over a small file: the two-block buffer is allocated but
// only the pages the file's bytes reach are ever touched.
TEST(ScannerMemory, HugeBlockOverSmallFileTouchesLittleMemory) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer's allocator touches every page it hands out";
#endif
  const uint64_t bs = uint64_t(1) << 28;
  std::mt19937_64 rng(4);
  const Bytes data = RandomBytes(rng, 1000);
  ScanFile scan(data, bs);
  const size_t before = ResidentBytes();
  FileCheckSummer scanner(&scan.file.diskfile, bs, scan.table.table);
  ASSERT_TRUE(scanner.BufferAllocated());
  ASSERT_TRUE(scanner.Start());
  for (int step = 0; scanner.Offset() < data.size(); ++step) {
    if (step % 250 == 0) {
      const uint64_t present = data.size() - scanner.Offset();
      const uint32_t crc = ReferenceCrc(data.data() + scanner.Offset(), present);
      ASSERT_EQ(scanner.Checksum(), ~CRCUpdateBlock(~crc, bs - present)) << step;
    }
    ASSERT_TRUE(scanner.AdvanceOneByte());
  }
  ExpectFileHashes(scanner, data, "huge block");
  const size_t after = ResidentBytes();
  EXPECT_LT(after, before + (size_t(32) << 20)) << "resident before " << before << ", after " << after;
}

// A small file, and one whose whole-file MD5 has a thread of its own (which
// must end cleanly with the abandoned scan): the failure stops the scan and
// is reported once.
TEST(ScannerRead, ReadFailureStopsTheScan) {
  const struct {
    size_t size;
    uint64_t told;
    uint64_t bs;
    bool readahead;
  } cases[] = {{100, 1000, 64, false}, {300000, 600000, 4096, false}, {300000, 600000, 65536, true}};
  for (const auto& c : cases) {
    const std::string where = "file of " + std::to_string(c.size) + " bytes" + (c.readahead ? ", read ahead" : "");
    TempDir dir;
    const Bytes data(c.size, 7);
    const std::string name = dir.Write("data", data);
    std::ostringstream out, err;
    DiskFile diskfile(out, err);
    ASSERT_TRUE(diskfile.Open(name, c.told));  // told it is longer than it is
    WindowTable table(c.bs);
    FileCheckSummer scanner(&diskfile, c.bs, table.table);
    scanner.AllowReadAhead(c.readahead);
    ASSERT_TRUE(scanner.Start()) << where;  // the first block exists
    bool failed = false;
    for (int i = 0; i < 200 && !failed; ++i) failed = !scanner.Jump(c.bs);
    EXPECT_TRUE(failed) << where;
    const std::string report = err.str();
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << where << ": " << report;
  }
}

// A scanner for which no thread can ever be started.
class NoThreadScanner : public FileCheckSummer {
 public:
  using FileCheckSummer::FileCheckSummer;
  int attempts = 0;
  int fileHashAttempts = 0;

 protected:
  std::thread StartBlockHashThread(std::function<void()>) override {
    ++attempts;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  std::thread StartFileHashThread(std::function<void()>) override {
    ++fileHashAttempts;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
};

TEST(ScannerThreads, BlockIsHashedOnTheCallingThreadWhenNoThreadStarts) {
  std::mt19937_64 rng(3);
  const Bytes data = RandomBytes(rng, 10 * 512 + 100);
  ScanFile scan(data, 512);
  NoThreadScanner scanner(&scan.file.diskfile, 512, scan.table.table);
  ASSERT_TRUE(scanner.Start());
  // A one-byte move reads ahead; the whole block after the next jump is then
  // already buffered, which is when the helper thread would hash it.
  for (int step = 0; scanner.Offset() < data.size(); ++step) {
    ASSERT_TRUE(step % 3 == 0 ? scanner.AdvanceOneByte() : scanner.Jump(512));
    ExpectWindow(scanner, data, "step " + std::to_string(step));
  }
  EXPECT_GT(scanner.attempts, 0);
  ExpectFileHashes(scanner, data, "end");
}

// A file large enough for the whole-file MD5 thread: when it cannot start,
// the scanner takes the whole-file MD5 itself (through the streaming hasher
// first), with the same results, after damage at the start, in the middle
// and none at all.
TEST(ScannerThreads, WholeFileHashWithoutItsThreadIsTheSame) {
  std::mt19937_64 rng(4);
  const uint64_t bs = 4096;
  const Bytes data = RandomBytes(rng, 100 * bs + 33);
  ScanFile scan(data, bs);
  for (uint64_t damageat : {uint64_t(0), 50 * bs, uint64_t(data.size())}) {
    const std::string where = "byte moves at " + std::to_string(damageat);
    NoThreadScanner scanner(&scan.file.diskfile, bs, scan.table.table);
    ASSERT_TRUE(scanner.Start());
    while (scanner.Offset() < data.size()) {
      const bool bytes = scanner.Offset() >= damageat && scanner.Offset() < damageat + bs;
      ASSERT_TRUE(bytes ? scanner.AdvanceOneByte() : scanner.Jump(bs)) << where;
      ExpectWindow(scanner, data, where);
    }
    EXPECT_EQ(scanner.fileHashAttempts, 1) << where;
    ExpectFileHashes(scanner, data, where);
  }
}

// Counts the whole-block jumps whose block is hashed beside the next read.
class CountingScanner : public FileCheckSummer {
 public:
  using FileCheckSummer::FileCheckSummer;
  int started = 0;
  int fileHashStarted = 0;

 protected:
  std::thread StartBlockHashThread(std::function<void()> task) override {
    ++started;
    return FileCheckSummer::StartBlockHashThread(std::move(task));
  }
  std::thread StartFileHashThread(std::function<void()> task) override {
    ++fileHashStarted;
    return FileCheckSummer::StartFileHashThread(std::move(task));
  }
};

// After damage a run of whole blocks must still hash each block beside other
// work, whether the window went on from damage by single bytes
// (a slide over exactly one block lands the buffer's halves on the window)
// or by a shorter jump, and whether the whole-file MD5 has a thread of its
// own (the larger file) or not. Reading only one window per jump left every
// later block to be read and then hashed; so did the first whole block after
// a slide, whose buffer held only the window. The windows must stay exact
// when a jump lands on a block hashed beforehand.
TEST(ScannerThreads, WholeBlocksAfterDamageAreHashedBesideTheNextRead) {
  const uint64_t bs = 512;
  const struct {
    const char* name;
    uint64_t bytes;
    uint64_t jump;
  } approaches[] = {{"one block of byte moves", bs, 0}, {"a few byte moves", 3, 0}, {"a shorter jump", 0, 100}};
  for (const uint64_t blocks : {uint64_t(20), uint64_t(600)}) {
    for (const auto& approach : approaches) {
      const std::string where = std::string(approach.name) + ", " + std::to_string(blocks) + " blocks";
      std::mt19937_64 rng(approach.bytes + approach.jump);
      const Bytes data = RandomBytes(rng, blocks * bs + 7);
      ScanFile scan(data, bs);
      CountingScanner scanner(&scan.file.diskfile, bs, scan.table.table);
      ASSERT_TRUE(scanner.Start());
      for (uint64_t i = 0; i < approach.bytes; ++i) ASSERT_TRUE(scanner.AdvanceOneByte());
      if (approach.jump != 0) {
        ASSERT_TRUE(scanner.Jump(approach.jump));
      }
      int jumps = 0;
      while (scanner.Offset() < data.size()) {
        ASSERT_TRUE(scanner.Jump(bs)) << where;
        ExpectWindow(scanner, data, where);
        ++jumps;
      }
      // With no streaming hasher (stopped at the damage, or never started
      // for the larger file) each helper hashes the block after the window
      // beside it, which the next jump then finds hashed; only the last
      // jumps, with no whole block left to read, go without.
      EXPECT_GE(scanner.started, jumps / 2 - 2) << where << ": " << jumps << " jumps";
      EXPECT_EQ(scanner.fileHashStarted, blocks > 20 ? 1 : 0) << where;
      ExpectFileHashes(scanner, data, where);
    }
  }
}

// A window reached by byte moves where a whole-block jump had hashed the
// block ahead takes that block's hashes instead of hashing it again, and
// they are the window's.
TEST(ScannerThreads, ByteMovesOntoABlockHashedAheadTakeItsHashes) {
  const uint64_t bs = 512;
  std::mt19937_64 rng(8);
  const Bytes data = RandomBytes(rng, 600 * bs + 7);
  ScanFile scan(data, bs);
  CountingScanner scanner(&scan.file.diskfile, bs, scan.table.table);
  ASSERT_TRUE(scanner.Start());
  ASSERT_TRUE(scanner.Jump(3));
  ASSERT_TRUE(scanner.Jump(bs));
  ASSERT_EQ(scanner.started, 1);
  for (uint64_t i = 0; i < bs; ++i) ASSERT_TRUE(scanner.AdvanceOneByte());
  ASSERT_EQ(scanner.Offset(), 3 + 2 * bs);
  ExpectWindow(scanner, data, "after the byte moves");
  EXPECT_EQ(scanner.HashedWindows(), 0u);
  while (scanner.Offset() < data.size()) ASSERT_TRUE(scanner.Jump(bs));
  ExpectFileHashes(scanner, data, "end");
}

// Counts the threads started, and lets at most `readAheadThreads` of the
// read-ahead's start; when `starved`, every small allocation of those fails.
class ReadAheadScanner : public CountingScanner {
 public:
  using CountingScanner::CountingScanner;
  int readAheadThreads = 2;
  int readAheadStarted = 0;
  bool starved = false;

 protected:
  std::thread StartReadAheadThread(std::function<void()> task) override {
    if (readAheadStarted == readAheadThreads)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++readAheadStarted;
    if (!starved) return FileCheckSummer::StartReadAheadThread(std::move(task));
    return FileCheckSummer::StartReadAheadThread([task] {
      failsmallallocations = true;
      task();
    });
  }
};

// With the file read ahead, a scan by whole blocks takes every block's hashes
// from the read-ahead, also after damage (a slide over one block) and after
// inserted bytes (the blocks then lie off the chunks until the chunks follow
// them): only the few blocks met before the chunks follow are hashed
// beside the next read on a helper of their own.
// With fewer read-ahead threads, or none (the plain scan), the windows and
// file hashes are the same.
TEST(ScannerThreads, ReadAheadHashesTheBlocksOfAWholeBlockScan) {
  const uint64_t bs = 65536;
  std::mt19937_64 rng(10);
  Bytes data = RandomBytes(rng, 60 * bs + 11);
  const Bytes inserted = RandomBytes(rng, 5);
  data.insert(data.begin() + 20 * bs, inserted.begin(), inserted.end());
  ScanFile scan(data, bs);
  const WindowTable& table = scan.table;
  for (int threads : {2, 1, 0}) {
    const std::string where = std::to_string(threads) + " read-ahead threads";
    ReadAheadScanner scanner(&scan.file.diskfile, bs, table.table);
    scanner.readAheadThreads = threads;
    scanner.AllowReadAhead(true);
    ASSERT_TRUE(scanner.Start());
    ExpectWindow(scanner, data, where);
    int alignedJumps = 0;
    while (scanner.Offset() < data.size()) {
      const uint64_t at = scanner.Offset();
      // Damage in block 10 is slid over; the inserted bytes are met by a
      // short jump, as a scan that found the next block there would.
      if (at == 10 * bs) {
        for (uint64_t i = 0; i < bs; ++i) ASSERT_TRUE(scanner.AdvanceOneByte()) << where;
      } else if (at == 20 * bs) {
        ASSERT_TRUE(scanner.Jump(inserted.size())) << where;
      } else {
        ASSERT_TRUE(scanner.Jump(bs)) << where;
        ++alignedJumps;
      }
      ExpectWindow(scanner, data, where + ", offset " + std::to_string(at));
    }
    EXPECT_EQ(scanner.readAheadStarted, threads) << where;
    // The chunks already begun when the blocks moved (up to the chunks held)
    // still lie at the old places.
    if (threads > 0) {
      EXPECT_LE(scanner.started, 10) << where;
    } else {
      EXPECT_GE(scanner.started, alignedJumps / 2 - 2) << where;
    }
    ExpectFileHashes(scanner, data, where);
  }
}

// A read-ahead thread that cannot note another chunk (its allocation fails)
// leaves the rest of the file to the scan's own reads: the scan goes on,
// exact, and nothing ends the process. The first few chunks are noted before
// the refusals bite, and after the inserted bytes the scan's reads lie
// across the chunks: the read that reaches the first chunk never noted gets
// its first bytes from the read-ahead (and the whole-file MD5 there) and the
// rest from the file, and each byte enters the whole-file MD5 once.
TEST(ScannerThreads, ReadAheadWithoutMemoryLeavesTheRestToTheScan) {
  const uint64_t bs = 65536;
  std::mt19937_64 rng(11);
  Bytes data = RandomBytes(rng, 60 * bs + 3);
  data.insert(data.begin() + 4 * bs, 5, 0x5a);
  ScanFile scan(data, bs);
  ReadAheadScanner scanner(&scan.file.diskfile, bs, scan.table.table);
  scanner.starved = true;
  scanner.readAheadThreads = 1;  // one thread notes the chunks: always the same first few
  scanner.AllowReadAhead(true);
  ASSERT_TRUE(scanner.Start());
  while (scanner.Offset() < data.size()) {
    const uint64_t at = scanner.Offset();
    ASSERT_TRUE(scanner.Jump(at == 4 * bs ? 5 : bs));
    ExpectWindow(scanner, data, "after offset " + std::to_string(at));
  }
  ExpectFileHashes(scanner, data, "end");
}

// A scanner told to keep both MD5 chains on one thread starts no thread for
// the whole-file MD5, and its hashes are the same.
TEST(ScannerThreads, NoWholeFileHashThreadWhenNotAllowed) {
  const uint64_t bs = 4096;
  std::mt19937_64 rng(9);
  const Bytes data = RandomBytes(rng, 80 * bs + 5);
  ScanFile scan(data, bs);
  for (bool allowed : {false, true}) {
    CountingScanner scanner(&scan.file.diskfile, bs, scan.table.table);
    scanner.AllowFileHashThread(allowed);
    ASSERT_TRUE(scanner.Start());
    while (scanner.Offset() < data.size()) {
      ASSERT_TRUE(scanner.Offset() == 40 * bs ? scanner.AdvanceOneByte() : scanner.Jump(bs));
      ExpectWindow(scanner, data, allowed ? "allowed" : "not allowed");
    }
    EXPECT_EQ(scanner.fileHashStarted, allowed ? 1 : 0);
    ExpectFileHashes(scanner, data, allowed ? "allowed" : "not allowed");
  }
}

// Dropping the whole-file MD5 (its owner found the file is not whole) leaves
// every window exact, and the file hashes then give the 16 KiB MD5 but no
// whole-file MD5, wherever that chain ran: on the read-ahead, on a thread of
// its own over the bytes read, or in the streaming hasher of a small file.
// The read-ahead, which no longer waits for that chain, adds the readers it
// was allowed.
TEST(ScannerThreads, ADroppedWholeFileHashLeavesTheWindowsExact) {
  const struct {
    const char* what;
    uint64_t blocksize;
    size_t filesize;
    bool readahead;
    uint64_t dropat;  // the first offset at or past which the hash is dropped
    int morereaders;
  } cases[] = {
      {"read ahead, dropped at the start", 65536, 40 * 65536 + 11, true, 0, 3},
      {"read ahead, dropped after the damage", 65536, 40 * 65536 + 11, true, 10 * 65536 + 1, 2},
      {"read ahead, no more readers", 65536, 40 * 65536 + 11, true, 20 * 65536, 0},
      {"its own thread over the bytes read", 4096, 100 * 4096 + 5, false, 30 * 4096, 0},
      {"the streaming hasher of a small file", 4096, 20 * 4096 + 5, false, 5 * 4096, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t bs = c.blocksize;
    std::mt19937_64 rng(c.filesize + c.dropat);
    const Bytes data = RandomBytes(rng, c.filesize);
    ScanFile scan(data, bs);
    ReadAheadScanner scanner(&scan.file.diskfile, bs, scan.table.table);
    scanner.readAheadThreads = 2 + c.morereaders;
    scanner.AllowReadAhead(c.readahead);
    scanner.AllowMoreReaders(unsigned(c.morereaders));
    ASSERT_TRUE(scanner.Start());
    bool dropped = false;
    while (scanner.Offset() < data.size()) {
      const uint64_t at = scanner.Offset();
      if (!dropped && at >= c.dropat) {
        scanner.DropFileHash();
        dropped = true;
      }
      // A slide over block 10, as over damage.
      if (at == 10 * bs) {
        for (uint64_t i = 0; i < bs; ++i) ASSERT_TRUE(scanner.AdvanceOneByte());
      } else {
        ASSERT_TRUE(scanner.Jump(bs));
      }
      ExpectWindow(scanner, data, "after offset " + std::to_string(at));
    }
    MD5Hash full, first16k;
    EXPECT_FALSE(scanner.GetFileHashes(full, first16k));
    EXPECT_EQ(first16k, ReferenceMd5(data.data(), 16384));
    EXPECT_EQ(scanner.readAheadStarted, c.readahead ? 2 + c.morereaders : 0);
    EXPECT_EQ(scanner.fileHashStarted, c.filesize >= 256 * 1024 ? 1 : 0);
  }
}

}  // namespace
