// Writes block data into the target files on a thread of its own, in the
// order the writes were asked for, so that the repair reads its next input
// meanwhile. Each write's future tells whether it was made; after the first
// failure (reported by the file layer) nothing more is written.
#ifndef PAR2_ENGINES_BLOCK_WRITER_H
#define PAR2_ENGINES_BLOCK_WRITER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <utility>

#include "common/task_queue.h"
#include "format/datablock.h"

class BlockWriter {
 public:
  // Called on the writer's thread after each write that was made (and for
  // each mark), with the bytes written and the write's tag; false makes the
  // write a failed one.
  using AfterWrite =
      std::function<bool(DataBlock* target, uint64_t position, uint64_t written, const void* data, uint64_t tag)>;

  explicit BlockWriter(AfterWrite after = nullptr) : after(std::move(after)) {}
  // The queue's end writes what is queued (nothing once Abandon was called)
  // and stops the thread.
  ~BlockWriter() = default;
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Queues DataBlock::WriteData(position, count, data): data must stay
  // untouched until the future is ready.
  std::future<bool> Write(DataBlock* target, uint64_t position, uint64_t count, const void* data, uint64_t tag = 0);
  // Queues no write, only the call after it (a block with nothing to write).
  std::future<bool> Mark(uint64_t tag) { return Write(nullptr, 0, 0, nullptr, tag); }
  // Waits for every queued write; false when one failed.
  bool Finish();
  // Writes nothing more: the queued writes end as failed.
  void Abandon() { failed = true; }
  // Bytes written so far (complete after Finish).
  uint64_t Written() const { return written; }

 private:
  // Makes one write unless an earlier one failed.
  bool Make(DataBlock* target, uint64_t position, uint64_t count, const void* data, uint64_t tag);

  const AfterWrite after;
  std::atomic<bool> failed{false};
  std::atomic<uint64_t> written{0};
  // Last, so that it ends (running what is queued) before the rest goes.
  TaskQueue queue{1};
};

#endif
