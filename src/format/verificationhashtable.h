// VerificationHashTable holds every block of every source file that has block
// checksums, keyed by CRC-32 and MD5, and tells the block scanner which block
// (if any) its window holds: the block expected next first, then a search by
// CRC-32, hashing the window only when a CRC-32 matches, with fixed rules
// between identical blocks and blocks already found.
#ifndef PAR2_FORMAT_VERIFICATIONHASHTABLE_H
#define PAR2_FORMAT_VERIFICATIONHASHTABLE_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "format/crc32filter.h"
#include "hasher/md5_hash.h"

class DataBlock;
class DiskFile;
class FileCheckSummer;
class Riv2EvedererSourceFile;

struct VerificationHashNode {
  Riv2EvedererSourceFile* sourcefile = nullptr;  // not owned
  DataBlock* datablock = nullptr;                // the block's source DataBlock; none for a file without source blocks
  bool firstblock = false;
  uint32_t crc = 0;
  MD5Hash hash;
  uint64_t length = 0;  // the block's own length (less than a block for a file's last block)
  uint64_t offset = 0;  // where the block starts in its file
  // Where the table placed the block: the bytes from there on that were
  // compared with the block's content filled with zeros (at least its
  // length; the whole block size for a window that held it, less only at
  // the end of a file). An identical block up to that long lies there too.
  uint64_t held = 0;

  // Tree links within a bucket; same chains nodes with an identical key in
  // load order; next is the following block of the same file.
  VerificationHashNode* left = nullptr;
  VerificationHashNode* right = nullptr;
  VerificationHashNode* same = nullptr;
  VerificationHashNode* next = nullptr;

  // The node with exactly this key, searched from node down.
  static VerificationHashNode* Find(VerificationHashNode* node, uint32_t crc, const MD5Hash& hash);
};

// What one scan of one file has found so far: the blocks, and the offsets of
// the windows they were found at. Within one file a window matches only a
// block the scan has not found yet, whatever the scans of other files found,
// so that the file is walked the same way in any order of the file threads.
struct BlocksFoundInFile {
  std::unordered_set<const VerificationHashNode*> blocks;
  // Where blocks were found, each with the first block found there.
  std::unordered_map<uint64_t, const VerificationHashNode*> offsets;
  // For each list of identical blocks the scan chose from: how many from
  // its start are among blocks. Blocks are only ever added, so the first
  // one not found is found again from there, never from the start.
  std::unordered_map<const void*, size_t> foundprefix;
  // The CRC-32s of the windows at multiples of the block size that matched
  // nothing: a block whose own place is one of them, with another CRC-32,
  // is not there, and need not be read again to know it.
  std::unordered_map<uint64_t, uint32_t> missedwindows;
};

class VerificationHashTable {
 public:
  VerificationHashTable() = default;
  VerificationHashTable(const VerificationHashTable&) = delete;
  VerificationHashTable& operator=(const VerificationHashTable&) = delete;

  // Bucket count: limit rounded up to a power of two, at least 256 and at
  // most 65536. Called once, before Load.
  void SetLimit(uint32_t limit);
  uint32_t BucketCount() const { return mask + 1; }

  // Adds one node per block of the record's checksum packet. A packet whose
  // block count disagrees with the file length is unusable for the file:
  // nothing is added and the result is false.
  bool Load(Riv2EvedererSourceFile* record, uint64_t blocksize);

  // The block the scanner's window holds, or none. suggested is the block
  // after the previous match (none after a position without one); hint the
  // file whose target is being scanned, or the file of the first match.
  VerificationHashNode* LookupBlock(VerificationHashNode* suggested, Riv2EvedererSourceFile* hint,
                                    FileCheckSummer& scanner);

  // Holds the CRC-32 of every block loaded: a window whose CRC-32 it lacks
  // holds no block, unless it is the suggested one.
  const Crc32Filter& CandidateFilter() const { return candidates; }

  // A step of the scan of one file: the block the window holds among those
  // the scan has not found yet (found), added to found, and, when it has a
  // DataBlock, recorded as lying at the window (a block with identical ones
  // that lies elsewhere stays there, the window kept for them), as one step
  // that other scanning threads see either wholly before or wholly after.
  VerificationHashNode* FindAndPlaceBlock(VerificationHashNode* suggested, Riv2EvedererSourceFile* hint,
                                          FileCheckSummer& scanner, BlocksFoundInFile& found);

  // After the scan of record's target file: each block of the record the
  // scan did not find, that is not found elsewhere either (for a block with
  // identical ones: whether or not one of them is), and whose own place is
  // not a window the scan matched, is looked for at its own offset in file
  // (one read and hash per block, but for a place whose window the scan
  // looked up in vain and whose CRC-32 is another). Each one there is added
  // to found, placed
  // there (when it has a DataBlock) and counted in credited. A block jumped
  // over by the scan after it matched a window overlapping it is found so.
  // False after the disk-file layer's message when a read fails.
  bool FindAtOwnPlaces(Riv2EvedererSourceFile* record, DiskFile* file, BlocksFoundInFile& found, uint32_t& credited);

  // Records a complete copy of a source file, or the file found under its
  // target name, safely against concurrent lookups.
  void SetCompleteFile(Riv2EvedererSourceFile* record, DiskFile* completefile);
  void SetTargetFile(Riv2EvedererSourceFile* record, DiskFile* targetfile);

  // After the scans: the windows found for identical blocks are dealt out
  // again among the identical blocks not in their own place (each window to
  // one block that it holds whole, as many blocks as the windows allow).
  // Which identical block a window was first credited to depends on the
  // order the files were scanned in; after this, what is found does not.
  // Not safe against concurrent lookups.
  void ReassignIdenticalBlocks();

  // After the scans (and ReassignIdenticalBlocks): a block still without a
  // place whose identical block has one is read from there too, so that
  // every block the data holds counts as present. The place lent is the
  // one that holds the most bytes of the content (then the least file name
  // and offset), and only to blocks that it holds whole.
  // Not safe against concurrent lookups.
  void LendPlacesToIdenticalBlocks();

 private:
  // With found, a step of a scan (FindAndPlaceBlock); without, LookupBlock.
  VerificationHashNode* Lookup(VerificationHashNode* suggested, Riv2EvedererSourceFile* hint, FileCheckSummer& scanner,
                               BlocksFoundInFile* found);
  static bool FoundHere(const BlocksFoundInFile* found, const VerificationHashNode* node);
  // The rest of the file from the window on holds the block whole, or the
  // window does not run past the end of the file.
  static bool Fits(const VerificationHashNode* node, const FileCheckSummer& scanner);
  // The bytes of a window matched whole: the block size, or what the file
  // holds of it at its end.
  static uint64_t WindowHeld(const FileCheckSummer& scanner);
  // The window starts with the file's last block, short or not, followed by
  // anything.
  static bool ShortLastBlockHeld(const VerificationHashNode& last, FileCheckSummer& scanner);
  // The bytes of the content such a window holds: the whole window when it
  // matches too, else the block's own.
  static uint64_t ShortLastBlockWindowHeld(const VerificationHashNode& last, FileCheckSummer& scanner);
  // The node with the window's key, or none; suggestionmatches tells whether
  // that key is the suggested block's (not its file's last block).
  VerificationHashNode* WindowMatch(VerificationHashNode* suggested, FileCheckSummer& scanner,
                                    bool& suggestionmatches) const;
  // Among the identical blocks from head on: expected is the suggested block
  // when the window holds it. Under placementmutex.
  VerificationHashNode* ChooseIdenticalBlock(VerificationHashNode* head, VerificationHashNode* expected,
                                             Riv2EvedererSourceFile* hint, const FileCheckSummer& scanner,
                                             BlocksFoundInFile* found) const;
  // Records the window for one of identical blocks (head their first).
  // Under placementmutex.
  void PlaceIdenticalBlock(VerificationHashNode* node, VerificationHashNode* head, const FileCheckSummer& scanner);
  // A block without identical ones. Under placementmutex.
  static VerificationHashNode* ChooseSingleBlock(VerificationHashNode* match, VerificationHashNode* suggested,
                                                 bool suggestionmatches, const FileCheckSummer& scanner,
                                                 const BlocksFoundInFile* found);
  // The node's block lies at offset in file from now on, where held bytes
  // were compared; the window it had, if any, is kept for its identical
  // blocks. Under placementmutex.
  void PlaceBlock(VerificationHashNode* node, DiskFile* file, uint64_t offset, uint64_t held);
  // The first node of the node's key: the head of its chain of identical blocks.
  VerificationHashNode* ChainHead(const VerificationHashNode* node) const;
  static bool IsPlaced(const VerificationHashNode* node);
  // The bytes of the content the node's place is known to hold; 0 without one.
  static uint64_t HeldAtPlace(const VerificationHashNode* node);
  // The node's block in its own target file, at its own offset, is the
  // scanner's window.
  static bool IsNaturalPlace(const VerificationHashNode* node, const FileCheckSummer& scanner);
  // The node's block lies in its own place.
  static bool AtNaturalPlace(const VerificationHashNode* node);

  // The blocks of one key when there are several, in load order (the
  // order of their same links), also by file and by their offset in it: a
  // choice among thousands of identical blocks (a file of zeros) is made at
  // each window that holds one, and must not walk them all.
  struct IdenticalBlocks {
    std::vector<VerificationHashNode*> all;
    std::unordered_map<const Riv2EvedererSourceFile*, std::vector<VerificationHashNode*>> byfile;
    std::unordered_map<uint64_t, std::vector<VerificationHashNode*>> byoffset;
    void Add(VerificationHashNode* node);
  };
  // The first of list, in order, not found in this file yet that fits.
  static VerificationHashNode* FirstEligible(const std::vector<VerificationHashNode*>& list,
                                             const FileCheckSummer& scanner, BlocksFoundInFile* found);

  std::unique_ptr<VerificationHashNode*[]> buckets;
  // Keyed by the first node of each key that has more than one.
  std::unordered_map<const VerificationHashNode*, IdenticalBlocks> identical;
  Crc32Filter candidates;
  // The CRC-32 and length of every block shorter than the block size (a
  // file's last block): the only blocks a window running past the end of a
  // file can hold.
  std::set<std::pair<uint32_t, uint64_t>> shortblocks;
  uint32_t mask = 0;
  uint64_t loadedblocksize = 0;            // the block size of the set loaded
  std::deque<VerificationHashNode> nodes;  // owns every node; links are plain pointers
  std::map<const Riv2EvedererSourceFile*, VerificationHashNode*> firstnodes;  // each record's block 0
  std::vector<VerificationHashNode*> identicalheads;  // the first node of each chain of identical blocks

  // Block placement and complete files are written by several scanning
  // threads while others look blocks up.
  std::mutex placementmutex;

  // Windows identical blocks (keyed by their chain's first node) were
  // credited with before a block moved from there to its own place, with
  // the bytes compared there.
  struct Location {
    DiskFile* file;
    uint64_t offset;
    uint64_t held;
  };
  std::map<const VerificationHashNode*, std::vector<Location>> spareplaces;
};

#endif
