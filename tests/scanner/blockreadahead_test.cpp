// BlockReadAhead taking the whole-file MD5 from its chunks: the hash it hands
// over covers exactly the bytes Take copied out, each once, however the
// takes fall across the chunks, with as little as one slot, and also when a
// take fails part of the way (the caller reads only the rest itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/diskfile.h"
#include "format/blockreadahead.h"
#include "hasher/md5.h"
#include "scanner_support.h"

namespace {

using namespace scanner_test;

const auto* const hasher_environment = ::testing::AddGlobalTestEnvironment(new HasherEnvironment);

const ThreadStarter kStart = [](std::function<void()> task) { return std::thread(std::move(task)); };

struct TakeCase {
  const char* name;
  uint64_t take;     // bytes per Take
  uint64_t present;  // bytes the file really holds (it is told it holds more)
  unsigned slots;
  unsigned threads;
};

TEST(BlockReadAheadFileHash, CoversTheBytesHandedOutOnce) {
  const uint64_t chunk = 4096;
  const uint64_t told = 40 * chunk + 100;
  const TakeCase cases[] = {
      {"whole chunks", chunk, told, 4, 2},
      {"takes across chunk ends", chunk + chunk / 2, told, 4, 2},
      {"small takes, one slot", 1000, told, 1, 1},
      // The file ends inside chunk 20, which cannot be read: the take from
      // 19.5 chunks on copies half a chunk and then fails.
      {"a take failing half way", chunk + chunk / 2, 20 * chunk + 10, 3, 2},
      {"a take failing at its start", chunk, 20 * chunk + 10, 3, 2},
  };
  for (const TakeCase& c : cases) {
    std::mt19937_64 rng(c.take * 31 + c.present);
    const Bytes data = RandomBytes(rng, c.present);
    TempDir dir;
    const std::string name = dir.Write("data", data);
    std::ostringstream out, err;
    DiskFile file(out, err);
    ASSERT_TRUE(file.Open(name, told)) << c.name;

    BlockReadAhead readahead;
    ASSERT_TRUE(readahead.Begin(&file, told, chunk, c.slots, c.threads, kStart, kStart)) << c.name;
    ASSERT_TRUE(readahead.HashingFile()) << c.name;
    uint64_t handed = 0;
    Bytes into(c.take);
    for (bool taking = true; taking && handed < told;) {
      const size_t length = size_t(std::min(c.take, told - handed));
      size_t copied = 0;
      taking = readahead.Take(handed, into.data(), length, copied);
      ASSERT_EQ(copied, taking ? length : copied) << c.name;
      ASSERT_TRUE(std::equal(into.begin(), into.begin() + copied, data.begin() + handed)) << c.name;
      handed += copied;
    }
    // Up to the chunk that could not be read.
    EXPECT_EQ(handed, c.present == told ? told : c.present / chunk * chunk) << c.name;

    MD5Single context;
    readahead.FinishFileHash(context);
    EXPECT_FALSE(readahead.HashingFile()) << c.name;
    readahead.Stop();
    MD5Hash hash;
    context.end(hash);
    EXPECT_EQ(hash, ReferenceMd5(data.data(), size_t(handed))) << c.name;
  }
}

// Without a thread for the MD5 nothing runs: the caller then takes the
// whole-file MD5 another way.
TEST(BlockReadAheadFileHash, NoThreadForTheHashMeansNoReadAhead) {
  TempDir dir;
  std::mt19937_64 rng(5);
  const Bytes data = RandomBytes(rng, 10 * 4096);
  const std::string name = dir.Write("data", data);
  std::ostringstream out, err;
  DiskFile file(out, err);
  ASSERT_TRUE(file.Open(name));
  const ThreadStarter refuse = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  BlockReadAhead readahead;
  EXPECT_FALSE(readahead.Begin(&file, data.size(), 4096, 4, 2, kStart, refuse));
  EXPECT_FALSE(readahead.Running());
  EXPECT_FALSE(readahead.HashingFile());
}

}  // namespace
