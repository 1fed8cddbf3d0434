#include "engines/par2/written_block_hashes.h"

#include "hasher/crc32.h"
#include "hasher/hasher.h"

namespace {

// The CRC-32 of A followed by B from the CRC-32s of A and of B: both are
// affine in their bytes, so A's is moved over B's length with zeros and the
// effect of B's starting register is taken out again.
uint32_t CombineCrc(uint32_t first, uint32_t second, uint64_t secondlength) {
  return crc_zeroPad(first, secondlength) ^ second ^ crc_zeroPad(0, secondlength);
}

}  // namespace

void WrittenBlockHashes::Reset(uint64_t count, uint64_t size) {
  blocksize = size;
  blocks.clear();
  blocks.resize(count);
}

void WrittenBlockHashes::Follow(uint64_t block, uint64_t length) {
  if (block >= blocks.size()) return;
  Block& entry = blocks[block];
  entry = Block();
  entry.followed = true;
  entry.length = length;
}

void WrittenBlockHashes::Add(uint64_t block, uint64_t position, const void* data, uint64_t count) {
  if (!Followed(block) || count == 0) return;
  Block& entry = blocks[block];
  if (entry.broken) return;
  if (position != entry.written || count > entry.length - entry.written || entry.done) {
    entry.broken = true;
    return;
  }
  if (position == 0 && count == entry.length) {
    // The common case: the whole block in one write.
    entry.crc = MD5CRC_Calc(data, count, blocksize - count, entry.md5.hash);
    entry.done = true;
  } else {
    if (!entry.pieces) entry.pieces.reset(new MD5Single());
    entry.pieces->update(data, count);
    const uint32_t crc = CRC32_Calc(data, count);
    entry.crc = position == 0 ? crc : CombineCrc(entry.crc, crc, count);
  }
  entry.written += count;
}

bool WrittenBlockHashes::Key(uint64_t block, uint32_t& crc, MD5Hash& md5) const {
  if (!Followed(block)) return false;
  const Block& entry = blocks[block];
  if (entry.broken || entry.written != entry.length || entry.length == 0 || entry.length > blocksize) return false;
  if (entry.done) {
    crc = entry.crc;
    md5 = entry.md5;
    return true;
  }
  MD5Single context = *entry.pieces;
  context.updateZero(blocksize - entry.length);
  context.end(md5);
  crc = crc_zeroPad(entry.crc, blocksize - entry.length);
  return true;
}
