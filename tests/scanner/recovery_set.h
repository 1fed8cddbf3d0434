// A recovery set in memory for the lookup tests: per source file a record
// with its description and checksum packets (built by the packets code), the
// engine's list of source blocks, and the block lookup table loaded from them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "format/datablock.h"
#include "format/descriptionpacket.h"
#include "format/riv2evederersourcefile.h"
#include "format/verificationhashtable.h"
#include "format/verificationpacket.h"
#include "scanner_support.h"

namespace scanner_test {

// The checksum entry of block i of data: MD5 and CRC-32 of the block filled
// with zeros up to the block size.
inline void BlockEntry(const Bytes& data, uint64_t blocksize, uint32_t i, MD5Hash& hash, uint32_t& crc) {
  const Bytes block = WindowAt(data, uint64_t(i) * blocksize, blocksize);
  hash = ReferenceMd5(block.data(), block.size());
  crc = ReferenceCrc(block.data(), block.size());
}

inline uint32_t BlockCountOf(uint64_t length, uint64_t blocksize) {
  return uint32_t((length + blocksize - 1) / blocksize);
}

inline std::unique_ptr<Riv2EvedererSourceFile> MakeRecord(const std::string& name, const Bytes& data,
                                                          uint64_t blocksize, uint32_t packetblocks) {
  auto description = std::make_unique<DescriptionPacket>();
  description->Create(name, data.size());
  auto verification = std::make_unique<VerificationPacket>();
  verification->Create(packetblocks);
  for (uint32_t i = 0; i < packetblocks; ++i) {
    MD5Hash hash;
    uint32_t crc;
    BlockEntry(data, blocksize, i, hash, crc);
    verification->SetBlockHashAndCRC(i, hash, crc);
  }
  auto record = std::make_unique<Riv2EvedererSourceFile>(description.release(), verification.release());
  record->SetBlockCount(blocksize);
  return record;
}

struct RecoverySet {
  // files[i] becomes record i; a checksum packet of packetblocks[i] entries
  // when given (else the file's own block count).
  RecoverySet(uint64_t bs, const std::vector<Bytes>& files, std::vector<uint32_t> packetblocks = {},
              bool withsourceblocks = true)
      : blocksize(bs), contents(files) {
    uint32_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const uint32_t own = BlockCountOf(files[i].size(), bs);
      const uint32_t entries = i < packetblocks.size() ? packetblocks[i] : own;
      records.push_back(MakeRecord("file" + std::to_string(i), files[i], bs, entries));
      total += own;
    }
    sourceblocks.resize(total);
    targetblocks.resize(total);
    uint32_t first = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      const uint32_t own = records[i]->BlockCount();
      if (withsourceblocks) {
        EXPECT_TRUE(records[i]->SetBlocks(uint32_t(i), own, sourceblocks, targetblocks, first, bs));
      }
      firstblock.push_back(first);
      first += own;
    }
    table.SetLimit(total);
    for (auto& record : records) loaded.push_back(table.Load(record.get(), bs));
  }

  // The source block of block i of file f.
  DataBlock& Block(size_t f, uint32_t i) { return sourceblocks[firstblock[f] + i]; }

  uint64_t blocksize;
  std::vector<Bytes> contents;
  std::vector<std::unique_ptr<Riv2EvedererSourceFile>> records;
  std::vector<DataBlock> sourceblocks, targetblocks;
  std::vector<uint32_t> firstblock;
  std::vector<bool> loaded;
  VerificationHashTable table;
};

}  // namespace scanner_test
