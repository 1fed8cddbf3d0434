// The writes of one repair pass. Each goes to the block writer's thread and,
// for a block whose rebuilt file is checked, its bytes are hashed meanwhile
// on helper threads from the same buffer; the future of a write is ready
// once both are done, and only then may its buffer be used again.
#ifndef PAR2_ENGINES_PASS_WRITER_H
#define PAR2_ENGINES_PASS_WRITER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "common/task_queue.h"
#include "engines/par2/block_writer.h"
#include "engines/par2/written_block_hashes.h"
#include "format/datablock.h"

class PassWriter {
 public:
  // Test-only: given the file's name, the offset and a copy of the bytes
  // about to be written there, which it may change: the file and the hashes
  // then get the changed bytes.
  using ChangeBytes = std::function<void(const std::string& filename, uint64_t offset, uint8_t* data, uint64_t count)>;

  PassWriter(BlockWriter::AfterWrite after, WrittenBlockHashes& hashes, const ChangeBytes& change);
  // The hashing threads end once every hash they were given is taken.
  ~PassWriter() = default;
  PassWriter(const PassWriter&) = delete;
  PassWriter& operator=(const PassWriter&) = delete;

  // Writes bytes [position, position + count) of target block number `block`
  // from data (DataBlock::WriteData); tag goes to the after-write call.
  std::future<bool> Write(DataBlock* target, uint64_t block, uint64_t position, uint64_t count, const uint8_t* data,
                          uint64_t tag);
  std::future<bool> Mark(uint64_t tag) { return writer.Mark(tag); }
  bool Finish() { return writer.Finish(); }
  void Abandon() { writer.Abandon(); }
  uint64_t Written() const { return writer.Written(); }

 private:
  WrittenBlockHashes& hashes;
  const ChangeBytes& change;
  // The changed copies live until the writes and hashes of the pass end.
  std::deque<std::vector<uint8_t>> changed;
  BlockWriter writer;
  TaskQueue hashing;
};

#endif
