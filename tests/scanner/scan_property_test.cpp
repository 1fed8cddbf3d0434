// Property test of the scanner and the lookup table together: random source
// files, their checksum packets built by the creator's record and read back as
// a repairer would, then damaged copies (bytes inserted or removed, blocks of
// other files spliced in, halves swapped, truncated, padded, garbage between
// blocks). Scanned the way the repair engine scans, every block present is
// found at its true offset, none is invented, and the short last block is
// found also when shifted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "files/diskfile.h"
#include "hasher/crc32.h"
#include "format/descriptionpacket.h"
#include "format/filechecksummer.h"
#include "format/par2creatorsourcefile.h"
#include "format/riv2evederersourcefile.h"
#include "format/verificationhashtable.h"
#include "format/verificationpacket.h"
#include "scanner_support.h"

namespace {

using namespace scanner_test;

// No zero bytes anywhere: zeros are what the scanner supplies past the end of
// a file, and a block cut short before its trailing zeros, or a short block
// followed by zeros, would then rightly match.
Bytes NonZeroBytes(std::mt19937_64& rng, size_t length) {
  Bytes bytes = RandomBytes(rng, length);
  for (auto& b : bytes) b = b ? b : 1;
  return bytes;
}

const auto* const hasher_environment = ::testing::AddGlobalTestEnvironment(new HasherEnvironment);

// A source set as the repair engine holds it after loading the packets.
class LoadedSet {
 public:
  LoadedSet(const TempDir& dir, uint64_t bs, const std::vector<Bytes>& files) : blocksize(bs), contents(files) {
    std::ostringstream out, err;
    DiskFile parfile(out, err);
    const std::string parname = dir.path + "/set.par2";
    std::vector<std::unique_ptr<Par2CreatorSourceFile>> creators;
    uint64_t total = 0;
    for (const auto& f : files) total += f.size();
    std::atomic<uint64_t> progress{0};
    std::mutex outputlock;
    uint64_t parsize = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string name = dir.Write("source" + std::to_string(i), files[i]);
      creators.push_back(std::make_unique<Par2CreatorSourceFile>());
      EXPECT_TRUE(creators.back()->Open(NoiseLevel::Silent, out, err, name, bs, false, dir.path + "/", total, progress,
                                        outputlock))
          << err.str();
      creators.back()->Close();
      parsize += creators.back()->GetDescriptionPacket()->PacketLength() +
                 creators.back()->GetVerificationPacket()->PacketLength();
    }
    // Write the packets out and load them back, as the repairer sees them.
    EXPECT_TRUE(parfile.Create(parname, parsize)) << err.str();
    uint64_t offset = 0;
    std::vector<std::pair<uint64_t, uint64_t>> at;
    for (auto& c : creators) {
      const uint64_t d = offset;
      EXPECT_TRUE(c->GetDescriptionPacket()->WritePacket(parfile, d));
      offset += c->GetDescriptionPacket()->PacketLength();
      const uint64_t v = offset;
      EXPECT_TRUE(c->GetVerificationPacket()->WritePacket(parfile, v));
      offset += c->GetVerificationPacket()->PacketLength();
      at.emplace_back(d, v);
    }
    EXPECT_TRUE(parfile.Close());
    EXPECT_TRUE(parfile.Open(parname));
    uint32_t blocks = 0;
    for (auto& [d, v] : at) {
      auto description = std::make_unique<DescriptionPacket>();
      auto verification = std::make_unique<VerificationPacket>();
      PACKET_HEADER header;
      EXPECT_TRUE(parfile.Read(d, &header, sizeof(header)));
      EXPECT_TRUE(description->Load(parfile, d, header));
      EXPECT_TRUE(parfile.Read(v, &header, sizeof(header)));
      EXPECT_TRUE(verification->Load(parfile, v, header));
      records.push_back(std::make_unique<Riv2EvedererSourceFile>(description.release(), verification.release()));
      EXPECT_TRUE(records.back()->SetBlockCount(bs));
      blocks += records.back()->BlockCount();
    }
    sourceblocks.resize(blocks);
    targetblocks.resize(blocks);
    uint32_t first = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      const uint32_t n = records[i]->BlockCount();
      EXPECT_TRUE(records[i]->SetBlocks(uint32_t(i), n, sourceblocks, targetblocks, first, bs));
      firstblock.push_back(first);
      first += n;
    }
    table.SetLimit(blocks);
    for (auto& r : records) EXPECT_TRUE(table.Load(r.get(), bs));
    GenerateWindowTable(bs, windowtable);
  }

  // (file, block) of a node.
  std::pair<int, uint32_t> Identify(const VerificationHashNode* node) const {
    for (size_t f = 0; f < records.size(); ++f) {
      if (node->sourcefile == records[f].get()) {
        return {int(f), uint32_t(node->datablock - &sourceblocks[firstblock[f]])};
      }
    }
    ADD_FAILURE() << "node of no record";
    return {-1, 0};
  }

  Bytes BlockBytes(int f, uint32_t j) const {
    const Bytes& c = contents[size_t(f)];
    const size_t from = size_t(j) * blocksize;
    const size_t to = std::min(c.size(), from + size_t(blocksize));
    return Bytes(c.begin() + from, c.begin() + to);
  }
  uint32_t BlockCount(int f) const { return records[size_t(f)]->BlockCount(); }
  const DataBlock& Block(int f, uint32_t j) const { return sourceblocks[firstblock[size_t(f)] + j]; }

  uint64_t blocksize;
  std::vector<Bytes> contents;
  std::vector<std::unique_ptr<Riv2EvedererSourceFile>> records;
  std::vector<DataBlock> sourceblocks, targetblocks;
  std::vector<uint32_t> firstblock;
  VerificationHashTable table;
  uint32_t windowtable[256];
};

// A piece of a copy: a whole block of a source file, or other bytes.
struct Segment {
  int file = -1;  // -1: garbage
  uint32_t block = 0;
  Bytes bytes;
};

using Found = std::tuple<int, uint32_t, uint64_t>;  // file, block, offset

class CopyBuilder {
 public:
  CopyBuilder(const LoadedSet& set, std::mt19937_64& rng) : set(set), rng(rng) {}

  std::vector<Segment> FileBlocks(int f) const {
    std::vector<Segment> s;
    for (uint32_t j = 0; j < set.BlockCount(f); ++j) s.push_back({f, j, set.BlockBytes(f, j)});
    return s;
  }

  Segment Garbage(size_t length) { return {-1, 0, NonZeroBytes(rng, length)}; }
  size_t Pick(size_t n) { return n == 0 ? 0 : size_t(rng() % n); }

  // Applies a few random damages to the segments of one file's copy;
  // spliceable lists files whose blocks may be spliced in (each once).
  std::vector<Segment> Damage(std::vector<Segment> s, std::vector<int> spliceable) {
    const uint64_t bs = set.blocksize;
    const int operations = 1 + int(Pick(5));
    for (int op = 0; op < operations; ++op) {
      switch (Pick(8)) {
        case 0:  // bytes inserted between blocks: everything after shifts
        case 1:
          s.insert(s.begin() + long(Pick(s.size() + 1)), Garbage(1 + Pick(2 * bs)));
          break;
        case 2: {  // bytes removed inside a block: it is damaged, the rest shifts
          if (s.empty()) break;
          Segment& seg = s[Pick(s.size())];
          if (seg.bytes.size() < 2) break;
          const size_t n = 1 + Pick(std::min<size_t>(3, seg.bytes.size() - 1));
          const size_t at = Pick(seg.bytes.size() - n + 1);
          seg.bytes.erase(seg.bytes.begin() + long(at), seg.bytes.begin() + long(at + n));
          seg.file = -1;
          break;
        }
        case 3:  // a whole block lost
          if (!s.empty()) s.erase(s.begin() + long(Pick(s.size())));
          break;
        case 4: {  // blocks of another file spliced in
          if (spliceable.empty()) break;
          const size_t which = Pick(spliceable.size());
          std::vector<Segment> other = FileBlocks(spliceable[which]);
          spliceable.erase(spliceable.begin() + long(which));
          s.insert(s.begin() + long(Pick(s.size() + 1)), other.begin(), other.end());
          break;
        }
        case 5:  // halves swapped
          std::rotate(s.begin(), s.begin() + long(Pick(s.size() + 1)), s.end());
          break;
        case 6: {  // truncated at a random byte
          size_t total = 0;
          for (auto& seg : s) total += seg.bytes.size();
          if (total == 0) break;
          size_t keep = 1 + Pick(total);
          std::vector<Segment> kept;
          for (auto& seg : s) {
            if (keep == 0) break;
            if (seg.bytes.size() <= keep) {
              keep -= seg.bytes.size();
              kept.push_back(seg);
            } else {
              kept.push_back({-1, 0, Bytes(seg.bytes.begin(), seg.bytes.begin() + long(keep))});
              keep = 0;
            }
          }
          s = kept;
          break;
        }
        case 7:  // padded at the end
          s.push_back(Garbage(1 + Pick(3 * bs)));
          break;
      }
    }
    return s;
  }

  // Where each block lies and whether the scan must find it there: whole
  // blocks always; a short last block when it directly follows its own
  // predecessor (found through the suggestion) or ends the copy.
  static std::set<Found> Expected(const std::vector<Segment>& s, uint64_t bs) {
    std::set<Found> expected;
    uint64_t offset = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const Segment& seg = s[i];
      if (seg.file >= 0) {
        const bool whole = seg.bytes.size() == bs;
        const bool afterpredecessor =
            i > 0 && s[i - 1].file == seg.file && seg.block > 0 && s[i - 1].block == seg.block - 1;
        const bool last = i + 1 == s.size();
        if (whole || afterpredecessor || last) expected.insert({seg.file, seg.block, offset});
      }
      offset += seg.bytes.size();
    }
    return expected;
  }

  static Bytes Join(const std::vector<Segment>& s) {
    Bytes all;
    for (auto& seg : s) all.insert(all.end(), seg.bytes.begin(), seg.bytes.end());
    return all;
  }

 private:
  const LoadedSet& set;
  std::mt19937_64& rng;
};

// Scans like the repair engine: a lookup at every position, a jump by the
// block's length after a match and a one-byte move otherwise.
std::vector<Found> Scan(LoadedSet& set, DiskFile& file, Riv2EvedererSourceFile* owner, const Bytes& data) {
  std::vector<Found> found;
  FileCheckSummer scanner(&file, set.blocksize, set.windowtable);
  EXPECT_TRUE(scanner.Start());
  VerificationHashNode* suggested = nullptr;
  Riv2EvedererSourceFile* current = owner;
  BlocksFoundInFile foundhere;
  while (scanner.Offset() < scanner.FileSize()) {
    VerificationHashNode* node = set.table.FindAndPlaceBlock(suggested, current, scanner, foundhere);
    if (node) {
      const auto [f, j] = set.Identify(node);
      found.emplace_back(f, j, scanner.Offset());
      if (found.size() == 1) current = node->sourcefile;
      suggested = node->next;
      EXPECT_TRUE(scanner.Jump(node->length));
    } else {
      suggested = nullptr;
      EXPECT_TRUE(scanner.Jump(1));
    }
  }
  MD5Hash full, first16k;
  scanner.GetFileHashes(full, first16k);
  EXPECT_EQ(full, ReferenceMd5(data.data(), data.size()));
  EXPECT_EQ(first16k, ReferenceMd5(data.data(), std::min<size_t>(data.size(), 16384)));
  return found;
}

std::string Describe(const std::vector<Segment>& s) {
  std::ostringstream text;
  for (auto& seg : s) {
    if (seg.file < 0) {
      text << " [garbage " << seg.bytes.size() << "]";
    } else {
      text << " [" << seg.file << ":" << seg.block << " " << seg.bytes.size() << "]";
    }
  }
  return text.str();
}

std::vector<Bytes> RandomFiles(std::mt19937_64& rng, uint64_t bs, int count, size_t minblocks = 1,
                               size_t maxblocks = 8) {
  std::vector<Bytes> files;
  for (int i = 0; i < count; ++i) {
    const size_t blocks = minblocks + rng() % (maxblocks - minblocks + 1);
    size_t size = blocks * bs;
    if (rng() % 4 != 0) size -= 1 + rng() % (bs - 1);  // usually a short last block
    files.push_back(NonZeroBytes(rng, size));
  }
  return files;
}

// Files of a few blocks, and files large enough for the whole-file MD5 to
// be taken on a thread of its own, where a run of whole blocks is hashed two
// at a time and a window may find its hashes taken beforehand.
TEST(ScanProperty, DamagedCopiesYieldExactlyTheirBlocks) {
  const struct {
    std::vector<uint64_t> blocksizes;
    size_t minblocks, maxblocks;
    unsigned trials;
  } shapes[] = {
      {{8, 12, 64, 100, 256, 1000}, 1, 8, 240},
      {{1000}, 270, 300, 6},
      {{4096}, 65, 75, 6},
  };
  for (const auto& shape : shapes) {
    for (unsigned trial = 0; trial < shape.trials; ++trial) {
      std::mt19937_64 rng(trial * 2654435761u + 17 + shape.minblocks);
      const uint64_t bs = shape.blocksizes[trial % shape.blocksizes.size()];
      TempDir dir;
      LoadedSet set(dir, bs, RandomFiles(rng, bs, 1 + int(rng() % 3), shape.minblocks, shape.maxblocks));
      CopyBuilder builder(set, rng);
      std::vector<int> others;
      for (int f = 1; f < int(set.contents.size()); ++f) others.push_back(f);
      const std::vector<Segment> segments = builder.Damage(builder.FileBlocks(0), others);
      const Bytes copy = CopyBuilder::Join(segments);
      if (copy.empty()) continue;

      OpenFile file(dir, "copy", copy);
      const std::vector<Found> found = Scan(set, file.diskfile, set.records[0].get(), copy);
      const std::set<Found> expected = CopyBuilder::Expected(segments, bs);
      const std::set<Found> got(found.begin(), found.end());
      ASSERT_EQ(got.size(), found.size()) << "a block reported twice, trial " << trial;
      ASSERT_EQ(got, expected) << "trial " << trial << " bs " << bs << ":" << Describe(segments);
      for (const auto& [f, j, offset] : expected) {
        EXPECT_EQ(set.Block(f, j).GetDiskFile(), &file.diskfile) << "trial " << trial;
        EXPECT_EQ(set.Block(f, j).GetOffset(), offset) << "trial " << trial;
      }
    }
  }
}

// The damage that ends or restarts a run of whole blocks, in a file large
// enough for the whole-file MD5 to have a thread of its own (with a short
// last block, and a file of exactly whole blocks): the blocks found are
// exactly the intact ones, at their offsets, and the file hashes are exact.
TEST(ScanProperty, DamageThatInterruptsAWholeBlockRun) {
  enum Damage { FirstBlock, LastBlock, BlockBeforeTheShortLast, TwoStretches, ShiftedStart, ShiftedMiddle };
  const struct {
    const char* name;
    std::vector<Damage> damage;
  } cases[] = {
      {"first block", {FirstBlock}},
      {"last block", {LastBlock}},
      {"block before the short last", {BlockBeforeTheShortLast}},
      {"two stretches", {TwoStretches}},
      {"bytes inserted at the start", {ShiftedStart}},
      {"bytes inserted in the middle", {ShiftedMiddle}},
      {"first, last and two stretches", {FirstBlock, LastBlock, TwoStretches}},
  };
  const uint64_t bs = 4096;
  for (const size_t shortlast : {size_t(0), size_t(1000)}) {
    for (const auto& c : cases) {
      const std::string where = std::string(c.name) + (shortlast ? ", short last block" : ", whole blocks");
      std::mt19937_64 rng(bs + shortlast);
      TempDir dir;
      LoadedSet set(dir, bs, {NonZeroBytes(rng, 70 * bs + shortlast)});
      CopyBuilder builder(set, rng);
      std::vector<Segment> segments = builder.FileBlocks(0);
      const auto spoil = [&](size_t index) {
        segments[index].bytes[segments[index].bytes.size() / 2] ^= 0x5A;
        segments[index].file = -1;
      };
      const size_t last = segments.size() - 1;
      for (Damage d : c.damage) {
        switch (d) {
          case FirstBlock:
            spoil(0);
            break;
          case LastBlock:
            spoil(last);
            break;
          case BlockBeforeTheShortLast:
            spoil(last - 1);
            break;
          case TwoStretches:
            for (size_t i : {size_t(10), size_t(11), size_t(12), size_t(40)}) spoil(i);
            break;
          case ShiftedStart:
            segments.insert(segments.begin(), builder.Garbage(7));
            break;
          case ShiftedMiddle:
            segments.insert(segments.begin() + 30, builder.Garbage(bs + 13));
            break;
        }
      }
      const Bytes copy = CopyBuilder::Join(segments);
      OpenFile file(dir, "copy", copy);
      const std::vector<Found> found = Scan(set, file.diskfile, set.records[0].get(), copy);
      const std::set<Found> expected = CopyBuilder::Expected(segments, bs);
      EXPECT_EQ(std::set<Found>(found.begin(), found.end()), expected) << where << ":" << Describe(segments);
      EXPECT_EQ(found.size(), expected.size()) << where;
    }
  }
}

// Pure shifts: the whole file after some inserted bytes. Every block is found,
// the short last one included.
TEST(ScanProperty, ShiftedCopyFindsEveryBlockIncludingTheShortLast) {
  for (uint64_t bs : {uint64_t(16), uint64_t(100), uint64_t(4096)}) {
    for (size_t shift : {size_t(1), size_t(3), size_t(bs - 1), size_t(bs), size_t(bs + 5), size_t(3 * bs + 1)}) {
      std::mt19937_64 rng(bs * 1000 + shift);
      TempDir dir;
      Bytes source = NonZeroBytes(rng, 5 * bs + bs / 3);
      LoadedSet set(dir, bs, {source});
      Bytes copy = NonZeroBytes(rng, shift);
      copy.insert(copy.end(), source.begin(), source.end());
      const Bytes trailer = NonZeroBytes(rng, bs / 2 + 3);
      copy.insert(copy.end(), trailer.begin(), trailer.end());
      OpenFile file(dir, "copy", copy);
      const std::vector<Found> found = Scan(set, file.diskfile, set.records[0].get(), copy);
      ASSERT_EQ(found.size(), 6u) << "bs " << bs << " shift " << shift;
      for (uint32_t j = 0; j < 6; ++j) {
        EXPECT_EQ(found[j], Found(0, j, shift + j * bs)) << "bs " << bs << " shift " << shift;
      }
    }
  }
}

// Several threads scan copies against one table while they place blocks.
// Disjoint copies give exact results; copies of the same file race for the
// same blocks, and each block then ends at one of its true locations.
TEST(ScanThreads, ConcurrentScansPlaceBlocksConsistently) {
  const uint64_t bs = 256;
  std::mt19937_64 rng(99);
  TempDir dir;
  LoadedSet set(dir, bs, RandomFiles(rng, bs, 6));
  CopyBuilder builder(set, rng);

  struct Job {
    std::vector<Segment> segments;
    Bytes bytes;
    std::unique_ptr<OpenFile> file;
    std::vector<Found> found;
  };
  std::vector<Job> jobs;
  for (int f = 0; f < 4; ++f) {  // files 0-3: one copy each, disjoint
    Job job;
    job.segments = builder.Damage(builder.FileBlocks(f), {});
    jobs.push_back(std::move(job));
  }
  for (int k = 0; k < 4; ++k) {  // files 4 and 5 in every one of four copies
    Job job;
    job.segments = builder.FileBlocks(4);
    job.segments.insert(job.segments.begin(), builder.Garbage(1 + builder.Pick(bs)));
    std::vector<Segment> five = builder.FileBlocks(5);
    job.segments.insert(job.segments.end(), five.begin(), five.end());
    jobs.push_back(std::move(job));
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].bytes = CopyBuilder::Join(jobs[i].segments);
    jobs[i].file = std::make_unique<OpenFile>(dir, "copy" + std::to_string(i), jobs[i].bytes);
  }

  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); ++i) {
    threads.emplace_back([&, i] {
      Riv2EvedererSourceFile* owner = i < 4 ? set.records[i].get() : nullptr;
      jobs[i].found = Scan(set, jobs[i].file->diskfile, owner, jobs[i].bytes);
    });
  }
  for (auto& t : threads) t.join();

  for (size_t i = 0; i < 4; ++i) {
    if (jobs[i].bytes.empty()) continue;
    const std::set<Found> expected = CopyBuilder::Expected(jobs[i].segments, bs);
    EXPECT_EQ(std::set<Found>(jobs[i].found.begin(), jobs[i].found.end()), expected)
        << "copy " << i << ":" << Describe(jobs[i].segments);
  }
  // Every match of the shared copies is a true occurrence, and each block's
  // recorded location is one of them.
  std::map<std::pair<int, uint32_t>, std::set<std::pair<const DiskFile*, uint64_t>>> occurrences;
  for (size_t i = 4; i < jobs.size(); ++i) {
    const std::set<Found> truth = CopyBuilder::Expected(jobs[i].segments, bs);
    for (const auto& [f, j, offset] : truth) occurrences[{f, j}].insert({&jobs[i].file->diskfile, offset});
    for (const Found& match : jobs[i].found) EXPECT_TRUE(truth.count(match)) << "copy " << i;
  }
  for (const auto& [block, places] : occurrences) {
    const DataBlock& db = set.Block(block.first, block.second);
    EXPECT_TRUE(places.count({db.GetDiskFile(), db.GetOffset()}))
        << "block " << block.first << ":" << block.second << " recorded at a false location";
  }
}

}  // namespace
