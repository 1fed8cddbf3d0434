// How far the writes of the last repair pass have got, for the threads that
// read the rebuilt files back meanwhile: the blocks are written in the order
// of their numbers, and a block counts once its bytes reach the system.
#ifndef PAR2_ENGINES_WRITTEN_BLOCKS_H
#define PAR2_ENGINES_WRITTEN_BLOCKS_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

class WrittenBlocks {
 public:
  // Every block below count is written.
  void Publish(uint64_t count) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (count > written) written = count;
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
  // True once the block is written; false when the writes stopped before.
  bool WaitFor(uint64_t block) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return block < written || stopped; });
    return block < written;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t written = 0;
  bool stopped = false;
};

#endif
