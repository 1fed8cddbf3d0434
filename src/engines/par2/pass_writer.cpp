/*
 * Queues each write on the block writer's thread and, for a followed block, hashes the same bytes
 * on helper threads. Write joins both results into one future, which is ready only when neither
 * side reads the buffer any more.
 */
#include "engines/par2/pass_writer.h"

#include <algorithm>
#include <thread>

#include "files/diskfile.h"

namespace {

// Enough to hash a block while the next few are read and written.
unsigned HashingThreads() {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  // 16 hardware threads give 4, 8 give 2 and 2 give 1.
  return std::min(4u, std::max(1u, hardware / 3));
}

}  // namespace

PassWriter::PassWriter(BlockWriter::AfterWrite after, WrittenBlockHashes& hashes, const ChangeBytes& change)
    : hashes(hashes), change(change), writer(std::move(after)), hashing(HashingThreads()) {}

std::future<bool> PassWriter::Write(DataBlock* target, uint64_t block, uint64_t position, uint64_t count,
                                    const uint8_t* data, uint64_t tag) {
  // Only the bytes inside the block are written.
  const uint64_t inside = position < target->GetLength() ? std::min(target->GetLength() - position, count) : 0;
  if (change && inside > 0 && target->GetDiskFile()) {
    // A deque leaves earlier copies in place as it grows, so the pointers held by queued writes
    // and hashes stay valid.
    changed.emplace_back(data, data + inside);
    change(target->GetDiskFile()->FileName(), target->GetOffset() + position, changed.back().data(), inside);
    data = changed.back().data();
  }
  std::future<bool> written = writer.Write(target, position, count, data, tag);
  if (!hashes.Followed(block) || inside == 0) return written;
  std::future<void> hashed =
      hashing.Submit([this, block, position, data, inside] { hashes.Add(block, position, data, inside); });
  // Deferred, so the join takes no thread: it runs in whoever waits on the future.
  return std::async(std::launch::deferred, [written = std::move(written), hashed = std::move(hashed)]() mutable {
    hashed.wait();
    return written.get();
  });
}
