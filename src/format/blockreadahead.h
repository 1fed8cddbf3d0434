// BlockReadAhead reads a file in order, one block-sized chunk at a time, on a
// few threads of its own, and takes the CRC-32 and MD5 of every whole chunk
// there, so that a reader moving by whole blocks finds each block's hashes
// ready instead of taking them on its own thread: the scan, the creator
// hashing a source file as it opens it, and the check of a rebuilt file. The
// reader still gets every byte, in order, from Take, so the bytes it hashes
// the file with are the very bytes the chunk hashes were taken of.
#ifndef PAR2_FORMAT_BLOCKREADAHEAD_H
#define PAR2_FORMAT_BLOCKREADAHEAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/thread_start.h"
#include "hasher/md5_hash.h"

class DiskFile;

// What a reader of a BlockReadAhead may ask for besides whole chunks read as
// soon as a slot is free.
struct BlockReadAheadSettings {
  // Called on a reading thread, before the chunk [start, start + length) is
  // read, until it may be read; false stops the reading there: that chunk
  // and the later ones cannot be taken, and PermitRefused says so.
  std::function<bool(uint64_t start, uint64_t length)> permit;
  // A chunk shorter than the chunk size (the file's last) is hashed too, as
  // if completed with zeros to the chunk size, as a block is.
  bool hashShortChunks = false;
};

class BlockReadAhead {
 public:
  BlockReadAhead() = default;
  ~BlockReadAhead();
  BlockReadAhead(const BlockReadAhead&) = delete;
  BlockReadAhead& operator=(const BlockReadAhead&) = delete;

  using Settings = BlockReadAheadSettings;

  // Starts reading the file from offset 0 in chunks of `chunk` bytes, at most
  // `slots` of them held at once, on up to `threads` threads from `start`
  // (std::system_error from it counts as no thread). False, with nothing
  // running, when the memory or not one thread can be had. The file is read
  // with DiskFile::ReadAt only, so it may be shared with other readers.
  bool Begin(DiskFile* file, uint64_t filesize, uint64_t chunk, unsigned slots, unsigned threads,
             const ThreadStarter& start, Settings settings = {});
  bool Running() const { return !workers.empty(); }

  // Copies the file's bytes [offset, offset + length) to `to`, waiting for
  // their reads; offset must be where the previous Take ended (0 at first).
  // False when they cannot be had (not running, another offset, or a read
  // failed): the caller then stops the read-ahead and reads them itself,
  // which also reports the failure.
  bool Take(uint64_t offset, uint8_t* to, size_t length);
  // The CRC-32 and MD5 of the chunk-sized window at offset when a whole
  // chunk held or taken lately starts there (waiting for them); false
  // otherwise.
  bool HashesAt(uint64_t offset, uint32_t& crc, MD5Hash& md5);
  // Take and HashesAt of the chunk that starts at offset, length bytes (all
  // of it): false when either cannot be had.
  bool TakeChunk(uint64_t offset, uint8_t* to, size_t length, uint32_t& crc, MD5Hash& md5);
  // Whether the reading stopped because a permit was refused.
  bool PermitRefused();
  // Chunks not yet begun start at offset plus whole chunks, so that a scan
  // that found its blocks at another place finds their hashes again.
  void AlignTo(uint64_t offset);
  // Ends the threads and forgets every chunk.
  void Stop();

 private:
  enum class State { Reading, Read, Failed };
  struct Chunk {
    uint64_t start;
    uint64_t length;
    unsigned slot = 0;
    State state = State::Reading;
    bool hashes = false;  // its hashes are taken: a whole chunk, or any with hashShortChunks
    bool hashed = false;
    bool taken = false;     // every byte copied out by Take
    bool released = false;  // its slot given back
    uint32_t crc = 0;
    MD5Hash md5;
  };

  void Work();
  // The length of the chunk that starts at start, by the alignment asked for.
  uint64_t ChunkLength(uint64_t start) const;
  // Gives the slot back once the chunk is taken and hashed (when whole), and
  // forgets chunks taken well before the current offset.
  void Release(Chunk& chunk);
  Chunk* ChunkHolding(uint64_t offset);

  struct FreeMemory {
    void operator()(uint8_t* memory) const { std::free(memory); }
  };
  std::unique_ptr<uint8_t, FreeMemory> memory;
  size_t memorybytes = 0;
  DiskFile* file = nullptr;
  uint64_t filesize = 0;
  uint64_t chunksize = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> chunks;  // in file order; references stay valid
  std::vector<unsigned> freeslots;
  uint64_t nextstart = 0;  // where the next chunk begins
  uint64_t alignment = 0;  // chunks start at this offset plus whole chunks
  uint64_t takenend = 0;   // where the next Take begins
  Settings settings;
  bool failed = false;
  bool permitrefused = false;
  bool stopping = false;
  std::vector<std::thread> workers;
};

#endif
