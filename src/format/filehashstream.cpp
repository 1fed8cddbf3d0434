/*
 * Passes bytes from one producer to one hashing thread through a ring, tracked by two running
 * totals under a mutex. Add copies bytes in and raises given; Work hashes them and raises hashed,
 * and each wakes the other. Begin must succeed before Add, and Finish or Drop joins the thread.
 */
#include "format/filehashstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

FileHashStream::~FileHashStream() {
  Drop();
}

bool FileHashStream::Begin(const ThreadStarter& start) {
  // An earlier thread must be gone before the totals and context it uses are reset.
  Drop();
  if (!ring) ring.reset(static_cast<uint8_t*>(std::malloc(kRingBytes)));
  if (!ring) return false;
  given = hashed = 0;
  stopping = dropping = false;
  context.reset();
  try {
    worker = start([this] { Work(); });
  } catch (const std::system_error&) {
    worker = std::thread();
  }
  return worker.joinable();
}

void FileHashStream::Add(const uint8_t* data, size_t length) {
  while (length > 0) {
    size_t room;
    uint64_t at;
    {
      std::unique_lock<std::mutex> lock(mutex);
      spaceReady.wait(lock, [this] { return given - hashed < kRingBytes; });
      room = size_t(kRingBytes - (given - hashed));
      at = given;
    }
    // Only this thread writes, and the hashing thread reads only below
    // `given`: the copy needs no lock.
    const size_t offset = size_t(at % kRingBytes);
    // A copy stops at the ring's end: at offset kRingBytes - 100, 300 bytes go in as 100, then 200
    // from offset 0.
    const size_t n = std::min({length, room, kRingBytes - offset});
    std::memcpy(ring.get() + offset, data, n);
    {
      std::lock_guard<std::mutex> lock(mutex);
      given += n;
    }
    dataReady.notify_one();
    data += n;
    length -= n;
  }
}

void FileHashStream::Work() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    dataReady.wait(lock, [this] { return stopping || hashed < given; });
    // Stopping, and everything given is hashed (or the hash is dropped).
    if (dropping || hashed == given) return;
    const size_t offset = size_t(hashed % kRingBytes);
    const size_t n = size_t(std::min<uint64_t>({given - hashed, kRingBytes - offset, kPieceBytes}));
    lock.unlock();
    // Hashing runs unlocked so Add can go on copying; hashed rises only afterwards, which keeps
    // Add from overwriting this piece.
    context.update(ring.get() + offset, n);
    lock.lock();
    hashed += n;
    spaceReady.notify_one();
  }
}

void FileHashStream::Stop() {
  if (!worker.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  dataReady.notify_one();
  worker.join();
}

void FileHashStream::Drop() {
  if (!worker.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set before Stop wakes the thread, so it finishes at most its current piece.
    dropping = true;
  }
  Stop();
}

void FileHashStream::Finish(MD5Single& target) {
  Stop();
  target = context;
}
