/*
 * Carries one MD5 chain per file in its own lane, and hashes a round's blocks in the lanes of a
 * second MD5Multi. AddRound passes whole blocks straight to the chains until the last round, where
 * FinishFiles takes each chain out of its lane, since the files may end at different lengths.
 * HashBlocks is static and touches none of the state that AddRound advances.
 */
#include "format/filehashlanes.h"

#include <algorithm>
#include <cstring>

#include "common/block_count.h"
#include "hasher/hasher.h"
#include "hasher/md5.h"
#include "hasher/md5crc.h"

namespace {

constexpr uint64_t kMD5BlockBytes = 64;

std::vector<const void*> Regions(const uint8_t* const* data, size_t count) {
  return std::vector<const void*>(data, data + count);
}

}  // namespace

bool FileHashLanes::Suits(const std::vector<uint64_t>& filesizes, uint64_t blocksize) {
  if (filesizes.empty() || blocksize == 0 || blocksize % kMD5BlockBytes != 0) return false;
  const uint64_t blocks = BlocksOf(filesizes.front(), blocksize);
  // The constructor casts this count to uint32_t, so a larger one would lose its high bits.
  if (blocks == 0 || blocks > UINT32_MAX) return false;
  return std::all_of(filesizes.begin(), filesizes.end(),
                     [&](uint64_t size) { return BlocksOf(size, blocksize) == blocks; });
}

bool FileHashLanes::VectorLanes() {
  return HasherMD5Multi_level != MD5MULT_SCALAR;
}

FileHashLanes::FileHashLanes(const std::vector<uint64_t>& filesizes, uint64_t blocksize)
    : filesizes(filesizes),
      blocksize(blocksize),
      rounds(static_cast<uint32_t>(BlocksOf(filesizes.front(), blocksize))),
      chains(static_cast<int>(filesizes.size())),
      hashes(filesizes.size()) {}

uint64_t FileHashLanes::LastBlockBytes(size_t g) const {
  // The cast makes the product 64-bit. With 1024-byte blocks, a file of 2500 bytes has 3 rounds
  // and 2500 - 2048 = 452 bytes in its last block.
  return filesizes[g] - uint64_t(rounds - 1) * blocksize;
}

bool FileHashLanes::AddRound(uint32_t round, const uint8_t* const* data) {
  if (round != nextround || round >= rounds) return false;
  ++nextround;
  if (round + 1 < rounds) {
    chains.update(Regions(data, filesizes.size()).data(), blocksize);  // every file's block is whole
  } else {
    FinishFiles(data);
  }
  return true;
}

void FileHashLanes::FinishFiles(const uint8_t* const* data) {
  // The lanes take what every file's last block holds, in whole MD5 blocks;
  // each file's chain then leaves its lane and ends on its own.
  uint64_t common = blocksize;
  for (size_t g = 0; g < filesizes.size(); ++g) common = std::min(common, LastBlockBytes(g));
  // With last blocks of 452 and 700 bytes, common drops from 452 to 448; the files then finish
  // alone with 4 and 252 bytes.
  common -= common % kMD5BlockBytes;
  if (common > 0) chains.update(Regions(data, filesizes.size()).data(), common);

  const uint64_t hashed = uint64_t(rounds - 1) * blocksize + common;
  for (size_t g = 0; g < filesizes.size(); ++g) {
    MD5Single chain;
    uint8_t state[sizeof chain.state];
    chains.get1(static_cast<unsigned>(g), state);
    std::memcpy(chain.state, state, sizeof state);
    // MD5's padding encodes the total message length, so the scalar chain must know what its lane
    // already took. That length is a multiple of 64, so no partial block has to move with the
    // state.
    chain.length = hashed;
    chain.update(data[g] + common, LastBlockBytes(g) - common);
    chain.end(hashes[g]);
  }
}

void FileHashLanes::HashBlocks(const uint8_t* const* data, const uint64_t* inFile, size_t count, uint64_t blocksize,
                               MD5Hash* blockhashes, uint32_t* crcs) {
  // Whole blocks share the lanes; a short block (a file's last) is hashed
  // on its own with its zeros appended, so its bytes past the file are never
  // read.
  std::vector<size_t> whole;
  for (size_t g = 0; g < count; ++g) {
    if (inFile[g] == blocksize) {
      whole.push_back(g);
      crcs[g] = CRC32_Calc(data[g], blocksize);
    } else {
      crcs[g] = MD5CRC_Calc(data[g], inFile[g], blocksize - inFile[g], blockhashes[g].hash);
    }
  }
  if (whole.empty()) return;
  std::vector<const void*> regions;
  for (size_t g : whole) regions.push_back(data[g]);
  MD5Multi lanes(static_cast<int>(regions.size()));
  lanes.update(regions.data(), blocksize);
  lanes.end();
  // Lane i belongs to block whole[i]: if only block 1 of three is short, lane 1 fills
  // blockhashes[2].
  for (size_t i = 0; i < whole.size(); ++i) lanes.get1(static_cast<unsigned>(i), blockhashes[whole[i]].hash);
}
