// How far the writes of the last repair pass have got, for the thread that
// hashes the rebuilt files meanwhile, each in file order (the follower). A
// block counts once its bytes reach the system and every block before it
// counts too. A write that holds a whole block may hand its bytes to the
// follower, so that it need not read them back from the file.
#ifndef PAR2_ENGINES_WRITTEN_BLOCKS_H
#define PAR2_ENGINES_WRITTEN_BLOCKS_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class WrittenBlocks {
 public:
  explicit WrittenBlocks(uint64_t blocks = 0) : written(blocks, false) {}

  // A follower runs: whole-block writes may wait for it (see Written).
  void Follow() {
    std::lock_guard<std::mutex> lock(mutex);
    following = true;
  }

  // The block's bytes reached the system. With data (all of the block's
  // bytes), a follower that waits for this very block takes them from there
  // before this returns; with hold, so does a follower that has not come
  // this far yet but will: every block before this one must then count
  // already, so that it can go on without this thread.
  void Written(uint64_t block, const uint8_t* data = nullptr, uint64_t length = 0, bool hold = false) {
    std::unique_lock<std::mutex> lock(mutex);
    if (block < written.size() && !written[block]) {
      written[block] = true;
      while (contiguous < written.size() && written[contiguous]) ++contiguous;
    }
    const bool wanted = (waiting && cursor == block) || (hold && cursor <= block);
    if (data == nullptr || !following || stopped || !wanted) {
      lock.unlock();
      changed.notify_all();
      return;
    }
    offered = data;
    offeredblock = block;
    offeredlength = length;
    changed.notify_all();
    // Until it is taken, or the follower gives up on it.
    changed.wait(lock, [&] { return offered == nullptr || stopped || !following || cursor > block; });
    offered = nullptr;
  }

  // The follower: waits until the block counts. True with data set when a
  // write hands over its bytes (call Taken once they are hashed), with data
  // null when they are to be read from the file; false when the writes
  // stopped before.
  bool Next(uint64_t block, const uint8_t*& data, uint64_t& length) {
    std::unique_lock<std::mutex> lock(mutex);
    cursor = block;
    waiting = true;
    changed.notify_all();
    changed.wait(lock, [&] { return (offered && offeredblock == block) || block < contiguous || stopped; });
    waiting = false;
    data = nullptr;
    length = 0;
    if (offered && offeredblock == block) {
      data = offered;
      length = offeredlength;
      return true;
    }
    return block < contiguous;
  }
  // The bytes handed over are hashed: the write may go on.
  void Taken() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      offered = nullptr;
      cursor = offeredblock + 1;
    }
    changed.notify_all();
  }

  // The follower is done: nothing waits for it any more.
  void Unfollow() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      following = false;
    }
    changed.notify_all();
  }
  // Nothing more will be written (the pass failed or ended).
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopped = true;
    }
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> written;
  uint64_t contiguous = 0;  // every block below counts
  bool following = false;
  bool stopped = false;
  // The block the follower waits for, or takes next.
  uint64_t cursor = 0;
  bool waiting = false;
  const uint8_t* offered = nullptr;
  uint64_t offeredblock = 0;
  uint64_t offeredlength = 0;
};

#endif
