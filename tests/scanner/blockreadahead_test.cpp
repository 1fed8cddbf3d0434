// The read-ahead that the scan, the creator's source files and the check of
// rebuilt files read through: every byte comes back in order, each chunk's
// hashes are those of the block (a short last one completed with zeros when
// asked for), a refused permit stops the reading where it was refused,
// apart from a read that fails, and the whole-file MD5 taken from the chunks
// covers exactly the bytes taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/thread_start.h"
#include "files/diskfile.h"
#include "format/blockreadahead.h"
#include "hasher/hasher.h"
#include "hasher/md5.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace {

// The block's checksums from a block buffer that holds the zeros itself.
void BlockHashes(const std::string& data, uint64_t start, uint64_t chunk, uint32_t& crc, MD5Hash& md5) {
  std::string block = data.substr(start, chunk);
  block.resize(chunk, '\0');
  crc = MD5CRC_Calc(block.data(), block.size(), 0, md5.hash);
}

struct ReadCase {
  const char* what;
  size_t filesize;
  uint64_t chunk;
  unsigned slots, threads;
  bool hashShortChunks;
};

TEST(BlockReadAhead, GivesEveryByteInOrderAndEveryChunksBlockHashes) {
  setup_hasher();
  const ReadCase cases[] = {
      {"whole chunks", 4 * 4096, 4096, 3, 2, false},
      {"a short last chunk, not hashed", 3 * 4096 + 100, 4096, 2, 2, false},
      {"a short last chunk, hashed as a block", 3 * 4096 + 100, 4096, 2, 2, true},
      {"one short chunk", 700, 4096, 4, 3, true},
      {"one thread, one slot", 5 * 1000 + 1, 1000, 1, 1, true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    par2test::TempDir dir;
    const std::string data = par2test::RandomBytes(c.filesize, 7);
    std::ostringstream out, err;
    DiskFile file(out, err);
    ASSERT_TRUE(file.Open(dir.WriteFile("f", data), data.size()));
    BlockReadAhead readahead;
    BlockReadAhead::Settings settings;
    settings.hashShortChunks = c.hashShortChunks;
    ASSERT_TRUE(readahead.Begin(&file, data.size(), c.chunk, c.slots, c.threads, StartPlainThread, settings));
    std::string taken;
    for (uint64_t start = 0; start < data.size(); start += c.chunk) {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(c.chunk, data.size() - start));
      std::vector<uint8_t> bytes(length);
      uint32_t crc = 0;
      MD5Hash md5;
      const bool hashed = readahead.TakeChunk(start, bytes.data(), length, crc, md5);
      taken.append(bytes.begin(), bytes.end());
      if (length < c.chunk && !c.hashShortChunks) {
        EXPECT_FALSE(hashed) << start;
        continue;
      }
      ASSERT_TRUE(hashed) << start;
      uint32_t expectedcrc;
      MD5Hash expectedmd5;
      BlockHashes(data, start, c.chunk, expectedcrc, expectedmd5);
      EXPECT_EQ(crc, expectedcrc) << start;
      EXPECT_EQ(md5, expectedmd5) << start;
    }
    EXPECT_EQ(taken, data);
    EXPECT_FALSE(readahead.PermitRefused());
  }
}

TEST(BlockReadAhead, ARefusedPermitStopsTheReadingThereAndSaysSo) {
  setup_hasher();
  constexpr uint64_t kChunk = 1024;
  par2test::TempDir dir;
  const std::string data = par2test::RandomBytes(6 * kChunk, 8);
  std::ostringstream out, err;
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(dir.WriteFile("f", data), data.size()));

  struct PermitCase {
    const char* what;
    uint64_t refusedat;  // the first chunk start refused; past the end: none
    uint64_t filesize;   // as the read-ahead is told: past the file's end a read fails
    uint64_t firstfailing;
    bool refused;
  };
  const PermitCase cases[] = {
      {"refused at the third chunk", 2 * kChunk, data.size(), 2 * kChunk, true},
      {"refused at the first chunk", 0, data.size(), 0, true},
      {"a failed read is no refusal", UINT64_MAX, data.size() + 2 * kChunk, data.size(), false},
  };
  for (const PermitCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<uint64_t> asked{0};
    BlockReadAhead readahead;
    BlockReadAhead::Settings settings;
    settings.permit = [&](uint64_t start, uint64_t length) {
      EXPECT_EQ(length, kChunk);
      ++asked;
      return start < c.refusedat;
    };
    ASSERT_TRUE(readahead.Begin(&file, c.filesize, kChunk, 2, 2, StartPlainThread, settings));
    uint64_t start = 0;
    std::vector<uint8_t> bytes(kChunk);
    uint32_t crc;
    MD5Hash md5;
    for (; start < c.filesize; start += kChunk) {
      if (!readahead.TakeChunk(start, bytes.data(), kChunk, crc, md5)) break;
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data.substr(start, kChunk));
    }
    EXPECT_EQ(start, c.firstfailing);
    EXPECT_EQ(readahead.PermitRefused(), c.refused);
    readahead.Stop();
    EXPECT_GE(asked.load(), c.firstfailing / kChunk + 1);
  }
}

// The whole-file MD5 taken from the chunks covers exactly the bytes Take
// copied out, each once, however the takes fall across the chunks, with as
// little as one slot, and also when a take fails part of the way (the caller
// reads only the rest itself).
TEST(BlockReadAhead, TheWholeFileHashCoversTheBytesTakenOnce) {
  setup_hasher();
  constexpr uint64_t kChunk = 4096;
  const uint64_t told = 40 * kChunk + 100;
  const struct {
    const char* what;
    uint64_t take;     // bytes per Take
    uint64_t present;  // bytes the file really holds (it is told it holds more)
    unsigned slots, threads;
  } cases[] = {
      {"whole chunks", kChunk, told, 4, 2},
      {"takes across chunk ends", kChunk + kChunk / 2, told, 4, 2},
      {"small takes, one slot", 1000, told, 1, 1},
      // The file ends inside chunk 20, which cannot be read: the take from
      // 19.5 chunks on copies half a chunk and then fails.
      {"a take failing half way", kChunk + kChunk / 2, 20 * kChunk + 10, 3, 2},
      {"a take failing at its start", kChunk, 20 * kChunk + 10, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    par2test::TempDir dir;
    const std::string data = par2test::RandomBytes(size_t(c.present), unsigned(c.take + c.present));
    std::ostringstream out, err;
    DiskFile file(out, err);
    ASSERT_TRUE(file.Open(dir.WriteFile("f", data), told));
    BlockReadAhead readahead;
    BlockReadAhead::Settings settings;
    settings.filehashstart = StartPlainThread;
    ASSERT_TRUE(readahead.Begin(&file, told, kChunk, c.slots, c.threads, StartPlainThread, settings));
    ASSERT_TRUE(readahead.HashingFile());
    uint64_t handed = 0;
    std::vector<uint8_t> into(c.take);
    for (bool taking = true; taking && handed < told;) {
      const size_t length = size_t(std::min(c.take, told - handed));
      size_t copied = 0;
      taking = readahead.Take(handed, into.data(), length, copied);
      ASSERT_EQ(copied, taking ? length : copied);
      ASSERT_EQ(std::string(into.begin(), into.begin() + copied), data.substr(size_t(handed), copied));
      handed += copied;
    }
    // Up to the chunk that could not be read.
    EXPECT_EQ(handed, c.present == told ? told : c.present / kChunk * kChunk);

    MD5Single context;
    readahead.FinishFileHash(context);
    EXPECT_FALSE(readahead.HashingFile());
    readahead.Stop();
    MD5Hash hash, expected;
    context.end(hash);
    MD5Single reference;
    reference.update(data.data(), handed);
    reference.end(expected);
    EXPECT_EQ(hash, expected);
  }
}

// Dropping the whole-file MD5, before any chunk is taken, part of the way or
// at the end, leaves the reading going on with every byte in order and every
// chunk's hashes, with fewer slots than chunks (the slots held for that MD5
// are given back), and the readers added run too.
TEST(BlockReadAhead, ADroppedWholeFileHashLeavesTheReadingGoingOn) {
  setup_hasher();
  constexpr uint64_t kChunk = 4096;
  constexpr uint64_t kChunks = 12;
  par2test::TempDir dir;
  const std::string data = par2test::RandomBytes(kChunks * kChunk, 9);
  std::ostringstream out, err;
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(dir.WriteFile("f", data), data.size()));
  const struct {
    uint64_t dropat;  // chunks taken before the drop
    unsigned added;
  } cases[] = {{0, 3}, {5, 1}, {kChunks, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("dropped after " + std::to_string(c.dropat) + " chunks");
    std::atomic<unsigned> readers{0};
    const ThreadStarter countingstart = [&](std::function<void()> task) {
      ++readers;
      return StartPlainThread(std::move(task));
    };
    BlockReadAhead readahead;
    BlockReadAhead::Settings settings;
    settings.filehashstart = StartPlainThread;
    ASSERT_TRUE(readahead.Begin(&file, data.size(), kChunk, 2, 1, countingstart, settings));
    std::vector<uint8_t> bytes(kChunk);
    for (uint64_t k = 0; k <= kChunks; ++k) {
      if (k == c.dropat) {
        readahead.DropFileHash();
        EXPECT_FALSE(readahead.HashingFile());
        EXPECT_EQ(readahead.AddReaders(c.added), c.added);
      }
      if (k == kChunks) break;
      uint32_t crc = 0, expectedcrc = 0;
      MD5Hash md5, expectedmd5;
      ASSERT_TRUE(readahead.TakeChunk(k * kChunk, bytes.data(), kChunk, crc, md5)) << k;
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data.substr(k * kChunk, kChunk)) << k;
      BlockHashes(data, k * kChunk, kChunk, expectedcrc, expectedmd5);
      EXPECT_EQ(crc, expectedcrc) << k;
      EXPECT_EQ(md5, expectedmd5) << k;
    }
    readahead.Stop();
    EXPECT_EQ(readers.load(), 1 + c.added);
  }
}

// Without a thread for the whole-file MD5 nothing runs: the caller then
// takes that MD5 another way.
TEST(BlockReadAhead, NoThreadForTheWholeFileHashMeansNoReadAhead) {
  setup_hasher();
  par2test::TempDir dir;
  const std::string data = par2test::RandomBytes(10 * 4096, 5);
  std::ostringstream out, err;
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(dir.WriteFile("f", data), data.size()));
  BlockReadAhead readahead;
  BlockReadAhead::Settings settings;
  settings.filehashstart = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_FALSE(readahead.Begin(&file, data.size(), 4096, 4, 2, StartPlainThread, settings));
  EXPECT_FALSE(readahead.Running());
  EXPECT_FALSE(readahead.HashingFile());
}

}  // namespace
