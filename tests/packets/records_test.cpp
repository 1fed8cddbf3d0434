// Per-file records: the creator's record hashes a file into its description
// and verification packets (immediately or deferred, with the same result);
// the repairer's record derives its target name and block ranges.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "files/diskfile.h"
#include "format/creatorpacket.h"
#include "format/mainpacket.h"
#include "format/par2creatorsourcefile.h"
#include "format/recoverypacket.h"
#include "format/riv2evederersourcefile.h"
#include "hasher/hasher.h"
#include "packet_test_support.h"

namespace {

using namespace packettest;

// Runs creator records over real files. The streams, the progress counter and the lock are shared
// by all records of a test, as they are when several files are opened together.
class CreatorRecordTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the hasher is set up before any record
  // hashes.
  static void SetUpTestSuite() { setup_hasher(); }

  // Opens a record for a file of the given contents below the base directory.
  std::unique_ptr<Par2CreatorSourceFile> OpenRecord(const std::string& name, const Bytes& contents, uint64_t blocksize,
                                                    bool defer, NoiseLevel level = NoiseLevel::Silent,
                                                    bool helpers = false) {
    WriteBytes(dir / name, contents);
    auto record = std::make_unique<Par2CreatorSourceFile>();
    record->HashOnHelperThreads(helpers);
    // The counter runs on from file to file, so it is cleared here: the total passed to Open is
    // the size of this one file.
    progress = 0;
    // The base directory is passed with a trailing slash. The stored name is the path after it, so
    // dir/sub/file.dat is stored as "sub/file.dat".
    EXPECT_TRUE(record->Open(level, out, err, dir / name, blocksize, defer, dir.path() + "/", contents.size(), progress,
                             outputlock));
    return record;
  }

  // Feeds a deferred record block by block, as the processing pass does,
  // with garbage past the end of the file.
  static void HashDeferred(Par2CreatorSourceFile& record, const Bytes& contents, uint64_t blocksize) {
    // The blocks go in increasing order because UpdateHashes also feeds the hash of the whole
    // file, which depends on the order of the bytes.
    for (uint32_t b = 0; b < record.BlockCount(); ++b) {
      // The last block keeps 0x77 after the end of the file. The record has to hash zeros there
      // and leave these bytes out of the whole-file hash, or the packets would differ from those
      // hashed at open.
      Bytes block(blocksize, 0x77);
      const uint64_t start = uint64_t(b) * blocksize;
      const uint64_t used = std::min<uint64_t>(blocksize, contents.size() - start);
      std::copy(contents.begin() + start, contents.begin() + start + used, block.begin());
      ASSERT_TRUE(record.UpdateHashes(b, block.data(), blocksize));
    }
    // The packets are complete only after this call, which the callers rely on when they compare
    // them.
    record.FinishHashes();
  }

  // Feeds a deferred record through the split hashing, as a pass read in
  // order does: the whole-file MD5 in order, the block checksums from the
  // last block back on several threads at once, garbage past the file's end.
  static void HashSplit(Par2CreatorSourceFile& record, const Bytes& contents, uint64_t blocksize) {
    // Every block has a buffer of its own, filled before the threads start, so the threads only
    // read them.
    std::vector<Bytes> blocks(record.BlockCount(), Bytes(blocksize, 0x55));
    for (uint32_t b = 0; b < record.BlockCount(); ++b) {
      const uint64_t start = uint64_t(b) * blocksize;
      const uint64_t used = std::min<uint64_t>(blocksize, contents.size() - start);
      std::copy(contents.begin() + start, contents.begin() + start + used, blocks[b].begin());
    }
    // The worker threads report through this flag, and the expectation is checked on the test's
    // own thread after the join.
    std::atomic<bool> blocksgood{true};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        // The condition tests b before lowering it, so the unsigned counter visits count - 1 down
        // to 0 and stops, also for a file without blocks. The remainder gives each block to one
        // thread: of five blocks, thread 0 takes 3 and 0, thread 1 takes 4 and 1, and thread 2
        // takes 2.
        for (uint32_t b = record.BlockCount(); b-- > 0;) {
          if (b % 3 == t && !record.HashBlock(b, blocks[b].data(), blocksize)) blocksgood = false;
        }
      });
    }
    // Runs while the threads are still at work, so both kinds of hashing touch the record at the
    // same time.
    for (uint32_t b = 0; b < record.BlockCount(); ++b) {
      EXPECT_TRUE(record.UpdateFileHash(b, blocks[b].data(), blocksize)) << "block " << b;
    }
    // All block checksums must be in before FinishHashes, and the threads hold references to the
    // local buffers, so the join has to come first.
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(blocksgood);
    record.FinishHashes();
  }

  TempDir dir;
  std::ostringstream out, err;
  std::atomic<uint64_t> progress{0};
  std::mutex outputlock;
};

Bytes PacketBytes(const CriticalPacket& packet) {
  return Bytes(packet.PacketData(), packet.PacketData() + packet.PacketLength());
}

struct SizeCase {
  uint64_t filesize;
  uint64_t blocksize;
};

TEST_F(CreatorRecordTest, HashesMatchAReferenceAndDeferredHashingAgrees) {
  // The sizes lie around the two limits that matter, a multiple of the block size and the 16 KiB
  // mark. Size 0 has no blocks, 4096 exactly one, and 4097 a second one with a single byte. With
  // blocks of 65536 the 16 KiB mark falls inside the first block, with blocks of 4096 on a block
  // boundary.
  const std::vector<SizeCase> cases = {
      {0, 4096},
      {1, 4096},
      {100, 4096},
      {4095, 4096},
      {4096, 4096},
      {4097, 4096},
      {16383, 4096},
      {16384, 4096},
      {16385, 4096},
      {12288, 4096},
      {1000, 100},
      {1001, 100},
      {70000, 65536},
      {3, 4},
      {(4u << 20) + 5, 4u << 20},
      {(2u << 20) + 7, 3u << 20},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE("file " + std::to_string(c.filesize) + " block " + std::to_string(c.blocksize));
    const Bytes contents = Contents(c.filesize, uint32_t(c.filesize));
    auto record = OpenRecord("sub/file.dat", contents, c.blocksize, false);
    // These references point into the record, which stays alive to the end of the case as the
    // yardstick for the three other ways of hashing.
    const DescriptionPacket& description = *record->GetDescriptionPacket();
    const VerificationPacket& verification = *record->GetVerificationPacket();

    EXPECT_EQ(record->StoredName(), "sub/file.dat");
    EXPECT_EQ(description.FileName(), "sub/file.dat");
    EXPECT_EQ(description.FileSize(), c.filesize);
    // For files of at most 16384 bytes this is the whole content, and both hashes come out the
    // same.
    const Bytes first(contents.begin(), contents.begin() + std::min<uint64_t>(c.filesize, 16384));
    EXPECT_EQ(description.Hash16k(), ReferenceMd5(first));
    EXPECT_EQ(description.HashFull(), ReferenceMd5(contents));
    const MD5Hash hash16k = ReferenceMd5(first);
    Bytes idinput(hash16k.hash, hash16k.hash + 16);
    for (int i = 0; i < 8; ++i) idinput.push_back(uint8_t(c.filesize >> (8 * i)));
    for (char ch : std::string("sub/file.dat")) idinput.push_back(uint8_t(ch));
    EXPECT_EQ(description.FileId(), ReferenceMd5(idinput));
    EXPECT_EQ(verification.FileId(), description.FileId());

    // Rounds up: 4097 bytes give (4097 + 4095) / 4096 = 2 blocks, 4096 give 1 and an empty file
    // gives 0.
    const uint64_t blocks = (c.filesize + c.blocksize - 1) / c.blocksize;
    ASSERT_EQ(record->BlockCount(), blocks);
    ASSERT_EQ(verification.BlockCount(), blocks);
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint64_t start = uint64_t(b) * c.blocksize;
      // The end is limited to the file size, so the last block may be short here and is filled up
      // below.
      Bytes block(contents.begin() + start, contents.begin() + std::min(start + c.blocksize, c.filesize));
      block.resize(c.blocksize, 0);  // the last block is padded with zeros
      MD5Hash hash;
      uint32_t crc = 0;
      ASSERT_TRUE(verification.GetBlockHashAndCRC(b, hash, crc));
      EXPECT_EQ(hash, ReferenceMd5(block)) << "block " << b;
      EXPECT_EQ(crc, ReferenceCrc32(block)) << "block " << b;
    }
    EXPECT_EQ(out.str() + err.str(), "") << "nothing is written at Silent";

    // Deferred hashing gives byte-identical packets.
    auto deferred = OpenRecord("sub/file.dat", contents, c.blocksize, true);
    HashDeferred(*deferred, contents, c.blocksize);
    EXPECT_EQ(PacketBytes(*deferred->GetDescriptionPacket()), PacketBytes(description));
    EXPECT_EQ(PacketBytes(*deferred->GetVerificationPacket()), PacketBytes(verification));
    // The index equals the block count, one past the last block. The refusal has to come before
    // any byte is read, since the contents may be shorter than a block.
    EXPECT_FALSE(deferred->UpdateHashes(uint32_t(blocks), contents.data(), c.blocksize))
        << "a block the file does not have is refused";

    // So does hashing at open on helper threads.
    auto helped = OpenRecord("sub/file.dat", contents, c.blocksize, false, NoiseLevel::Silent, true);
    EXPECT_EQ(PacketBytes(*helped->GetDescriptionPacket()), PacketBytes(description));
    EXPECT_EQ(PacketBytes(*helped->GetVerificationPacket()), PacketBytes(verification));

    // So does the split hashing, whatever the order of the block checksums.
    auto split = OpenRecord("sub/file.dat", contents, c.blocksize, true);
    HashSplit(*split, contents, c.blocksize);
    EXPECT_EQ(PacketBytes(*split->GetDescriptionPacket()), PacketBytes(description));
    EXPECT_EQ(PacketBytes(*split->GetVerificationPacket()), PacketBytes(verification));
    EXPECT_FALSE(split->UpdateFileHash(uint32_t(blocks), contents.data(), c.blocksize));
    EXPECT_FALSE(split->HashBlock(uint32_t(blocks), contents.data(), c.blocksize));
  }
}

// 10000 bytes in blocks of 4096 give three blocks, the last with 10000 - 8192 = 1808 bytes.
TEST_F(CreatorRecordTest, SourceBlocksAndCriticalPackets) {
  const Bytes contents = Contents(10000, 5);
  auto record = OpenRecord("f", contents, 4096, false);
  std::vector<DataBlock> blocks(5);
  size_t position = 3;
  // From position 3 only two of the five slots are left. The call must refuse before it changes
  // anything, so position and slot 3 are checked to be untouched.
  EXPECT_FALSE(record->InitialiseSourceBlocks(blocks, position, 4096)) << "three blocks past the fourth";
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(blocks[3].GetDiskFile(), nullptr);
  position = 1;
  EXPECT_TRUE(record->InitialiseSourceBlocks(blocks, position, 4096));
  // The position moves past the file's blocks, from 1 to 4, which is where the blocks of a next
  // file would start.
  EXPECT_EQ(position, 4u);
  const uint64_t lengths[] = {4096, 4096, 1808};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(blocks[1 + i].GetDiskFile(), record->GetDiskFile());
    EXPECT_EQ(blocks[1 + i].GetOffset(), 4096u * i);
    EXPECT_EQ(blocks[1 + i].GetLength(), lengths[i]);
    EXPECT_EQ(blocks[1 + i].GetRequiredSize(), 0u);
  }
  EXPECT_EQ(blocks[4].GetDiskFile(), nullptr);

  std::vector<CriticalPacket*> packets;
  record->RecordCriticalPackets(packets);
  ASSERT_EQ(packets.size(), 2u);
  // The list receives pointers to the record's own packets, not copies, with the description
  // first. The record must therefore outlive the list.
  EXPECT_EQ(packets[0], record->GetDescriptionPacket());
  EXPECT_EQ(packets[1], record->GetVerificationPacket());
}

TEST_F(CreatorRecordTest, ProgressAndFailures) {
  const Bytes contents = Contents(300000, 9);
  auto record = OpenRecord("p", contents, 65536, false, NoiseLevel::Normal);
  const std::string progress_text = out.str();
  // The total is the size of this one file, so hashing it to the end reaches 100 percent. The
  // lines end in a carriage return, which lets each overwrite the one before on a terminal.
  EXPECT_NE(progress_text.find("100.0%\r"), std::string::npos) << progress_text;
  EXPECT_EQ(progress_text.back(), '\r');
  // Clears the text of the first record, so that the check below sees the output of the second
  // alone.
  out.str("");
  OpenRecord("q", contents, 65536, false, NoiseLevel::Quiet);
  EXPECT_EQ(out.str(), "") << "no progress below Normal";

  Par2CreatorSourceFile missing;
  EXPECT_FALSE(missing.Open(NoiseLevel::Silent, out, err, dir / "absent", 4096, false, dir.path() + "/", 1, progress,
                            outputlock));
  EXPECT_NE(err.str().find("absent"), std::string::npos) << "a failed open is reported: " << err.str();
}

// The name warnings of several file threads go out whole, line by line.
TEST_F(CreatorRecordTest, NameWarningsOfFileThreadsDoNotInterleave) {
  // Each thread opens one file, and all of them share the streams, the progress counter and the
  // lock, so the lock has to keep each message in one piece.
  const int threads = 8;
  std::vector<std::string> names;
  for (int t = 0; t < threads; ++t) {
    // The path below the base has 200 + 3 + 5 + 60 = 268 characters, above the 255 that trigger
    // the length warning. Split at the slash, each part stays short enough for the file system.
    names.push_back(std::string(200, 'd') + "/w" + std::to_string(t) + "?*<>|" + std::string(60, 'n'));
    WriteBytes(dir / names.back(), Contents(100, t));
  }
  // The vector has its full size before the threads start. Each thread then fills only its own
  // slot and nothing is reallocated under the others.
  std::vector<std::unique_ptr<Par2CreatorSourceFile>> records(threads);
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      records[t] = std::make_unique<Par2CreatorSourceFile>();
      // 800 is the total of the eight files of 100 bytes, because the progress counter is shared
      // by all threads.
      if (!records[t]->Open(NoiseLevel::Normal, out, err, dir / names[t], 64, false, dir.path() + "/", 800, progress,
                            outputlock)) {
        ++failures;
      }
    });
  }
  // The error text may be read only once no thread can write to it any more.
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(failures, 0);

  std::istringstream lines(err.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // rfind with position 0 tests for a prefix. The character named in the warning differs, so
    // that line cannot be compared as a whole.
    const bool known = line.rfind("WARNING: A filename contains the character '", 0) == 0 ||
                       line == "WARNING: A filename is over 255 characters.  That may be too long" ||
                       line == "         for Windows systems to handle.";
    EXPECT_TRUE(known) << "damaged line: " << line.substr(0, 80);
  }
  // Seven lines per file: one for each of the five special characters and two for the long name,
  // 56 in all. A lost or split line changes the count.
  EXPECT_EQ(count, threads * 7);
}

TEST_F(CreatorRecordTest, MainPacketSortsRecordsAndTheSetChecksOut) {
  std::vector<std::unique_ptr<Par2CreatorSourceFile>> records;
  for (int i = 0; i < 5; ++i) {
    records.push_back(OpenRecord("file" + std::to_string(i), Contents(3000 + 1000 * i, i), 2048, false));
  }
  MainPacket main;
  // Create sorts the vector of records itself, so the loops below see the new order and not the
  // order in which the files were opened.
  ASSERT_TRUE(main.Create(records, 2048));
  for (size_t i = 1; i < records.size(); ++i) {
    EXPECT_TRUE(records[i - 1]->FileId() < records[i]->FileId()) << "sorted by file id from the last byte";
  }
  MD5Hash id;
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(main.FileId(i, id));
    EXPECT_EQ(id, records[i]->FileId());
  }

  // A whole recovery file, checked by the independent Python reader.
  std::vector<CriticalPacket*> packets = {&main};
  for (auto& record : records) record->RecordCriticalPackets(packets);
  std::stable_sort(packets.begin(), packets.end(), CriticalPacket::CompareLess);
  CreatorPacket creator;
  creator.Create(main.SetId());
  // The creator packet is added after the sort, and the end is also where CompareLess would put
  // it.
  packets.push_back(&creator);
  // Puts the set id and the final hash into every header. This has to happen before any packet is
  // written.
  for (CriticalPacket* packet : packets) packet->FinishPacket(main.SetId());

  uint64_t size = 0;
  for (CriticalPacket* packet : packets) size += packet->PacketLength();
  const uint64_t blocksize = 2048;
  DiskFile volume(out, err);
  const std::string name = dir / "set.vol0+1.par2";
  // The file has to have room for everything from the start: the recovery packet of 68 + 2048 =
  // 2116 bytes, then the critical packets one after another.
  ASSERT_TRUE(volume.Create(name, size + 68 + blocksize));
  RecoveryPacket recovery;
  recovery.Create(&volume, 0, blocksize, 0, main.SetId());
  const Bytes data = Contents(blocksize, 77);
  ASSERT_TRUE(recovery.WriteData(0, 1000, data.data()));
  ASSERT_TRUE(recovery.WriteData(1000, 1048, data.data() + 1000));
  ASSERT_TRUE(recovery.WriteHeader());
  // The critical packets begin right behind the recovery packet. The loop moves the offset on by
  // each packet's length, so they touch without gaps.
  uint64_t offset = 68 + blocksize;
  for (CriticalPacket* packet : packets) {
    ASSERT_TRUE(packet->WritePacket(volume, offset));
    offset += packet->PacketLength();
  }
  // Closed before the check, because another process reads the file.
  ASSERT_TRUE(volume.Close());

  // PAR2_PACKETS_TOOL has to be a string giving the script. An exit status of 0 means that the
  // check passed.
  const std::string command = std::string("python3 ") + PAR2_PACKETS_TOOL + " check " + name;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(RepairerRecord, TargetNames) {
  struct TargetCase {
    std::string stored;
    bool usable;
    std::string target;
  };
  // Names are treated one component at a time: "." is dropped, ".." becomes %2E%2E, and a leading
  // slash becomes %2F in front of the first component. Nothing is left of "" and "./.", so they
  // give no target.
  const std::vector<TargetCase> cases = {
      {"dir/file", true, "/restore/dir/file"},
      {"../x", true, "/restore/%2E%2E/x"},
      {"/etc/passwd", true, "/restore/%2Fetc/passwd"},
      {"..", true, "/restore/%2E%2E"},
      {"a/./b", true, "/restore/a/b"},
      {"", false, ""},
      {"./.", false, ""},
  };
  for (const TargetCase& c : cases) {
    // The description is created with new and handed to the record. The test does not delete it.
    auto* description = new DescriptionPacket;
    description->Create(c.stored, 10);
    Riv2EvedererSourceFile record(description, nullptr);
    std::ostringstream out, err;
    EXPECT_EQ(record.ComputeTargetFileName(out, err, NoiseLevel::Silent, "/restore/"), c.usable) << c.stored;
    EXPECT_EQ(record.TargetFileName(), c.target);
    // The message for an unusable name appears even at Silent, while a changed name such as "../x"
    // gives none at that level.
    EXPECT_EQ(err.str().empty(), c.usable) << "an unusable name is reported: " << err.str();
  }
  // A record may exist without a description. It has no stored name to work from, so the call
  // fails and does not touch the null pointer.
  Riv2EvedererSourceFile nodescription(nullptr, nullptr);
  std::ostringstream out, err;
  EXPECT_FALSE(nodescription.ComputeTargetFileName(out, err, NoiseLevel::Silent, "/restore/"));
}

// A backslash separates directories, as on the systems that use it, unless a
// regular file of the exact stored name stands in the base.
TEST(RepairerRecord, BackslashNamesPreferAFileOfTheExactName) {
  TempDir base;
  // On the file system of this test a backslash is an ordinary character, so "both\\f" is one file
  // and "both/f" another. The first must win when both exist.
  for (const char* name : {"back\\slash.txt", "both\\f", "both/f", "dir\\entry/inner"}) {
    WriteBytes(base / name, Bytes{1});  // "dir\\entry" is a directory, no file
  }
  const std::string slashLine = "INFO: Found Windows-style slash in filename.  Changing to UNIX-style slash.\n";
  struct Case {
    std::string stored;
    std::string target;
    std::string lines;
  } cases[] = {
      {"back\\slash.txt", "back\\slash.txt", ""},
      {"both\\f", "both\\f", ""},
      {"sub\\missing", "sub/missing", slashLine},
      {"dir\\entry", "dir/entry", slashLine},
      {"back\\slash.txt\\..", "back/slash.txt/%2E%2E",
       slashLine + slashLine + "INFO: Found attempt to write parent directory.  Changing \"..\" to \"%2E%2E\"\n"},
  };
  for (const Case& c : cases) {
    auto* description = new DescriptionPacket;
    description->Create(c.stored, 1);
    Riv2EvedererSourceFile record(description, nullptr);
    std::ostringstream out, err;
    ASSERT_TRUE(record.ComputeTargetFileName(out, err, NoiseLevel::Quiet, base.path() + "/")) << c.stored;
    EXPECT_EQ(record.TargetFileName(), base / c.target) << c.stored;
    // The complete text is compared, so a name kept as it is must not produce any message either.
    EXPECT_EQ(err.str(), c.lines) << c.stored;
  }
}

TEST(RepairerRecord, BlockCountsAndBlocks) {
  struct CountCase {
    uint64_t filelength, blocksize;
    bool usable;
    uint32_t blocks;
  };
  // The count is rounded up, so 9 bytes in blocks of 4 give 3. For UINT64_MAX, adding the block
  // size first would wrap around to a small number and report 0 blocks as a success. The next two
  // cases lie on either side of the 32-bit limit: 2^32 blocks are refused and 2^32 - 1 accepted.
  const std::vector<CountCase> cases = {
      {0, 4, true, 0},
      {1, 4, true, 1},
      {8, 4, true, 2},
      {9, 4, true, 3},
      {UINT64_MAX, 1u << 20, false, 0},  // 2^44 blocks do not fit 32 bits
      {(uint64_t(UINT32_MAX) + 1) * 4, 4, false, 0},
      {uint64_t(UINT32_MAX) * 4, 4, true, UINT32_MAX},
      {100, 0, false, 0},
  };
  for (const CountCase& c : cases) {
    auto* description = new DescriptionPacket;
    description->Create("f", c.filelength);
    Riv2EvedererSourceFile record(description, nullptr);
    EXPECT_EQ(record.SetBlockCount(c.blocksize), c.usable) << c.filelength << " / " << c.blocksize;
    // After a refusal the count is 0, not a truncated number.
    EXPECT_EQ(record.BlockCount(), c.blocks);
  }
  // Without a description there is no length to divide. That is no error: the record simply has no
  // blocks.
  Riv2EvedererSourceFile empty(nullptr, nullptr);
  EXPECT_TRUE(empty.SetBlockCount(4));
  EXPECT_EQ(empty.BlockCount(), 0u);

  auto* description = new DescriptionPacket;
  description->Create("f", 9);
  Riv2EvedererSourceFile record(description, nullptr);
  ASSERT_TRUE(record.SetBlockCount(4));
  std::vector<DataBlock> source(5), target(5);
  std::vector<DataBlock> shorter(3);
  // The arguments are the file index, the block count, both vectors, the first block and the block
  // size. The file has 3 blocks of 4 for its 9 bytes.
  EXPECT_FALSE(record.SetBlocks(0, 4, source, target, 0, 4)) << "a count other than the file's";
  EXPECT_FALSE(record.SetBlocks(0, 3, source, target, 3, 4)) << "a range past the end";
  // 1 + 3 = 4 is too much for three targets although the source vector has room, so both vectors
  // are checked.
  EXPECT_FALSE(record.SetBlocks(0, 3, source, shorter, 1, 4)) << "a range past the end of the targets";
  // The three refused calls must leave the record as it was, without blocks.
  EXPECT_FALSE(record.HasBlocks());
  EXPECT_EQ(record.SourceBlock(0), nullptr);
  ASSERT_TRUE(record.SetBlocks(2, 3, source, target, 1, 4));
  EXPECT_EQ(record.FileIndex(), 2u);
  EXPECT_TRUE(record.HasBlocks());
  // The record hands out addresses inside the caller's vectors, so these must not grow or go away
  // while the record is in use.
  EXPECT_EQ(record.SourceBlock(0), &source[1]);
  EXPECT_EQ(record.TargetBlock(2), &target[3]);
  EXPECT_EQ(record.TargetBlock(3), nullptr);
  // The lengths are 4, 4 and the remaining 1, and every block of the file gets the full file
  // length of 9 as its required size. The slots before and after the range keep zeros.
  const uint64_t lengths[] = {0, 4, 4, 1, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(source[i].GetLength(), lengths[i]) << i;
    EXPECT_EQ(source[i].GetRequiredSize(), (i >= 1 && i <= 3) ? 9u : 0u) << i;
    EXPECT_EQ(target[i].GetLength(), 0u) << "target blocks are not touched";
  }
}

// Hostile stored names, turned into target names and created on the real
// file system: every file lands strictly below the base directory and
// nothing appears beside it.
TEST(RepairerRecord, HostileNamesCreateFilesOnlyBelowTheBase) {
  // The base is a directory inside the sandbox, so a name that climbs one level up would leave an
  // entry beside it, which the count at the end finds.
  TempDir sandbox;
  const std::string base = sandbox / "base";
  std::filesystem::create_directories(base);
  const std::string basepath = base + "/";
  const std::vector<std::string> pieces = {"/", "\\", ".", "..", ":", "a", "b"};
  // A fixed seed repeats the same sequence of names, so a failure can be reproduced.
  std::mt19937 random(777);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 9);
  std::ostringstream out, err;
  for (int round = 0; round < 3000; ++round) {
    std::string stored;
    const int count = length(random);
    // One to nine pieces are joined without a separator, which also yields mixtures such as "..a",
    // "//" or "a\\..".
    for (int i = 0; i < count; ++i) stored += pieces[pick(random)];

    auto* description = new DescriptionPacket;
    description->Create(stored, 1);
    Riv2EvedererSourceFile record(description, nullptr);
    if (!record.ComputeTargetFileName(out, err, NoiseLevel::Silent, basepath)) {
      // Only a name of nothing but "." components and separators names no file.
      ASSERT_EQ(stored.find_first_not_of("./\\"), std::string::npos) << stored;
      continue;
    }
    const std::string target = record.TargetFileName();
    DiskFile file(out, err);
    // All rounds share one tree, so a later name may meet an earlier one: once "a" is a file,
    // "a/b" cannot be created.
    if (!file.Create(target, 0)) continue;  // an existing file or directory of that name
    file.Close();
    // canonical resolves links and dot components, so the prefix test looks at where the file
    // really is and not at how its name is spelled. It needs an existing file, hence the Create
    // before it.
    const std::string created = std::filesystem::canonical(target).string();
    ASSERT_EQ(created.rfind(basepath, 0), 0u) << "stored \"" << stored << "\" created " << created;
    ASSERT_TRUE(std::filesystem::is_regular_file(created)) << created;
  }
  size_t entries = 0;
  // Looks at the top level only, where the base directory has to be the single entry.
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.path())) {
    EXPECT_EQ(entry.path().string(), base);
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
