// FileHashStream takes the MD5 of a file's bytes, in the order given, on a
// thread of its own, so that the thread that reads and scans the file only
// copies the bytes over: the whole-file MD5 is one long chain, and with it
// off the scanning thread the block MD5s, the sliding search and the reads
// run beside it instead of after it.
#ifndef PAR2_FORMAT_FILEHASHSTREAM_H
#define PAR2_FORMAT_FILEHASHSTREAM_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/thread_start.h"
#include "hasher/md5.h"

class FileHashStream {
 public:
  FileHashStream() = default;
  ~FileHashStream();
  FileHashStream(const FileHashStream&) = delete;
  FileHashStream& operator=(const FileHashStream&) = delete;

  // Starts hashing with a fresh context on a thread from `start`. False when
  // the buffer or the thread cannot be had (std::system_error from `start`
  // counts as no thread); nothing runs then and the caller hashes itself.
  bool Begin(const ThreadStarter& start);
  bool Running() const { return worker.joinable(); }

  // Appends bytes to the hash (copied; waits while the buffer is full).
  void Add(const uint8_t* data, size_t length);
  // Waits until every byte given is hashed, ends the thread and hands over
  // the context, which then continues the hash (its end gives the MD5).
  void Finish(MD5Single& context);
  // Ends the thread without hashing the bytes it has not taken yet: for an
  // owner that no longer needs the hash.
  void Drop();

 private:
  void Work();
  void Stop();

  // Bytes between the producer and the hashing thread: a ring of kRingBytes
  // where positions count every byte given since Begin.
  static constexpr size_t kRingBytes = size_t(2) << 20;
  // The hashing thread takes at most this much at once, so that space frees
  // for the producer while it works.
  static constexpr size_t kPieceBytes = size_t(256) << 10;

  struct FreeRing {
    void operator()(uint8_t* memory) const { std::free(memory); }
  };
  std::unique_ptr<uint8_t, FreeRing> ring;
  std::mutex mutex;
  std::condition_variable dataReady;   // bytes to hash, or stop
  std::condition_variable spaceReady;  // bytes hashed
  uint64_t given = 0;                  // bytes written into the ring
  uint64_t hashed = 0;                 // bytes the context has taken
  bool stopping = false;
  bool dropping = false;  // the thread ends without the bytes not hashed yet
  MD5Single context;  // touched only by the thread while it runs
  std::thread worker;
};

#endif
