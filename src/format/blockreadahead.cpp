#include "format/blockreadahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "common/thread_start.h"
#include "files/diskfile.h"
#include "hasher/hasher.h"

namespace {

// Chunks kept after they are taken: the window they start reaches them only
// after the read ahead of it has taken them.
constexpr uint64_t kKeptChunks = 4;
// The whole-file MD5 takes at most this many chunks between two locks.
constexpr size_t kFileHashChunks = 4;

}  // namespace

BlockReadAhead::~BlockReadAhead() {
  Stop();
}

bool BlockReadAhead::Begin(DiskFile* source, uint64_t size, uint64_t chunk, unsigned slots, unsigned threads,
                           const ThreadStarter& start, Settings asked) {
  Stop();
  if (chunk == 0 || slots == 0 || threads == 0 || chunk > SIZE_MAX / slots) return false;
  const size_t bytes = size_t(chunk) * slots;
  if (!memory || memorybytes != bytes) {
    memory.reset(static_cast<uint8_t*>(std::malloc(bytes)));
    memorybytes = memory ? bytes : 0;
  }
  if (!memory) return false;

  file = source;
  filesize = size;
  chunksize = chunk;
  chunks.clear();
  freeslots.clear();
  for (unsigned s = slots; s > 0; --s) freeslots.push_back(s - 1);
  nextstart = alignment = takenend = filehashend = 0;
  settings = std::move(asked);
  failed = stopping = permitrefused = filehashstopping = filehashdropped = false;
  readerstart = start;
  filecontext.reset();
  filehashing = bool(settings.filehashstart);
  StartThreads(workers, threads, [&] { return start([this] { Work(); }); });
  if (Running() && settings.filehashstart) {
    try {
      filehasher = settings.filehashstart([this] { HashFile(); });
    } catch (const std::system_error&) {
      filehasher = std::thread();
    }
    if (!filehasher.joinable()) Stop();
  }
  return Running();
}

void BlockReadAhead::Stop() {
  // The whole-file MD5 is forgotten here: nothing waits for the bytes it
  // has not taken yet.
  DropFileHash();
  StopThreads(workers, mutex, stopping, changed);
  chunks.clear();
  freeslots.clear();
  filehashing = false;
}

void BlockReadAhead::HashFile() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    filehashwake.wait(lock, [this] { return filehashstopping || filehashend < takenend; });
    // Stopping, and every byte taken is hashed (or the hash is dropped).
    if (filehashdropped || filehashend == takenend) return;
    // A chunk keeps its slot until it is in the hash, so every byte taken
    // and not hashed yet is held: the runs of up to kFileHashChunks chunks
    // are hashed with the lock given up once, which the other threads hold
    // often.
    struct Run {
      Chunk* chunk;
      const uint8_t* from;
      size_t length;
      bool ends;
    } runs[kFileHashChunks];
    size_t count = 0;
    for (uint64_t at = filehashend; at < takenend && count < kFileHashChunks; ++count) {
      Chunk* const chunk = ChunkHolding(at);
      const uint64_t within = at - chunk->start;
      const uint64_t end = std::min(takenend, chunk->start + chunk->length);
      runs[count] = {chunk, memory.get() + size_t(chunk->slot) * chunksize + within, size_t(end - at),
                       end == chunk->start + chunk->length};
      at = end;
    }
    lock.unlock();
    for (size_t i = 0; i < count; ++i) filecontext.update(runs[i].from, runs[i].length);
    lock.lock();
    bool released = false;
    for (size_t i = 0; i < count; ++i) {
      filehashend += runs[i].length;
      if (!runs[i].ends) continue;
      runs[i].chunk->filehashed = true;
      GiveBackSlot(*runs[i].chunk);
      released = true;
    }
    if (released) {
      ForgetTakenChunks();
      changed.notify_all();
    }
  }
}

void BlockReadAhead::FinishFileHash(MD5Single& context) {
  if (!filehasher.joinable()) return;
  EndFileHash(false);
  context = filecontext;
}

void BlockReadAhead::DropFileHash() {
  if (filehasher.joinable()) EndFileHash(true);
}

void BlockReadAhead::EndFileHash(bool drop) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    filehashstopping = true;
    filehashdropped = drop;
  }
  filehashwake.notify_one();
  filehasher.join();
  std::lock_guard<std::mutex> lock(mutex);
  // The slots no longer wait for the hash.
  filehashing = false;
  for (Chunk& chunk : chunks) GiveBackSlot(chunk);
  ForgetTakenChunks();
  changed.notify_all();
}

unsigned BlockReadAhead::AddReaders(unsigned threads) {
  if (!Running()) return 0;
  return StartThreads(workers, threads, [&] { return readerstart([this] { Work(); }); });
}

uint64_t BlockReadAhead::ChunkLength(uint64_t start) const {
  const uint64_t past = (start + chunksize - alignment % chunksize) % chunksize;
  const uint64_t length = past == 0 ? chunksize : chunksize - past;
  return std::min(length, filesize - start);
}

void BlockReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return stopping || (!failed && nextstart < filesize && !freeslots.empty()); });
    if (stopping) return;
    Chunk claimed;
    claimed.start = nextstart;
    claimed.length = ChunkLength(nextstart);
    claimed.hashes = claimed.length == chunksize || settings.hashShortChunks;
    claimed.slot = freeslots.back();
    try {
      chunks.push_back(claimed);
    } catch (const std::bad_alloc&) {
      // No more chunks: the scan reads the rest itself.
      failed = true;
      changed.notify_all();
      continue;
    }
    freeslots.pop_back();
    nextstart += claimed.length;
    Chunk& chunk = chunks.back();
    uint8_t* const at = memory.get() + size_t(chunk.slot) * chunksize;

    lock.unlock();
    const bool permitted = !settings.permit || settings.permit(chunk.start, chunk.length);
    const bool read = permitted && file->ReadAt(chunk.start, at, size_t(chunk.length));
    lock.lock();
    if (!read) {
      chunk.state = State::Failed;
      failed = true;
      if (!permitted) permitrefused = true;
      changed.notify_all();
      continue;
    }
    chunk.state = State::Read;
    changed.notify_all();
    if (!chunk.hashes) continue;

    lock.unlock();
    MD5Hash md5;
    const uint32_t crc = MD5CRC_Calc(at, size_t(chunk.length), chunksize - chunk.length, md5.hash);
    lock.lock();
    chunk.crc = crc;
    chunk.md5 = md5;
    chunk.hashed = true;
    Release(chunk);
    changed.notify_all();
  }
}

void BlockReadAhead::Release(Chunk& chunk) {
  GiveBackSlot(chunk);
  ForgetTakenChunks();
}

void BlockReadAhead::GiveBackSlot(Chunk& chunk) {
  if (!chunk.released && chunk.taken && (chunk.hashed || !chunk.hashes) && (chunk.filehashed || !filehashing)) {
    chunk.released = true;
    freeslots.push_back(chunk.slot);
  }
}

void BlockReadAhead::ForgetTakenChunks() {
  while (!chunks.empty() && chunks.front().released &&
         chunks.front().start + chunks.front().length + kKeptChunks * chunksize <= takenend) {
    chunks.pop_front();
  }
}

BlockReadAhead::Chunk* BlockReadAhead::ChunkHolding(uint64_t offset) {
  for (Chunk& chunk : chunks) {
    if (offset >= chunk.start && offset - chunk.start < chunk.length) return &chunk;
  }
  return nullptr;
}

bool BlockReadAhead::Take(uint64_t offset, uint8_t* to, size_t length, size_t& copied) {
  copied = 0;
  std::unique_lock<std::mutex> lock(mutex);
  if (!Running() || offset != takenend || length > filesize - offset) return false;
  while (length > 0) {
    Chunk* chunk = nullptr;
    // Chunks are begun in file order, so the one holding the next byte is
    // begun unless a read failed. A later chunk that failed does not spoil
    // one still being read: wait for that one's own outcome.
    changed.wait(lock, [&] {
      chunk = ChunkHolding(takenend);
      return chunk ? chunk->state != State::Reading : failed;
    });
    if (!chunk || chunk->state != State::Read) return false;
    const uint64_t within = takenend - chunk->start;
    const size_t n = size_t(std::min<uint64_t>(length, chunk->length - within));
    const uint8_t* const from = memory.get() + size_t(chunk->slot) * chunksize + within;
    // The slot stays the chunk's until it is taken.
    lock.unlock();
    std::memcpy(to, from, n);
    lock.lock();
    to += n;
    length -= n;
    copied += n;
    takenend += n;
    if (within + n == chunk->length) {
      chunk->taken = true;
      Release(*chunk);
      changed.notify_all();
    }
    // The whole-file MD5 may take these bytes now.
    if (filehashing) filehashwake.notify_one();
  }
  return true;
}

bool BlockReadAhead::HashesAt(uint64_t offset, uint32_t& crc, MD5Hash& md5) {
  std::unique_lock<std::mutex> lock(mutex);
  // Looked up anew after every wait: a chunk may be forgotten meanwhile.
  auto wholeChunkAt = [&]() -> Chunk* {
    for (Chunk& chunk : chunks) {
      if (chunk.start == offset && chunk.hashes) return &chunk;
    }
    return nullptr;
  };
  changed.wait(lock, [&] {
    const Chunk* chunk = wholeChunkAt();
    return stopping || !chunk || chunk->hashed || chunk->state == State::Failed;
  });
  const Chunk* chunk = wholeChunkAt();
  if (stopping || !chunk || !chunk->hashed) return false;
  crc = chunk->crc;
  md5 = chunk->md5;
  return true;
}

bool BlockReadAhead::TakeChunk(uint64_t offset, uint8_t* to, size_t length, uint32_t& crc, MD5Hash& md5) {
  size_t copied = 0;
  return Take(offset, to, length, copied) && HashesAt(offset, crc, md5);
}

bool BlockReadAhead::PermitRefused() {
  std::lock_guard<std::mutex> lock(mutex);
  return permitrefused;
}

void BlockReadAhead::AlignTo(uint64_t offset) {
  std::lock_guard<std::mutex> lock(mutex);
  alignment = offset;
}
