// The hashes of several source files that are read block by block together:
// block k of every file forms round k. Each file's MD5 is one chain over its
// bytes in order, so the chains of different files are what can run side by
// side: here they run in the lanes of one multi-buffer MD5, and the block
// MD5s of a round in the lanes of another, so that one thread does the work
// of many scalar MD5 chains.
#ifndef PAR2_FORMAT_FILEHASHLANES_H
#define PAR2_FORMAT_FILEHASHLANES_H

#include <cstdint>
#include <vector>

#include "hasher/md5_hash.h"
#include "hasher/md5multi.h"

class FileHashLanes {
 public:
  // Files the lanes can take: at least one, each of the same number of
  // blocks (at least one), and a block size that is a multiple of 64, so
  // that a lane's state after whole blocks is an exact MD5 chaining state.
  static bool Suits(const std::vector<uint64_t>& filesizes, uint64_t blocksize);
  // Whether the multi-buffer MD5 set up for this processor runs its lanes in
  // vectors. Without, its chains are scalar ones side by side, and one thread
  // running every file's chain would do no less work than a thread per file.
  static bool VectorLanes();

  // One lane per file, in the order given; the files must suit the lanes.
  // Throws std::bad_alloc when the lanes cannot be had.
  FileHashLanes(const std::vector<uint64_t>& filesizes, uint64_t blocksize);

  // Extends every file's MD5 with its block round: data[g] holds file g's
  // block (its bytes past the end of the file are ignored). Every round
  // once, in order, one call at a time; false, and nothing hashed, for a
  // round out of turn.
  bool AddRound(uint32_t round, const uint8_t* const* data);
  uint32_t Rounds() const { return rounds; }

  // The whole-file MD5 of file g, once the last round is added.
  const MD5Hash& FileHash(size_t g) const { return hashes[g]; }

  // The block entries of one round: for each of count blocks of blocksize
  // bytes, of which inFile[g] (1 to blocksize) belong to the file, the MD5
  // and CRC-32 of those bytes followed by zeros up to the block size. Rounds
  // in any order and on any threads.
  static void HashBlocks(const uint8_t* const* data, const uint64_t* inFile, size_t count, uint64_t blocksize,
                         MD5Hash* blockhashes, uint32_t* crcs);

 private:
  // Bytes of file g in its last block.
  uint64_t LastBlockBytes(size_t g) const;
  void FinishFiles(const uint8_t* const* data);

  std::vector<uint64_t> filesizes;
  uint64_t blocksize;
  uint32_t rounds;
  uint32_t nextround = 0;
  MD5Multi chains;
  std::vector<MD5Hash> hashes;
};

#endif
