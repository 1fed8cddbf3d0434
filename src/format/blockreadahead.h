// BlockReadAhead reads a file in order, one block-sized chunk at a time, on a
// few threads of its own, and takes the CRC-32 and MD5 of every whole chunk
// there, so that a reader moving by whole blocks finds each block's hashes
// ready instead of taking them on its own thread: the scan, the creator
// hashing a source file as it opens it, and the check of a rebuilt file. The
// reader still gets every byte, in order, from Take, so the bytes it hashes
// the file with are the very bytes the chunk hashes were taken of.
//
// It may also take the whole-file MD5 on a thread of its own, straight from
// the chunks, of each byte once Take has handed it out: the one long chain
// then goes on while the scan slides over damage, as far as the chunks
// already taken reach, and no byte is copied for it.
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
#include "hasher/md5.h"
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
  // With a starter, the whole-file MD5 is taken too, on a thread from it.
  ThreadStarter filehashstart;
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
  // running, when the memory, not one reading thread, or the thread for the
  // whole-file MD5 asked for cannot be had. The file is read with
  // DiskFile::ReadAt only, so it may be shared with other readers.
  bool Begin(DiskFile* file, uint64_t filesize, uint64_t chunk, unsigned slots, unsigned threads,
             const ThreadStarter& start, Settings settings = {});
  bool Running() const { return !workers.empty(); }
  // Whether the whole-file MD5 is being taken here.
  bool HashingFile() const { return filehasher.joinable(); }

  // Copies the file's bytes [offset, offset + length) to `to`, waiting for
  // their reads; offset must be where the previous Take ended (0 at first).
  // copied counts the bytes copied. False when not all of them can be had
  // (not running, another offset, or a read failed): the caller then stops
  // the read-ahead and reads the rest itself, which also reports the
  // failure. The bytes copied are in the whole-file MD5 from then on.
  bool Take(uint64_t offset, uint8_t* to, size_t length, size_t& copied);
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
  // Waits until the whole-file MD5 has taken every byte Take copied out,
  // ends its thread and hands over the context, which then continues the
  // hash from there (its end gives the MD5 when every byte was taken). The
  // reading goes on.
  void FinishFileHash(MD5Single& context);
  // Ends the whole-file MD5's thread without the bytes it has not taken
  // yet, for an owner that no longer needs that hash: the slots stop waiting
  // for it, so the reading is no longer held to the pace of its one chain.
  // The reading goes on.
  void DropFileHash();
  // Starts up to `threads` more reading threads, from the starter Begin was
  // given; returns how many started (none when not running).
  unsigned AddReaders(unsigned threads);
  // Ends the threads and forgets every chunk (and the whole-file MD5: take
  // it with FinishFileHash first).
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
    bool taken = false;       // every byte copied out by Take
    bool filehashed = false;  // every byte taken by the whole-file MD5
    bool released = false;    // its slot given back
    uint32_t crc = 0;
    MD5Hash md5;
  };

  void Work();
  // The whole-file MD5's thread: each byte once Take has handed it out.
  void HashFile();
  // The length of the chunk that starts at start, by the alignment asked for.
  uint64_t ChunkLength(uint64_t start) const;
  // Gives the slot back once the chunk is taken, hashed (when it is to be)
  // and in the whole-file MD5 (while that is taken here), and forgets chunks
  // taken well before the current offset.
  void Release(Chunk& chunk);
  void GiveBackSlot(Chunk& chunk);
  void ForgetTakenChunks();
  Chunk* ChunkHolding(uint64_t offset);
  // Ends the whole-file MD5's thread, at once when dropping it, else once it
  // has taken every byte handed out; the slots then no longer wait for it.
  void EndFileHash(bool drop);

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
  ThreadStarter readerstart;

  // The whole-file MD5: the context, touched only by its thread while that
  // runs, and the bytes it has taken.
  MD5Single filecontext;
  uint64_t filehashend = 0;
  bool filehashing = false;  // slots wait for the whole-file MD5 too
  bool filehashstopping = false;
  bool filehashdropped = false;  // it ends without the bytes not taken yet
  // Wakes the whole-file MD5's thread alone: only new bytes taken (or the
  // end) concern it.
  std::condition_variable filehashwake;
  std::thread filehasher;
};

#endif
