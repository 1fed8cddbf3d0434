// The MD5 and CRC-32 of blocks of the rebuilt files, taken from the bytes the
// repair writes into them: a block comes whole in one pass, or a piece per
// pass, each piece starting where the one before it ended. A block counts as
// the scan would hash it, its bytes followed by zeros to the block size.
#ifndef PAR2_ENGINES_WRITTEN_BLOCK_HASHES_H
#define PAR2_ENGINES_WRITTEN_BLOCK_HASHES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "hasher/md5.h"
#include "hasher/md5_hash.h"

class WrittenBlockHashes {
 public:
  // Forgets everything: blocks [0, count) of the set, none followed yet.
  void Reset(uint64_t count, uint64_t blocksize);
  // The bytes written into block `block` are hashed from now on; length is
  // the block's own length (the last block of a file may be shorter).
  void Follow(uint64_t block, uint64_t length);
  bool Followed(uint64_t block) const { return block < blocks.size() && blocks[block].followed; }
  // Hashes bytes [position, position + count) of a followed block. Calls for
  // different blocks may run at once; those for one block come in order.
  void Add(uint64_t block, uint64_t position, const void* data, uint64_t count);
  // The block's CRC-32 and MD5 once all of its bytes were given, in order.
  bool Key(uint64_t block, uint32_t& crc, MD5Hash& md5) const;

 private:
  struct Block {
    bool followed = false;
    bool broken = false;  // a piece out of order or past the end
    bool done = false;    // hashed whole in one piece
    uint64_t length = 0;
    uint64_t written = 0;
    uint32_t crc = 0;
    MD5Hash md5{};
    std::unique_ptr<MD5Single> pieces;  // the running MD5 of a block given in pieces
  };
  uint64_t blocksize = 0;
  std::vector<Block> blocks;
};

#endif
