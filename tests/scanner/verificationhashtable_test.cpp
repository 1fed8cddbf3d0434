// VerificationHashTable: bucket sizing, loading (and refusing inconsistent
// checksum packets), and the lookup's preference rules between the expected
// next block, identical blocks and blocks already found.
#include <gtest/gtest.h>

#include "hasher/crc32.h"
#include "format/filechecksummer.h"
#include "recovery_set.h"

namespace {

using namespace scanner_test;

const auto* const hasher_environment = ::testing::AddGlobalTestEnvironment(new HasherEnvironment);

constexpr uint64_t kBs = 64;

// A scanner standing at a chosen offset of a file with the given bytes.
class ScanAt {
 public:
  ScanAt(const TempDir& dir, const std::string& name, const Bytes& data, uint64_t blocksize = kBs)
      : file(dir, name, data), windowtable(blocksize), scanner(&file.diskfile, blocksize, windowtable.table) {
    EXPECT_TRUE(scanner.Start());
  }
  // What the scan of this file found so far.
  BlocksFoundInFile found;

  FileCheckSummer& At(uint64_t offset) {
    while (scanner.Offset() < offset) {
      EXPECT_TRUE(scanner.Jump(std::min(offset - scanner.Offset(), scanner.BlockSize())));
    }
    EXPECT_EQ(scanner.Offset(), offset);
    return scanner;
  }
  DiskFile* Disk() { return &file.diskfile; }

 private:
  struct WindowTable {
    explicit WindowTable(uint64_t blocksize) { GenerateWindowTable(blocksize, table); }
    uint32_t table[256];
  };
  OpenFile file;
  WindowTable windowtable;

 public:
  FileCheckSummer scanner;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Block(uint64_t seed, size_t length = kBs) {
  std::mt19937_64 rng(seed);
  Bytes b = RandomBytes(rng, length);
  for (auto& x : b) x |= 1;  // never zero: no accidental zero padding
  return b;
}

bool Is(const VerificationHashNode* node, RecoverySet& set, size_t f, uint32_t i) {
  return node && node->sourcefile == set.records[f].get() && node->datablock == &set.Block(f, i);
}

TEST(HashTableLimit, BucketCountIsAPowerOfTwoBetween256And65536) {
  const struct {
    uint32_t limit, buckets;
  } cases[] = {{0, 256},     {1, 256},       {256, 256},     {257, 512},      {4096, 4096},
               {4097, 8192}, {65536, 65536}, {65537, 65536}, {100000, 65536}, {UINT32_MAX, 65536}};
  for (const auto& c : cases) {
    VerificationHashTable table;
    table.SetLimit(c.limit);
    EXPECT_EQ(table.BucketCount(), c.buckets) << c.limit;
  }
}

TEST(HashTableLoad, ChecksumPacketMustMatchTheFileLength) {
  const Bytes file = Concat({Block(1), Block(2), Block(3, 10)});  // three blocks
  const struct {
    uint32_t entries;
    bool usable;
  } cases[] = {{3, true}, {2, false}, {4, false}, {50, false}};
  TempDir dir;
  for (const auto& c : cases) {
    RecoverySet set(kBs, {file}, {c.entries});
    EXPECT_EQ(bool(set.loaded[0]), c.usable) << c.entries;
    // An unusable packet adds no block at all.
    ScanAt scan(dir, "copy", file);
    const VerificationHashNode* found = set.table.LookupBlock(nullptr, nullptr, scan.At(0));
    EXPECT_EQ(found != nullptr, c.usable) << c.entries;
  }
}

TEST(HashTableLoad, RecordWithoutDescriptionOrPacketAddsNothing) {
  VerificationHashTable table;
  table.SetLimit(4);
  Riv2EvedererSourceFile empty(nullptr, nullptr);
  EXPECT_FALSE(table.Load(&empty, kBs));
  EXPECT_FALSE(table.Load(nullptr, kBs));
}

TEST(HashTableLoad, NodesLinkTheFileBlocksInOrder) {
  const Bytes file = Concat({Block(1), Block(2), Block(3, 10)});
  RecoverySet set(kBs, {file});
  TempDir dir;
  ScanAt scan(dir, "copy", file);
  VerificationHashNode* first = set.table.LookupBlock(nullptr, nullptr, scan.At(0));
  ASSERT_TRUE(Is(first, set, 0, 0));
  EXPECT_TRUE(first->firstblock);
  ASSERT_TRUE(Is(first->next, set, 0, 1));
  ASSERT_TRUE(Is(first->next->next, set, 0, 2));
  EXPECT_EQ(first->next->next->length, 10u);
  EXPECT_EQ(first->next->next->next, nullptr);
  EXPECT_FALSE(first->next->firstblock);
}

// Blocks of a file that owns no source blocks are found and never count as
// placed.
TEST(HashTableLoad, FileWithoutSourceBlocks) {
  const Bytes file = Concat({Block(1), Block(2)});
  RecoverySet set(kBs, {file}, {}, /*withsourceblocks=*/false);
  ASSERT_TRUE(set.loaded[0]);
  TempDir dir;
  ScanAt scan(dir, "copy", file);
  for (int i = 0; i < 2; ++i) {
    BlocksFoundInFile found;  // a scan of its own each time
    VerificationHashNode* node = set.table.FindAndPlaceBlock(nullptr, nullptr, scan.At(kBs), found);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->datablock, nullptr);
  }
}

// Identical blocks share one key: the hint's file first, then load order,
// whatever other scans placed already, so that a file is walked the same way
// whatever order the files are scanned in. A block placed elsewhere keeps its
// place (the window is kept for reassignment).
TEST(HashTableLookup, IdenticalBlocksPreferTheHintThenLoadOrder) {
  const Bytes d = Block(10);
  RecoverySet set(kBs, {Concat({d, Block(11)}), Concat({d, Block(12)})});
  TempDir dir;
  ScanAt scan(dir, "copy", Concat({d, Block(13)}));
  ScanAt elsewhere(dir, "elsewhere", Concat({d, Block(14)}));
  FileCheckSummer& s = scan.At(0);
  auto* a = set.records[0].get();
  auto* b = set.records[1].get();

  for (bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "both placed elsewhere" : "none placed");
    if (placed) {
      set.Block(0, 0).SetLocation(elsewhere.Disk(), 0);
      set.Block(1, 0).SetLocation(elsewhere.Disk(), 0);
    }
    EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, nullptr, s), set, 0, 0));
    EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, b, s), set, 1, 0));
    EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, a, s), set, 0, 0));
  }
  ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(nullptr, b, s, scan.found), set, 1, 0));
  EXPECT_EQ(set.Block(1, 0).GetDiskFile(), elsewhere.Disk());
}

// The scan of an intact file finds all of its identical blocks whichever
// file was scanned first: each takes its own place in its own target file,
// even when an identical window elsewhere was credited to it before; the
// window given up goes to an identical block that found none.
TEST(HashTableLookup, IdenticalBlocksTakeTheirOwnPlaceInTheirOwnTarget) {
  const Bytes d = Block(90);
  RecoverySet set(kBs, {Concat({d, d}), Concat({Block(91), d})});
  TempDir dir;
  ScanAt other(dir, "other", Concat({d, d, Block(92)}));
  ScanAt target(dir, "target", Concat({d, d}));
  auto* a = set.records[0].get();
  set.table.SetTargetFile(a, target.Disk());

  // The other file is scanned first and is credited both of a's blocks.
  VerificationHashNode* first = set.table.FindAndPlaceBlock(nullptr, nullptr, other.At(0), other.found);
  ASSERT_TRUE(Is(first, set, 0, 0));
  ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(first->next, nullptr, other.At(kBs), other.found), set, 0, 1));

  // a's own scan takes them back, at their own offsets and as suggested.
  VerificationHashNode* own = set.table.FindAndPlaceBlock(nullptr, a, target.At(0), target.found);
  ASSERT_TRUE(Is(own, set, 0, 0));
  EXPECT_EQ(set.Block(0, 0).GetDiskFile(), target.Disk());
  ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(own->next, a, target.At(kBs), target.found), set, 0, 1));
  EXPECT_EQ(set.Block(0, 1).GetDiskFile(), target.Disk());
  EXPECT_EQ(set.Block(0, 1).GetOffset(), kBs);

  // b's copy of d was never credited: it takes a window a gave up.
  EXPECT_EQ(set.Block(1, 1).GetDiskFile(), nullptr);
  set.table.ReassignIdenticalBlocks();
  EXPECT_EQ(set.Block(1, 1).GetDiskFile(), other.Disk());
  EXPECT_TRUE(set.Block(1, 1).IsPlaced());
  EXPECT_EQ(set.Block(1, 0).GetDiskFile(), nullptr);  // unique and never found
  EXPECT_EQ(set.Block(0, 0).GetDiskFile(), target.Disk());
}

// After the scans a block that no scan placed is read from an identical
// block that one did, where the bytes compared hold it whole: a full block
// ending in zeros and a short last block share their key, but where only
// the short one was matched, the bytes after it may be anything.
TEST(HashTableLend, BlocksStillMissingAreReadFromAnIdenticalPlacedBlock) {
  const Bytes head = Block(40, 30);
  Bytes full = head;
  full.resize(kBs, 0);
  const Bytes d = Block(41);
  struct Case {
    const char* what;
    Bytes placed, missing;  // the last block of each file is the identical one
    bool lent;
  } cases[] = {
      {"full block from a full one", d, d, true},
      {"short last block from a full one ending in zeros", full, head, true},
      {"full block ending in zeros not from a short one", head, full, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes placedfile = Concat({Block(42), c.placed});
    RecoverySet set(kBs, {placedfile, Concat({Block(43), c.missing})});
    TempDir dir;
    // The placed block is found where more follows it, through the suggestion.
    ScanAt data(dir, "data", Concat({placedfile, Block(44)}));
    VerificationHashNode* first = set.table.FindAndPlaceBlock(nullptr, nullptr, data.At(0), data.found);
    ASSERT_TRUE(Is(first, set, 0, 0));
    ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(first->next, nullptr, data.At(kBs), data.found), set, 0, 1));
    set.table.ReassignIdenticalBlocks();
    set.table.LendPlacesToIdenticalBlocks();
    EXPECT_EQ(set.Block(1, 1).IsPlaced(), c.lent);
    EXPECT_EQ(set.Block(1, 1).GetDiskFile(), c.lent ? data.Disk() : nullptr);
    if (c.lent) {
      EXPECT_EQ(set.Block(1, 1).GetOffset(), kBs);
    }
    EXPECT_EQ(set.Block(1, 0).GetDiskFile(), nullptr);  // unique: nothing to borrow
    EXPECT_EQ(set.Block(0, 1).GetDiskFile(), data.Disk());
  }
}

// Of several placed identical blocks the lender is the same whichever block
// each window was credited to: the place of the least file name.
TEST(HashTableLend, TheLenderDoesNotDependOnWhichBlockAWindowWasCreditedTo) {
  const Bytes d = Block(50);
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "a-data credited to file 1" : "a-data credited to file 0");
    RecoverySet set(kBs, {Concat({d}), Concat({Block(51), d}), Concat({d})});
    TempDir dir;
    ScanAt early(dir, "a-data", Concat({Block(52), d}));
    ScanAt late(dir, "b-data", Concat({d}));
    auto* a = set.records[swapped ? 1 : 0].get();
    auto* b = set.records[swapped ? 0 : 1].get();
    ASSERT_NE(set.table.FindAndPlaceBlock(nullptr, b, late.At(0), late.found), nullptr);
    ASSERT_NE(set.table.FindAndPlaceBlock(nullptr, a, early.At(kBs), early.found), nullptr);
    set.table.LendPlacesToIdenticalBlocks();
    EXPECT_EQ(set.Block(2, 0).GetDiskFile(), early.Disk());
    EXPECT_EQ(set.Block(2, 0).GetOffset(), kBs);
  }
}

// Within one scan a block is found at most once: a window holding only
// blocks found already in this file matches nothing (the scan then slides
// on), whatever the scans of other files found.
TEST(HashTableLookup, BlocksFoundInThisFileAreNotFoundAgain) {
  const Bytes z(kBs, 0), r = Block(120), u = Block(121);
  RecoverySet set(kBs, {Concat({z, z, r}), Concat({u})});
  TempDir dir;
  ScanAt scan(dir, "zeros", Concat({z, z, z, r, u, u}));
  ScanAt other(dir, "other", Concat({z, z, u}));
  auto* a = set.records[0].get();

  // The other file's scan finds both zero blocks first: they stay there.
  ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(nullptr, nullptr, other.At(0), other.found), set, 0, 0));
  ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(nullptr, nullptr, other.At(kBs), other.found), set, 0, 1));

  VerificationHashNode* first = set.table.FindAndPlaceBlock(nullptr, a, scan.At(0), scan.found);
  ASSERT_TRUE(Is(first, set, 0, 0));
  ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(first->next, a, scan.At(kBs), scan.found), set, 0, 1));
  // Both zero blocks are found here now, the expected next one or not.
  EXPECT_EQ(set.table.FindAndPlaceBlock(first->next, a, scan.At(2 * kBs), scan.found), nullptr);
  EXPECT_EQ(set.table.FindAndPlaceBlock(nullptr, a, scan.scanner, scan.found), nullptr);
  ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(nullptr, a, scan.At(3 * kBs), scan.found), set, 0, 2));
  // A unique block, once only.
  ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(nullptr, a, scan.At(4 * kBs), scan.found), set, 1, 0));
  EXPECT_EQ(set.table.FindAndPlaceBlock(nullptr, a, scan.At(5 * kBs), scan.found), nullptr);
  EXPECT_EQ(scan.found.blocks.size(), 4u);
  EXPECT_EQ(scan.found.offsets.count(2 * kBs), 0u);
  EXPECT_EQ(scan.found.offsets.count(4 * kBs), 1u);
}

// After the scan of a file, the blocks of its own record that the scan did
// not find are looked for at their own offsets: each one there is found,
// unless it is found elsewhere already (a block with identical ones moves
// to its own place, the window it had kept for the others) or the scan
// matched another block of the same length at that offset. A short last
// block is found where a longer block was matched that begins with it.
TEST(HashTableOwnPlaces, BlocksThereAreFoundAtTheirOwnPlace) {
  const Bytes z(kBs, 0), tail = Block(130, 20);
  const Bytes a0 = Block(131), a1 = Block(132), a3 = Block(133);
  const Bytes original = Concat({a0, a1, z, a3, z, tail});
  TempDir dir;
  ScanAt elsewhere(dir, "elsewhere", Concat({z, a3, Block(134)}));
  // The target: a1 and the short last block intact at their own places,
  // the zeros after the tail, a3 damaged.
  Bytes damaged = Concat({a0, a1, z, Block(135), z, tail, Bytes(30, 0)});
  ScanAt target(dir, "target", damaged);
  const struct {
    const char* name;
    bool a3elsewhere, zeroelsewhere, offset2matched, offset5matched;
    uint32_t credited;
  } cases[] = {
      {"none found before", false, false, false, false, 4},
      {"a zero block found elsewhere", false, true, false, false, 4},
      {"the own place matched for another block", false, false, true, false, 3},
      {"the short block's place matched for a longer block", false, false, false, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoverySet set(kBs, {original, Concat({Block(136), z})});
    auto* record = set.records[0].get();
    set.table.SetTargetFile(record, target.Disk());
    BlocksFoundInFile found;
    const VerificationHashNode* a0 = set.table.LookupBlock(nullptr, record, target.At(0));
    found.blocks.insert(a0);  // found by the scan
    found.offsets.emplace(0, a0);
    if (c.zeroelsewhere) set.Block(0, 2).SetLocation(elsewhere.Disk(), 0);
    // Another whole block matched there (the length is what counts).
    if (c.offset2matched) found.offsets.emplace(2 * kBs, a0);
    if (c.offset5matched) found.offsets.emplace(5 * kBs, a0);
    uint32_t credited = 0;
    ASSERT_TRUE(set.table.FindAtOwnPlaces(record, target.Disk(), found, credited));
    EXPECT_EQ(credited, c.credited);
    EXPECT_EQ(set.Block(0, 1).GetDiskFile(), target.Disk());
    EXPECT_EQ(set.Block(0, 1).GetOffset(), kBs);
    EXPECT_EQ(set.Block(0, 3).GetDiskFile(), nullptr);  // damaged
    EXPECT_EQ(set.Block(0, 5).GetDiskFile(), target.Disk());
    EXPECT_EQ(set.Block(0, 5).GetOffset(), 5 * kBs);
    EXPECT_EQ(set.Block(0, 4).GetOffset(), 4 * kBs);
    if (c.offset2matched) {
      EXPECT_EQ(set.Block(0, 2).GetDiskFile(), c.zeroelsewhere ? elsewhere.Disk() : nullptr);
    } else {
      EXPECT_EQ(set.Block(0, 2).GetDiskFile(), target.Disk());
      EXPECT_EQ(set.Block(0, 2).GetOffset(), 2 * kBs);
    }
    // A zero block moved to its own place leaves its window to the other
    // file's zero block.
    set.table.ReassignIdenticalBlocks();
    EXPECT_EQ(set.Block(1, 1).GetDiskFile(), c.zeroelsewhere && !c.offset2matched ? elsewhere.Disk() : nullptr);
    // Nothing is found twice.
    uint32_t again = 0;
    ASSERT_TRUE(set.table.FindAtOwnPlaces(record, target.Disk(), found, again));
    EXPECT_EQ(again, 0u);
  }

  // A unique block found elsewhere stays there; another file than the
  // record's target has no own places.
  RecoverySet set(kBs, {original});
  auto* record = set.records[0].get();
  set.table.SetTargetFile(record, target.Disk());
  set.Block(0, 1).SetLocation(elsewhere.Disk(), kBs);
  BlocksFoundInFile found;
  uint32_t credited = 0;
  ASSERT_TRUE(set.table.FindAtOwnPlaces(record, elsewhere.Disk(), found, credited));
  EXPECT_EQ(credited, 0u);
  ASSERT_TRUE(set.table.FindAtOwnPlaces(record, target.Disk(), found, credited));
  EXPECT_EQ(credited, 4u);  // a0, both zero blocks, the tail
  EXPECT_EQ(set.Block(0, 1).GetDiskFile(), elsewhere.Disk());
}

// The own-place look takes what the scan saw: a place whose window the scan
// looked up in vain, with another CRC-32 than the block's, is not read again
// (here the file changed since, and the block would be there now). A short
// last block followed by data the set does not have is read all the same:
// its window held more than the block.
TEST(HashTableOwnPlaces, PlacesTheScanMissedAreNotReadAgain) {
  const Bytes a0 = Block(141), a1 = Block(142), tail = Block(143, 20), after = Block(145);
  TempDir dir;
  ScanAt target(dir, "target", Concat({a0, Block(144), tail, after}));
  RecoverySet set(kBs, {Concat({a0, a1, tail})});
  auto* record = set.records[0].get();
  set.table.SetTargetFile(record, target.Disk());
  BlocksFoundInFile found;
  // The scan's lookups at the blocks' starts: a0 found, the other two not.
  EXPECT_NE(set.table.FindAndPlaceBlock(nullptr, record, target.At(0), found), nullptr);
  EXPECT_EQ(set.table.FindAndPlaceBlock(nullptr, record, target.At(kBs), found), nullptr);
  EXPECT_EQ(set.table.FindAndPlaceBlock(nullptr, record, target.At(2 * kBs), found), nullptr);
  dir.Write("target", Concat({a0, a1, tail, after}));

  uint32_t credited = 0;
  ASSERT_TRUE(set.table.FindAtOwnPlaces(record, target.Disk(), found, credited));
  EXPECT_EQ(credited, 1u);
  EXPECT_EQ(set.Block(0, 1).GetDiskFile(), nullptr);
  EXPECT_EQ(set.Block(0, 2).GetDiskFile(), target.Disk());
  EXPECT_EQ(set.Block(0, 2).GetOffset(), 2 * kBs);
}

// A window reassigned after the scans must hold the whole block: a full
// block ending in zeros gets none where only the identical short block was
// found; the longer blocks are served first, whatever order the windows
// were given up in.
TEST(HashTableLookup, ReassignedWindowsHoldTheWholeBlock) {
  const Bytes head = Block(93, 30);
  Bytes full = head;
  full.resize(kBs, 0);
  const Bytes a = Concat({full, Block(94)}), b = Concat({Block(95), head});
  for (bool fullfirst : {true, false}) {
    SCOPED_TRACE(fullfirst ? "full window given up first" : "short window given up first");
    RecoverySet set(kBs, {a, b, Concat({Block(99), head}), Concat({Block(100), full})});
    TempDir dir;
    ScanAt end(dir, "end", Concat({Block(96), head}));
    ScanAt middle(dir, "middle", Concat({Block(97), full, Block(98)}));
    ScanAt atarget(dir, "a", a);
    ScanAt btarget(dir, "b", b);
    set.table.SetTargetFile(set.records[0].get(), atarget.Disk());
    set.table.SetTargetFile(set.records[1].get(), btarget.Disk());
    // Windows credited to a's and b's blocks, then taken back by their own scans.
    auto givefull = [&] {
      ASSERT_TRUE(
          Is(set.table.FindAndPlaceBlock(nullptr, set.records[0].get(), middle.At(kBs), middle.found), set, 0, 0));
      ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(nullptr, nullptr, atarget.At(0), atarget.found), set, 0, 0));
    };
    auto giveshort = [&] {
      ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(nullptr, set.records[1].get(), end.At(kBs), end.found), set, 1, 1));
      ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(nullptr, nullptr, btarget.At(kBs), btarget.found), set, 1, 1));
    };
    if (fullfirst) {
      givefull();
      giveshort();
    } else {
      giveshort();
      givefull();
    }
    set.table.ReassignIdenticalBlocks();
    // The third file's short block fits either window, the fourth file's
    // full block only the middle one: both get a place.
    EXPECT_EQ(set.Block(3, 1).GetDiskFile(), middle.Disk());
    EXPECT_TRUE(set.Block(3, 1).IsPlaced());
    EXPECT_EQ(set.Block(2, 1).GetDiskFile(), end.Disk());
    EXPECT_TRUE(set.Block(2, 1).IsPlaced());
  }
}

// A short last block matched through the block before it is compared on its
// own bytes only: the window it leaves, with anything after those bytes, is
// no place for the identical full block ending in zeros.
TEST(HashTableLookup, AWindowMatchedOnlyByAShortBlockHoldsNoFullOne) {
  const Bytes head = Block(60, 30);
  Bytes full = head;
  full.resize(kBs, 0);
  RecoverySet set(kBs, {Concat({Block(61), head}), Concat({Block(62), full})});
  TempDir dir;
  ScanAt alone(dir, "alone", head);
  ScanAt followed(dir, "followed", Concat({Block(61), head, Block(63)}));
  ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(nullptr, nullptr, alone.At(0), alone.found), set, 0, 1));
  VerificationHashNode* first = set.table.FindAndPlaceBlock(nullptr, nullptr, followed.At(0), followed.found);
  ASSERT_TRUE(Is(first, set, 0, 0));
  ASSERT_TRUE(Is(set.table.FindAndPlaceBlock(first->next, nullptr, followed.At(kBs), followed.found), set, 0, 1));
  set.table.ReassignIdenticalBlocks();
  EXPECT_FALSE(set.Block(1, 1).IsPlaced());
  EXPECT_TRUE(set.Block(0, 1).IsPlaced());
}

// A full block ending in zeros and a short last block with the same leading
// bytes have one key; at the end of a file only the one that fits is found.
TEST(HashTableLookup, IdenticalBlocksMustFitTheRestOfTheFile) {
  const Bytes head = Block(20, 40);
  Bytes full = head;
  full.resize(kBs, 0);
  RecoverySet set(kBs, {Concat({Block(21), full, Block(22)}), Concat({Block(23), head})});
  TempDir dir;
  ScanAt middle(dir, "middle", Concat({full, Block(24)}));
  EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, nullptr, middle.At(0)), set, 0, 1));
  ScanAt end(dir, "end", Concat({Block(25), head}));
  EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, nullptr, end.At(kBs)), set, 1, 1));
}

// The expected next block wins over an identical block loaded earlier.
TEST(HashTableLookup, SuggestedBlockWinsOverIdenticalOnes) {
  const Bytes d = Block(30);
  const Bytes p = Block(31);
  RecoverySet set(kBs, {Concat({d, Block(32)}), Concat({p, d, Block(33)})});
  TempDir dir;
  ScanAt scan(dir, "copy", Concat({p, d}));
  VerificationHashNode* first = set.table.LookupBlock(nullptr, set.records[1].get(), scan.At(0));
  ASSERT_TRUE(Is(first, set, 1, 0));
  FileCheckSummer& s = scan.At(kBs);
  EXPECT_TRUE(Is(set.table.LookupBlock(first->next, nullptr, s), set, 1, 1));
  EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, nullptr, s), set, 0, 0));
}

// The short last block is found through the suggestion by its zero-filled
// hashes even when the window goes on with other bytes.
TEST(HashTableLookup, ShortLastBlockThroughTheSuggestion) {
  const Bytes p = Block(40), tail = Block(41, 23);
  RecoverySet set(kBs, {Concat({p, tail})});
  TempDir dir;
  ScanAt scan(dir, "copy", Concat({p, tail, Block(42), Block(43)}));
  VerificationHashNode* first = set.table.LookupBlock(nullptr, nullptr, scan.At(0));
  ASSERT_TRUE(Is(first, set, 0, 0));
  FileCheckSummer& s = scan.At(kBs);
  EXPECT_TRUE(Is(set.table.LookupBlock(first->next, nullptr, s), set, 0, 1));
  EXPECT_EQ(set.table.LookupBlock(nullptr, nullptr, s), nullptr);
  // Also when it is already placed.
  set.Block(0, 1).SetLocation(scan.Disk(), kBs);
  EXPECT_TRUE(Is(set.table.LookupBlock(first->next, nullptr, s), set, 0, 1));
}

// A short last block that ends in zeros is not found through the suggestion
// where the file ends before it does: the zeros past the end would match,
// but the block is not there and would never count as present.
TEST(HashTableLookup, ShortLastBlockThroughTheSuggestionMustBeHeldWhole) {
  const Bytes p = Block(44), head = Block(45, 20);
  Bytes tail = head;
  tail.resize(30, 0);
  RecoverySet set(kBs, {Concat({p, tail})});
  TempDir dir;
  ScanAt cut(dir, "cut", Concat({p, head}));
  VerificationHashNode* first = set.table.LookupBlock(nullptr, nullptr, cut.At(0));
  ASSERT_TRUE(Is(first, set, 0, 0));
  EXPECT_EQ(set.table.LookupBlock(first->next, nullptr, cut.At(kBs)), nullptr);
  ScanAt whole(dir, "whole", Concat({p, tail}));
  EXPECT_TRUE(Is(set.table.LookupBlock(first->next, nullptr, whole.At(kBs)), set, 0, 1));
}

TEST(HashTableLookup, PlacedUniqueBlocks) {
  const Bytes file = Concat({Block(50), Block(51), Block(52)});
  RecoverySet set(kBs, {file});
  TempDir dir;
  ScanAt first(dir, "first", file);
  ScanAt second(dir, "second", file);
  VerificationHashNode* b0 = set.table.FindAndPlaceBlock(nullptr, nullptr, first.At(0), first.found);
  ASSERT_TRUE(Is(b0, set, 0, 0));
  VerificationHashNode* b1 = set.table.FindAndPlaceBlock(b0->next, nullptr, first.At(kBs), first.found);
  ASSERT_TRUE(Is(b1, set, 0, 1));
  EXPECT_EQ(set.Block(0, 1).GetDiskFile(), first.Disk());
  EXPECT_EQ(set.Block(0, 1).GetOffset(), kBs);

  // Placed in the file being scanned: not again, suggested or not.
  EXPECT_EQ(set.table.LookupBlock(b0->next, nullptr, first.scanner), nullptr);
  EXPECT_EQ(set.table.LookupBlock(nullptr, nullptr, first.scanner), nullptr);
  // Placed in another file: only as the suggestion.
  FileCheckSummer& s = second.At(kBs);
  EXPECT_TRUE(Is(set.table.LookupBlock(b0->next, nullptr, s), set, 0, 1));
  EXPECT_EQ(set.table.LookupBlock(nullptr, nullptr, s), nullptr);
  // Not yet placed: found without a suggestion.
  EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, nullptr, second.At(2 * kBs)), set, 0, 2));
}

TEST(HashTableLookup, FirstBlockAtOffsetZeroUnlessTheFileIsComplete) {
  const Bytes file = Concat({Block(60), Block(61)});
  RecoverySet set(kBs, {file});
  TempDir dir;
  ScanAt first(dir, "first", file);
  ScanAt second(dir, "second", file);
  ScanAt shifted(dir, "shifted", Concat({Bytes(5, 9), file}));
  set.Block(0, 0).SetLocation(first.Disk(), 0);
  EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, nullptr, second.At(0)), set, 0, 0));
  EXPECT_EQ(set.table.LookupBlock(nullptr, nullptr, shifted.At(5)), nullptr);  // not at offset 0

  set.table.SetCompleteFile(set.records[0].get(), first.Disk());
  EXPECT_EQ(set.table.LookupBlock(nullptr, nullptr, second.scanner), nullptr);
  EXPECT_EQ(set.table.LookupBlock(nullptr, nullptr, second.At(kBs)), nullptr);  // unplaced, but complete
}

// A window running past the end of the file matches a unique block only when
// the bytes left are exactly that block's length.
TEST(HashTableLookup, WindowPastTheEnd) {
  const Bytes head = Block(70, 30);
  Bytes zeroended = head;
  zeroended.resize(kBs, 0);          // a full block whose last bytes are zeros
  const Bytes lone = Block(71, 30);  // a file of one short block
  RecoverySet set(kBs, {Concat({Block(72), zeroended, Block(73)}), lone});
  TempDir dir;
  ScanAt endsinhead(dir, "a", Concat({Block(74), head}));
  EXPECT_EQ(set.table.LookupBlock(nullptr, nullptr, endsinhead.At(kBs)), nullptr);
  ScanAt endsinlone(dir, "b", Concat({Block(75), lone}));
  EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, nullptr, endsinlone.At(kBs)), set, 1, 0));
  ScanAt lonemiddle(dir, "c", Concat({Block(76), lone, Block(77)}));
  EXPECT_EQ(set.table.LookupBlock(nullptr, nullptr, lonemiddle.At(kBs)), nullptr);
}

// A window over a file shorter than a block is the file and zeros. Its MD5,
// which costs the whole block size however small the file, is taken only
// when a block of exactly the file's length has the window's CRC-32: a full
// block whose bytes and CRC-32 are those of the window cannot lie there.
TEST(HashTableLookup, WindowPastTheEndIsHashedOnlyForABlockOfItsLength) {
  const Bytes head = Block(78, 30);
  Bytes zeroended = head;
  zeroended.resize(kBs, 0);
  const Bytes lone = Block(79, 30);
  RecoverySet set(kBs, {Concat({Block(72), zeroended}), lone});
  TempDir dir;
  const struct {
    const char* name;
    const Bytes& data;
    bool found;
  } cases[] = {{"the bytes of a full block", head, false}, {"a short block", lone, true}};
  for (const auto& c : cases) {
    ScanAt scan(dir, c.name, c.data);
    ASSERT_EQ(scan.scanner.Checksum(), ReferenceCrc(WindowAt(c.data, 0, kBs).data(), kBs)) << c.name;
    EXPECT_EQ(set.table.LookupBlock(nullptr, nullptr, scan.At(0)) != nullptr, c.found) << c.name;
    EXPECT_EQ(scan.scanner.HashedWindows(), c.found ? 1u : 0u) << c.name;
  }
}

// The expected next block is a full block ending in zeros; the file being
// scanned ends where those zeros would start. That block is not there, but
// the identical short last block of another file is.
TEST(HashTableLookup, SuggestedFullBlockMustFitTheRestOfTheFile) {
  const Bytes p = Block(80), head = Block(81, 30);
  Bytes zeroended = head;
  zeroended.resize(kBs, 0);
  RecoverySet set(kBs, {Concat({p, zeroended, Block(82)}), Concat({Block(83), head})});
  TempDir dir;
  ScanAt scan(dir, "copy", Concat({p, head}));
  VerificationHashNode* first = set.table.LookupBlock(nullptr, nullptr, scan.At(0));
  ASSERT_TRUE(Is(first, set, 0, 0));
  EXPECT_TRUE(Is(set.table.LookupBlock(first->next, nullptr, scan.At(kBs)), set, 1, 1));
}

// A window whose CRC-32 equals a block's while its bytes differ must never be
// taken for that block. XORing the CRC-32 generator polynomial (x^32 first,
// in the bit order the CRC reads) into a block at a byte boundary keeps its
// CRC-32 and changes its MD5, so each case below has a real collision.
Bytes SameCrc(const Bytes& block, size_t at, size_t length) {
  static const uint8_t kGenerator[] = {0x41, 0x06, 0x71, 0xDB, 0x01};
  Bytes forged = block;
  for (size_t i = 0; i < sizeof kGenerator; ++i) forged[at + i] ^= kGenerator[i];
  EXPECT_EQ(ReferenceCrc(forged.data(), length), ReferenceCrc(block.data(), length));
  EXPECT_FALSE(ReferenceMd5(forged.data(), length) == ReferenceMd5(block.data(), length));
  return forged;
}
Bytes SameCrc(const Bytes& block, size_t at) {
  return SameCrc(block, at, block.size());
}

// Two blocks of one CRC-32 and different MD5s share a bucket and a CRC-32 in
// the tree: the search must go on by the MD5 to the one the window holds.
TEST(HashTableCrcCollision, SearchWithoutSuggestionComparesTheMd5) {
  const Bytes x = Block(90);
  const Bytes y = SameCrc(x, 7);
  const Bytes z = SameCrc(x, 30);  // the same CRC-32 again, in no file of the set
  RecoverySet set(kBs, {Concat({Block(91), x, y, Block(92)})});
  TempDir dir;
  ScanAt holdsy(dir, "y", Concat({Block(93), y}));
  EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, nullptr, holdsy.At(kBs)), set, 0, 2));
  ScanAt holdsx(dir, "x", Concat({Block(94), x}));
  EXPECT_TRUE(Is(set.table.LookupBlock(nullptr, nullptr, holdsx.At(kBs)), set, 0, 1));
  ScanAt holdsz(dir, "z", Concat({Block(95), z, Block(96)}));
  EXPECT_EQ(set.table.LookupBlock(nullptr, nullptr, holdsz.At(kBs)), nullptr);
  // Also a first block at offset 0, which is taken even when placed.
  RecoverySet firsts(kBs, {Concat({x, Block(97)})});
  ScanAt zfirst(dir, "zfirst", Concat({z, Block(97)}));
  EXPECT_EQ(firsts.table.LookupBlock(nullptr, nullptr, zfirst.At(0)), nullptr);
}

// The expected next block is tried first: a window with its CRC-32 but other
// bytes is not it, and when those bytes are another block of the set with the
// same CRC-32, that other block is found.
TEST(HashTableCrcCollision, SuggestedNextBlockComparesTheMd5) {
  const Bytes p = Block(100), x = Block(101), q = Block(102);
  const Bytes y = SameCrc(x, 11);
  const Bytes z = SameCrc(x, 40);
  RecoverySet set(kBs, {Concat({p, x, q}), Concat({Block(103), y, Block(104)})});
  TempDir dir;
  for (const bool withy : {false, true}) {
    ScanAt scan(dir, withy ? "y" : "z", Concat({p, withy ? y : z, q}));
    VerificationHashNode* first = set.table.LookupBlock(nullptr, nullptr, scan.At(0));
    ASSERT_TRUE(Is(first, set, 0, 0));
    VerificationHashNode* found = set.table.LookupBlock(first->next, set.records[0].get(), scan.At(kBs));
    if (withy) {
      EXPECT_TRUE(Is(found, set, 1, 1));
    } else {
      EXPECT_EQ(found, nullptr);
    }
  }
}

// The short last block is compared zero-filled through the suggestion, and
// taken even when already placed: a forged tail must fail on its MD5, also
// when the bytes after it in the window are zeros or other data.
TEST(HashTableCrcCollision, ShortLastBlockComparesTheMd5) {
  const Bytes p = Block(110), tail = Block(111, 23);
  const Bytes forged = SameCrc(tail, 9);
  RecoverySet set(kBs, {Concat({p, tail})});
  TempDir dir;
  const struct {
    const char* name;
    Bytes after;
  } cases[] = {{"ends", {}}, {"goes-on", Block(112)}};
  for (const auto& c : cases) {
    ScanAt scan(dir, c.name, Concat({p, forged, c.after}));
    VerificationHashNode* first = set.table.LookupBlock(nullptr, nullptr, scan.At(0));
    ASSERT_TRUE(Is(first, set, 0, 0)) << c.name;
    FileCheckSummer& s = scan.At(kBs);
    ASSERT_EQ(s.ShortChecksum(tail.size()), first->next->crc) << c.name;  // the collision holds in the window
    EXPECT_EQ(set.table.LookupBlock(first->next, nullptr, s), nullptr) << c.name;
    set.Block(0, 1).SetLocation(scan.Disk(), kBs);
    EXPECT_EQ(set.table.LookupBlock(first->next, nullptr, s), nullptr) << c.name;
    set.Block(0, 1).SetLocation(nullptr, 0);
  }
}

}  // namespace
