// FileCheckSummer slides a block-sized window over a file, one byte at a time
// with a rolling CRC-32 while nothing matches and a whole block after a match,
// so that the blocks of a recovery set are found wherever they lie. It also
// reads the file strictly in order once and yields its whole-file MD5 and the
// MD5 of its first 16384 bytes. The whole-file MD5 of a file of some size is
// taken on a thread of its own, beside the scan: from the read-ahead's chunks
// when the file is read ahead (BlockReadAhead), else from the bytes the scan
// reads (FileHashStream); a smaller file, or one for which no thread starts,
// has it from the streaming hasher while the window moves by whole blocks
// from the start, and from a plain context after that.
#ifndef PAR2_FORMAT_FILECHECKSUMMER_H
#define PAR2_FORMAT_FILECHECKSUMMER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "format/blockreadahead.h"
#include "format/crc32filter.h"
#include "format/filehashstream.h"
#include "format/repeatingwindows.h"
#include "hasher/hasher_input.h"
#include "hasher/md5.h"
#include "hasher/md5_hash.h"

class DiskFile;

class FileCheckSummer {
 public:
  // The window table must be the one built for blocksize (GenerateWindowTable)
  // and outlive the scanner. The buffer holds two windows of at most the
  // file's size: a window of a file shorter than a block is the whole file
  // and zeros, and the zeros past the buffered part are counted, never
  // stored. When the buffer cannot be had the scanner is not usable:
  // BufferAllocated() is false and Start() fails.
  FileCheckSummer(DiskFile* sourcefile, uint64_t blocksize, const uint32_t (&windowtable)[256]);
  virtual ~FileCheckSummer();
  FileCheckSummer(const FileCheckSummer&) = delete;
  FileCheckSummer& operator=(const FileCheckSummer&) = delete;

  // Bytes of a window that the buffer holds: the block size, or the file
  // size when that is smaller (at least 1).
  static uint64_t BufferedWindowFor(uint64_t blocksize, uint64_t filesize);
  // Bytes of the buffer (two buffered windows); false for block size 0 or
  // when that many bytes cannot even be counted in a size_t.
  static bool BufferSizeFor(uint64_t blocksize, uint64_t filesize, size_t& bytes);
  bool BufferAllocated() const { return buffer != nullptr; }
  // Whether a file of some size may have its whole-file MD5 taken on a
  // thread of its own (the default), from the next Start on. Its owner says
  // no when its other scans already keep every processor busy: one thread
  // for both MD5 chains then does less work in all.
  void AllowFileHashThread(bool allow) { filehashthreadallowed = allow; }
  // Whether such a file, when its whole-file MD5 may have its thread, is
  // read on threads of its own that also hash every block-aligned window
  // ahead of the scan (BlockReadAhead), and take the whole-file MD5 from what
  // they read, from the next Start on; off by default. Its owner says yes
  // when processors are free for them.
  void AllowReadAhead(bool allow) { readaheadallowed = allow; }
  // Reading threads the read-ahead may add once the whole-file MD5 is
  // dropped (none by default): the processors that chain kept busy, and any
  // others its owner can spare, then hash the blocks ahead of the scan.
  void AllowMoreReaders(unsigned threads) { morereaders = threads; }
  // Drops the whole-file MD5, for an owner that knows the file cannot be
  // the whole of any file it looks for: the scan is no longer held to the
  // pace of that one chain, and GetFileHashes then gives no whole-file MD5.
  void DropFileHash();

  // Window at offset 0: reads, then computes the first window's CRC-32, and
  // its MD5 unless the window ends in zeros past the buffered part (the MD5
  // of those waits until Hash() asks for it).
  bool Start();
  // Moves the window on by distance (at most one block). False at the end of
  // the file, for distance 0, or when a read fails.
  bool Jump(uint64_t distance);
  // Moves the window by one byte with the rolling CRC-32.
  bool AdvanceOneByte();
  // Moves the window on one byte at a time, at most limit bytes, while the
  // filter says no block has its CRC-32 and the end of the file is not
  // reached; moved says how far. The same windows as that many
  // AdvanceOneByte calls, without a lookup at each. False when a read fails.
  bool SlidePastNonCandidates(const Crc32Filter& filter, uint64_t limit, uint64_t& moved);
  // Hands the streaming hasher's whole-file MD5 over to the plain context
  // (nothing to do when there is none).
  void StopHasher();

  // The MD5 of the window (computed when not known already). A window of
  // one repeated byte value is hashed once per value: a run of zeros as long
  // as the file costs one MD5, not one per position; a run of a pattern of
  // up to half a block (RepeatingWindows) costs a few.
  MD5Hash Hash();
  // Window MD5s Hash() has computed (not taken from the streaming hasher
  // or the repeated-byte memo).
  uint64_t HashedWindows() const { return hashedwindows; }
  // CRC-32 and MD5 of the window's first n bytes followed by blocksize - n zeros.
  uint32_t ShortChecksum(uint64_t n);
  MD5Hash ShortHash(uint64_t n);

  // Once the window has reached the end of the file. False when the
  // whole-file MD5 was dropped (hashfull is then not set; hash16k is).
  bool GetFileHashes(MD5Hash& hashfull, MD5Hash& hash16k);

  uint64_t Offset() const { return currentoffset; }
  uint64_t FileSize() const { return filesize; }
  uint64_t BlockSize() const { return blocksize; }
  uint32_t Checksum() const { return checksum; }
  DiskFile* GetDiskFile() const { return sourcefile; }

 protected:
  // Starts the thread that hashes the next window during a whole-block jump.
  // Throws std::system_error when no thread can be started; the block is then
  // hashed on the calling thread.
  virtual std::thread StartBlockHashThread(std::function<void()> task);
  // Starts the thread that takes the whole-file MD5 (same contract).
  virtual std::thread StartFileHashThread(std::function<void()> task);
  // Starts one of the read-ahead threads (same contract).
  virtual std::thread StartReadAheadThread(std::function<void()> task);

 private:
  bool Fill(bool filltoend);
  // Reads the file's next bytes into the buffer: from the read-ahead while
  // it runs, else (and after it failed) from the file. prehashed counts the
  // leading bytes that are in the whole-file MD5 already: those the
  // read-ahead copied, and hashed, before it failed.
  bool ReadNext(uint8_t* to, size_t length, size_t& prehashed);
  // The window's hashes from the read-ahead when it took them; false when
  // the window does not start one of its whole chunks.
  bool TakeReadAheadHashes();
  void ComputeCurrentChecksum(bool withmd5);
  // Sets [from, to) to zero; bytes at or above the written mark are zero already.
  void ZeroRange(uint8_t* from, uint8_t* to);
  // Every buffered byte past the end of the file reads as zero.
  void ZeroPastTail();
  void Finish();
  // For a window wholly in the buffer after a whole-block jump: its hashes,
  // computed beside the read of the next block or beside that block's own.
  bool HashBesideNextRead();
  // Without a streaming hasher: reads the next block, then hashes the window
  // here and, when that block is wholly in the file, the block on a helper
  // thread, for the jump onto it.
  bool HashWindowAndNext();
  // CRC-32 and MD5 of the window: the buffered part and the zeros after it.
  uint32_t WindowChecksum() const;
  MD5Hash WindowHash() const;
  // Counts the bytes equal to the window's last one at the window's end.
  void MeasureUniformRun();
  // Slides over at most run positions wholly in the buffer while the filter
  // says no; returns how many it moved.
  uint64_t SlideBufferedRun(const Crc32Filter& filter, uint64_t run);

  DiskFile* sourcefile;
  uint64_t blocksize;
  const uint32_t (&windowtable)[256];
  // The sliding step on the CRC register (the complement of the CRC-32):
  // outtables[k][b] is what byte b leaving the window adds to the register
  // k bytes after it left, so that four positions move in one step.
  uint32_t outtables[4][256];
  uint64_t filesize;
  // The window's bytes held in the buffer, and the zeros that follow them
  // in the window (not 0 only for a file shorter than a block).
  uint64_t bufferwindow = 0;
  uint64_t zerotail = 0;

  uint64_t currentoffset = 0;
  struct FreeBuffer {
    void operator()(uint8_t* memory) const { std::free(memory); }
  };
  // Zero-filled when allocated, so that pages never written are never
  // touched: a huge block size over a small file costs no more memory than
  // the file. Every byte from writtenend on is still zero.
  std::unique_ptr<uint8_t, FreeBuffer> buffer;
  size_t buffersize = 0;
  uint8_t* writtenend = nullptr;
  uint8_t* outpointer = nullptr;
  uint8_t* inpointer = nullptr;
  uint8_t* tailpointer = nullptr;
  uint64_t readoffset = 0;

  uint32_t checksum = 0;
  MD5Hash blockhash;
  bool blockhashvalid = false;
  uint64_t hashedwindows = 0;
  // The CRC-32 and MD5 of the block-sized window at nexthashoffset, hashed
  // beside the window before it; any move that lands there may use them,
  // since the file's bytes are read once and never change in the buffer.
  bool nexthashknown = false;
  uint64_t nexthashoffset = 0;
  uint32_t nextchecksum = 0;
  MD5Hash nexthash;

  // The window ends in uniformrun copies of lastbyte (at most blocksize):
  // at blocksize the whole window is that byte, and its MD5 is the memo's
  // when the memo is for the same byte.
  uint64_t uniformrun = 0;
  uint8_t lastbyte = 0;
  bool uniformhashknown = false;
  uint8_t uniformbyte = 0;
  MD5Hash uniformhash;
  // Windows made of a pattern of a few bytes over and over, likewise.
  RepeatingWindows repeating;

  MD5Single contextfull;
  MD5Single context16k;
  // Takes every byte read when it runs; then there is no streaming hasher.
  FileHashStream filehash;
  bool filehashthreadallowed = true;
  BlockReadAhead readahead;
  bool readaheadallowed = false;
  unsigned morereaders = 0;
  bool filehashdropped = false;
  HasherInputPtr hasher;
  // The whole-file MD5 once the streaming hasher has been ended.
  bool hashfullknown = false;
  MD5Hash hashfull;
};

#endif
