#include "format/filechecksummer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "files/diskfile.h"
#include "hasher/crc32.h"
#include "hasher/hasher.h"

namespace {

constexpr uint64_t k16k = 16384;
// From this size on the whole-file MD5 gets a thread of its own: below it the
// thread's start costs about as much as it saves, and the streaming hasher
// takes both MD5 chains on one thread with less work in all.
constexpr uint64_t kFileHashThreadMinimum = 256 * 1024;
// The read-ahead holds at most this much (and kReadAheadMostChunks blocks),
// on two threads: two block MD5s at once keep ahead of the one whole-file
// MD5 chain. That chain takes the chunks once the scan has them; a chunk
// waits for it, so the chunks held are also how far the scan may run ahead
// of the chain, and a slide over a damaged block (several times slower than
// its MD5) must not use up that lead. Below the smallest block the handing
// over of chunks costs more than it saves.
constexpr uint64_t kReadAheadBytes = 32 << 20;
constexpr uint64_t kReadAheadMostChunks = 16;
constexpr uint64_t kReadAheadSmallestBlock = 64 << 10;
constexpr uint64_t kReadAheadLargestBlock = kReadAheadBytes / 8;
constexpr unsigned kReadAheadThreads = 2;

void ReadBlockEntry(const uint8_t (&entry)[20], MD5Hash& hash, uint32_t& crc) {
  std::memcpy(hash.hash, entry, 16);
  crc = uint32_t(entry[16]) | uint32_t(entry[17]) << 8 | uint32_t(entry[18]) << 16 | uint32_t(entry[19]) << 24;
}

// The CRC register carried over one zero byte.
inline uint32_t AdvanceZeroByte(uint32_t reg) { return (reg >> 8) ^ crc32_slice_table[0][reg & 0xff]; }

inline uint32_t LoadLittle32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint64_t FileCheckSummer::BufferedWindowFor(uint64_t blocksize, uint64_t filesize) {
  return std::min(blocksize, std::max<uint64_t>(filesize, 1));
}

bool FileCheckSummer::BufferSizeFor(uint64_t blocksize, uint64_t filesize, size_t& bytes) {
  if (blocksize == 0) return false;
  const uint64_t window = BufferedWindowFor(blocksize, filesize);
  if (window > SIZE_MAX / 2) return false;
  bytes = size_t(window) * 2;
  return true;
}

FileCheckSummer::FileCheckSummer(DiskFile* file, uint64_t size, const uint32_t (&table)[256])
    : sourcefile(file), blocksize(size), windowtable(table), filesize(file->FileSize()), repeating(size) {
  for (int b = 0; b < 256; ++b) {
    uint32_t reg = ~windowtable[b];
    for (int k = 0; k < 4; ++k) {
      outtables[k][b] = reg;
      reg = AdvanceZeroByte(reg);
    }
  }
  bufferwindow = BufferedWindowFor(blocksize, filesize);
  zerotail = blocksize - bufferwindow;
  if (BufferSizeFor(blocksize, filesize, buffersize)) {
    buffer.reset(static_cast<uint8_t*>(std::calloc(buffersize, 1)));
  }
  if (!buffer) buffersize = 0;
  outpointer = inpointer = tailpointer = writtenend = buffer.get();
}

FileCheckSummer::~FileCheckSummer() = default;

std::thread FileCheckSummer::StartBlockHashThread(std::function<void()> task) {
  return std::thread(std::move(task));
}

std::thread FileCheckSummer::StartFileHashThread(std::function<void()> task) {
  return std::thread(std::move(task));
}

std::thread FileCheckSummer::StartReadAheadThread(std::function<void()> task) {
  return std::thread(std::move(task));
}

void FileCheckSummer::ZeroRange(uint8_t* from, uint8_t* to) {
  if (to > writtenend) {
    to = writtenend;
    if (from < to) writtenend = from;
  }
  if (from < to) std::memset(from, 0, size_t(to - from));
}

void FileCheckSummer::ZeroPastTail() {
  ZeroRange(tailpointer, buffer.get() + buffersize);
}

bool FileCheckSummer::Start() {
  if (!buffer) return false;
  readoffset = 0;
  currentoffset = 0;
  contextfull.reset();
  context16k.reset();
  hashfullknown = false;
  filehashdropped = false;
  nexthashknown = false;
  repeating.Reset();
  ZeroRange(buffer.get(), buffer.get() + buffersize);
  outpointer = tailpointer = buffer.get();
  inpointer = buffer.get() + bufferwindow;

  // Without a streaming hasher every window is hashed on its own and the
  // whole-file MD5 comes from the plain context: slower, same results. A
  // file shorter than a block gets none: its only whole-block window would
  // make the hasher take the MD5 of all the zeros that pad it, at once.
  hasher.reset();
  readahead.Stop();
  const ThreadStarter filehashstart = [this](std::function<void()> task) {
    return StartFileHashThread(std::move(task));
  };
  const bool hashthread = filehashthreadallowed && filesize >= kFileHashThreadMinimum;
  // Read ahead, the whole-file MD5 is taken from the chunks read; otherwise
  // from the bytes the scan reads.
  bool streamed = false;
  if (hashthread && readaheadallowed && zerotail == 0 && blocksize >= kReadAheadSmallestBlock &&
      blocksize <= kReadAheadLargestBlock && filesize / 4 >= blocksize) {
    const unsigned slots = unsigned(std::min<uint64_t>(kReadAheadMostChunks, kReadAheadBytes / blocksize));
    BlockReadAhead::Settings settings;
    settings.filehashstart = filehashstart;
    streamed = readahead.Begin(
        sourcefile, filesize, blocksize, slots, kReadAheadThreads,
        [this](std::function<void()> task) { return StartReadAheadThread(std::move(task)); }, settings);
  }
  if (hashthread && !streamed) streamed = filehash.Begin(filehashstart);
  if (!streamed && HasherInput_Create && zerotail == 0) {
    try {
      hasher.reset(HasherInput_Create());
    } catch (const std::bad_alloc&) {
    }
  }

  if (!Fill(false)) return false;

  if (hasher) {
    const uint64_t present = std::min(filesize - currentoffset, blocksize);
    hasher->update(buffer.get(), present);
    uint8_t entry[20];
    hasher->getBlock(entry, blocksize - present);
    ReadBlockEntry(entry, blockhash, checksum);
    blockhashvalid = true;
  } else if (zerotail == 0) {
    if (!TakeReadAheadHashes()) checksum = MD5CRC_Calc(buffer.get(), blocksize, 0, blockhash.hash);
    blockhashvalid = true;
  } else {
    // The MD5 of the padding waits until a block's CRC-32 matches.
    checksum = WindowChecksum();
    blockhashvalid = false;
  }
  MeasureUniformRun();
  return true;
}

uint32_t FileCheckSummer::WindowChecksum() const {
  uint32_t crc = CRC32_Calc(outpointer, bufferwindow);
  if (zerotail != 0) crc = ~CRCUpdateBlock(~crc, zerotail);
  return crc;
}

MD5Hash FileCheckSummer::WindowHash() const {
  MD5Single context;
  context.update(outpointer, bufferwindow);
  if (zerotail != 0) context.updateZero(zerotail);
  MD5Hash result;
  context.end(result);
  return result;
}

void FileCheckSummer::MeasureUniformRun() {
  // Past the buffered part the window holds only zeros.
  const uint8_t* const end = outpointer + bufferwindow;
  lastbyte = zerotail != 0 ? 0 : end[-1];
  const uint8_t* at = end;
  while (at > outpointer && at[-1] == lastbyte) --at;
  uniformrun = std::min(blocksize, uint64_t(end - at) + zerotail);
}

bool FileCheckSummer::Fill(bool filltoend) {
  uint8_t* const start = buffer.get();
  if (readoffset >= filesize) {
    // Nothing left to read: whatever lies beyond the data is stale and must
    // read as zeros.
    ZeroPastTail();
    return true;
  }
  if (tailpointer >= start + bufferwindow && !filltoend) return true;

  uint8_t* const target = (tailpointer == start) ? start + bufferwindow : start + 2 * bufferwindow;
  const size_t want = size_t(std::min<uint64_t>(uint64_t(target - tailpointer), filesize - readoffset));
  size_t prehashed = 0;
  if (!ReadNext(tailpointer, want, prehashed)) return false;
  writtenend = std::max(writtenend, tailpointer + want);

  const uint8_t* data = tailpointer;
  size_t remaining = want;
  uint64_t offset = readoffset;
  if (filehashdropped || filehash.Running() || readahead.HashingFile()) {
    if (offset < k16k) context16k.update(data, size_t(std::min<uint64_t>(remaining, k16k - offset)));
    if (filehash.Running()) filehash.Add(data, remaining);
  } else if (offset < k16k) {
    const size_t head = size_t(std::min<uint64_t>(remaining, k16k - offset));
    context16k.update(data, head);
    if (offset + remaining >= k16k && !hasher) {
      if (prehashed == 0) {
        // The 16 KiB context now holds exactly the file's first 16384
        // bytes: the whole-file hash goes on from there.
        contextfull = context16k;
        contextfull.update(data + head, remaining - head);
      } else {
        contextfull.update(data + prehashed, remaining - prehashed);
      }
    }
  } else if (!hasher) {
    contextfull.update(data + prehashed, remaining - prehashed);
  }

  readoffset += want;
  tailpointer += want;
  if (readoffset >= filesize) ZeroPastTail();
  return true;
}

bool FileCheckSummer::ReadNext(uint8_t* to, size_t length, size_t& prehashed) {
  prehashed = 0;
  size_t copied = 0;
  if (readahead.Running()) {
    if (readahead.Take(readoffset, to, length, copied)) return true;
    // The bytes it copied stay, in the whole-file MD5 when that was taken
    // there; from here that MD5 takes the bytes read here.
    if (readahead.HashingFile()) prehashed = copied;
    readahead.FinishFileHash(contextfull);
    readahead.Stop();
  }
  return sourcefile->Read(readoffset + copied, to + copied, length - copied);
}

bool FileCheckSummer::TakeReadAheadHashes() {
  if (!readahead.Running() || !readahead.HashesAt(currentoffset, checksum, blockhash)) return false;
  blockhashvalid = true;
  return true;
}

void FileCheckSummer::StopHasher() {
  if (!hasher) return;
  hasher->extractFileMD5(contextfull);
  hasher.reset();
  // Bytes read beyond the last window the hasher took. (Below offset 16384
  // the whole-file context is rebuilt from the 16 KiB one once the reads pass
  // that offset, so feeding them here is harmless.)
  if (tailpointer > inpointer) contextfull.update(inpointer, size_t(tailpointer - inpointer));
}

void FileCheckSummer::ComputeCurrentChecksum(bool withmd5) {
  uint8_t* const start = buffer.get();
  if (hasher) {
    const uint64_t present = std::min(filesize - currentoffset, blocksize);
    hasher->update(start, present);
    uint8_t entry[20];
    hasher->getBlock(entry, blocksize - present);
    ReadBlockEntry(entry, blockhash, checksum);
    blockhashvalid = true;
  } else if (withmd5 && zerotail == 0) {
    if (!TakeReadAheadHashes()) checksum = MD5CRC_Calc(start, blocksize, 0, blockhash.hash);
    blockhashvalid = true;
  } else {
    checksum = WindowChecksum();
  }
}

void FileCheckSummer::Finish() {
  currentoffset = filesize;
  outpointer = tailpointer = buffer.get();
  inpointer = buffer.get() + bufferwindow;
  ZeroRange(buffer.get(), buffer.get() + bufferwindow);
  checksum = 0;
  uniformrun = blocksize;
  lastbyte = 0;
}

bool FileCheckSummer::Jump(uint64_t distance) {
  if (!buffer || currentoffset >= filesize || distance == 0) return false;
  if (distance == 1) return AdvanceOneByte();

  const uint64_t d = std::min(distance, blocksize);
  if (distance < blocksize && currentoffset + d < filesize && hasher) StopHasher();

  blockhashvalid = false;
  currentoffset += d;
  if (currentoffset >= filesize) {
    Finish();
    return true;
  }

  uint8_t* const start = buffer.get();
  outpointer += d;
  const size_t moved = tailpointer > outpointer ? size_t(tailpointer - outpointer) : 0;
  if (moved > 0) std::memmove(start, outpointer, moved);
  outpointer = start;
  tailpointer = start + moved;
  inpointer = start + bufferwindow;

  if (moved < bufferwindow || d != blocksize) {
    if (!Fill(false)) return false;
    // After a skip-style jump only the CRC-32 is needed; at the end of the
    // file there is no next block to read beside the hashing.
    if (d != blocksize || readoffset >= filesize) {
      ComputeCurrentChecksum(d == blocksize);
      MeasureUniformRun();
      return true;
    }
  }
  return HashBesideNextRead();
}

bool FileCheckSummer::HashBesideNextRead() {
  if (!hasher) return HashWindowAndNext();
  // The window is whole in the buffer (the read that completed it did not
  // reach the end of the file, or a whole block was buffered already), so
  // Fill touches only the buffer beyond it. It must read to the buffer's end:
  // a fill that stops at the window would leave the next jump to read and
  // hash one after the other.
  std::thread helper;
  bool threaded = false;
  try {
    helper = StartBlockHashThread([this] { ComputeCurrentChecksum(true); });
    threaded = helper.joinable();
  } catch (const std::system_error&) {
    threaded = false;
  }
  if (!threaded) ComputeCurrentChecksum(true);
  const bool filled = Fill(true);
  if (threaded) helper.join();
  MeasureUniformRun();
  return filled;
}

bool FileCheckSummer::HashWindowAndNext() {
  if (nexthashknown && nexthashoffset == currentoffset) {
    checksum = nextchecksum;
    blockhash = nexthash;
    blockhashvalid = true;
    nexthashknown = false;
    const bool filled = Fill(true);
    MeasureUniformRun();
    return filled;
  }
  if (readahead.Running()) {
    if (TakeReadAheadHashes()) {
      const bool filled = Fill(true);
      MeasureUniformRun();
      return filled;
    }
    // The blocks lie elsewhere than the chunks begin: the chunks not yet
    // begun start with this window's.
    readahead.AlignTo(currentoffset);
  }
  // Hashing one window while the next block is read leaves the block MD5s
  // one after the other, slower than the whole-file MD5 beside them; two at
  // once, after the read, keep up with it.
  if (!Fill(true)) return false;
  uint8_t* const next = buffer.get() + bufferwindow;
  std::thread helper;
  bool threaded = false;
  if (tailpointer == next + bufferwindow) {
    try {
      helper = StartBlockHashThread([this, next] { nextchecksum = MD5CRC_Calc(next, blocksize, 0, nexthash.hash); });
      threaded = helper.joinable();
    } catch (const std::system_error&) {
      threaded = false;
    }
  }
  ComputeCurrentChecksum(true);
  if (threaded) {
    helper.join();
    nexthashoffset = currentoffset + blocksize;
    nexthashknown = true;
  }
  MeasureUniformRun();
  return true;
}

bool FileCheckSummer::AdvanceOneByte() {
  if (!buffer || currentoffset >= filesize) return false;
  StopHasher();

  blockhashvalid = false;
  currentoffset += 1;
  if (currentoffset >= filesize) {
    Finish();
    return true;
  }

  if (inpointer == tailpointer && !Fill(true)) return false;

  const uint8_t inbyte = *inpointer++;
  const uint8_t outbyte = *outpointer++;
  checksum = CRCSlideByte(checksum, inbyte, outbyte, windowtable);
  uniformrun = inbyte == lastbyte ? std::min(uniformrun + 1, blocksize) : 1;
  lastbyte = inbyte;

  uint8_t* const start = buffer.get();
  if (outpointer == start + bufferwindow) {
    // Only the written part of the second half needs copying; the rest of
    // it is zero, and so must the first half become there.
    uint8_t* const half = start + bufferwindow;
    const size_t copied = writtenend > half ? size_t(writtenend - half) : 0;
    std::memcpy(start, half, copied);
    ZeroRange(start + copied, half);
    outpointer = start;
    inpointer = start + bufferwindow;
    tailpointer -= bufferwindow;
    // Past the end of the file the second half now holds bytes that were
    // copied down already; they must not come back into the window.
    if (readoffset >= filesize) ZeroPastTail();
  }
  return true;
}

bool FileCheckSummer::SlidePastNonCandidates(const Crc32Filter& filter, uint64_t limit, uint64_t& moved) {
  moved = 0;
  if (!buffer) return false;
  while (moved < limit && currentoffset < filesize && !filter.MayHold(checksum)) {
    // Positions that need no read, no move of the buffer's halves and are
    // not the file's end run in the loop below; each boundary takes one
    // AdvanceOneByte. A window padded with zeros (a file shorter than a
    // block) always goes the plain way.
    uint8_t* const half = buffer.get() + bufferwindow;
    uint64_t run = 0;
    // Near the end of the file the window's incoming bytes lie past the
    // data read (zeros), so inpointer may stand beyond tailpointer.
    if (zerotail == 0 && !hasher && outpointer < half && inpointer < tailpointer) {
      run = std::min<uint64_t>({limit - moved, uint64_t(tailpointer - inpointer), uint64_t(half - outpointer) - 1,
                                filesize - currentoffset - 1});
    }
    if (run == 0) {
      if (!AdvanceOneByte()) return false;
      ++moved;
      continue;
    }

    const uint64_t steps = SlideBufferedRun(filter, run);
    inpointer += steps;
    outpointer += steps;
    currentoffset += steps;
    moved += steps;
  }
  return true;
}

uint64_t FileCheckSummer::SlideBufferedRun(const Crc32Filter& filter, uint64_t run) {
  // One rolling step waits for the one before it. Four at once: the register
  // four positions on comes from the four incoming bytes at once (as the
  // four-table CRC-32 does) and the four leaving bytes' shares, which do not
  // wait for the register; the three positions between branch off it on
  // their own. The positions are tested in file order, so the first the
  // filter may hold is where the slide stops, as with single steps.
  const uint8_t* const in = inpointer;
  const uint8_t* const out = outpointer;
  const auto& slice = crc32_slice_table;
  uint32_t reg = ~checksum;
  uint64_t steps = 0;
  bool found = false;
  while (!found && steps + 4 <= run) {
    const uint8_t* const i = in + steps;
    const uint8_t* const o = out + steps;
    const uint32_t x = reg ^ LoadLittle32(i);
    const uint32_t reg4 = slice[3][x & 0xff] ^ slice[2][(x >> 8) & 0xff] ^ slice[1][(x >> 16) & 0xff] ^
                          slice[0][x >> 24] ^ outtables[3][o[0]] ^ outtables[2][o[1]] ^ outtables[1][o[2]] ^
                          outtables[0][o[3]];
    const uint32_t reg1 = (reg >> 8) ^ slice[0][(reg ^ i[0]) & 0xff] ^ outtables[0][o[0]];
    const uint32_t reg2 = (reg1 >> 8) ^ slice[0][(reg1 ^ i[1]) & 0xff] ^ outtables[0][o[1]];
    const uint32_t reg3 = (reg2 >> 8) ^ slice[0][(reg2 ^ i[2]) & 0xff] ^ outtables[0][o[2]];
    // Mostly none of the four may be a block's: they are asked at once, and
    // which one may only when one may.
    if (!(filter.MayHold(~reg1) | filter.MayHold(~reg2) | filter.MayHold(~reg3) | filter.MayHold(~reg4))) {
      reg = reg4;
      steps += 4;
      continue;
    }
    const unsigned hits = unsigned(filter.MayHold(~reg1)) | unsigned(filter.MayHold(~reg2)) << 1 |
                          unsigned(filter.MayHold(~reg3)) << 2 | unsigned(filter.MayHold(~reg4)) << 3;
    const uint32_t regs[4] = {reg1, reg2, reg3, reg4};
    const unsigned first = unsigned(__builtin_ctz(hits));
    reg = regs[first];
    steps += first + 1;
    found = true;
  }
  while (!found && steps < run) {
    reg = (reg >> 8) ^ slice[0][(reg ^ in[steps]) & 0xff] ^ outtables[0][out[steps]];
    ++steps;
    found = filter.MayHold(~reg);
  }
  if (steps == 0) return 0;

  // The window's end moved by steps bytes: its run of one byte value is
  // counted anew over those bytes, and goes on from the old one when they
  // all equal the old last byte.
  const uint8_t newlast = in[steps - 1];
  uint64_t same = 1;
  while (same < steps && in[steps - 1 - same] == newlast) ++same;
  const uint64_t runlength = (same == steps && newlast == lastbyte) ? uniformrun + steps : same;
  uniformrun = std::min(runlength, blocksize);
  lastbyte = newlast;
  blockhashvalid = false;
  checksum = ~reg;
  return steps;
}

MD5Hash FileCheckSummer::Hash() {
  if (blockhashvalid) return blockhash;
  if (nexthashknown && nexthashoffset == currentoffset) return nexthash;
  const bool uniform = uniformrun >= blocksize;
  if (uniform && uniformhashknown && uniformbyte == lastbyte) return uniformhash;
  // A window found by sliding after damage mostly starts a block again.
  uint32_t crc;
  MD5Hash ahead;
  if (readahead.Running() && zerotail == 0 && readahead.HashesAt(currentoffset, crc, ahead) &&
      crc == checksum)
    return ahead;
  // A window wholly in the buffer (the zeros past the end of the file
  // included) may repeat one hashed before.
  MD5Hash result;
  const bool buffered = zerotail == 0;
  if (buffered && repeating.Known(currentoffset, outpointer, checksum, result)) return result;
  result = WindowHash();
  ++hashedwindows;
  if (uniform) {
    uniformhashknown = true;
    uniformbyte = lastbyte;
    uniformhash = result;
  }
  if (buffered) repeating.Hashed(currentoffset, outpointer, checksum, result);
  return result;
}

uint32_t FileCheckSummer::ShortChecksum(uint64_t n) {
  // The window's bytes beyond the buffered part are zeros anyway.
  n = std::min(n, bufferwindow);
  uint32_t crc = CRC32_Calc(outpointer, n);
  if (n < blocksize) crc = ~CRCUpdateBlock(~crc, blocksize - n);
  return crc;
}

MD5Hash FileCheckSummer::ShortHash(uint64_t n) {
  n = std::min(n, bufferwindow);
  MD5Single context;
  context.update(outpointer, n);
  if (n < blocksize) context.updateZero(blocksize - n);
  MD5Hash result;
  context.end(result);
  return result;
}

void FileCheckSummer::DropFileHash() {
  if (filehashdropped) return;
  filehashdropped = true;
  if (readahead.HashingFile()) {
    readahead.DropFileHash();
    readahead.AddReaders(morereaders);
  }
  filehash.Drop();
}

bool FileCheckSummer::GetFileHashes(MD5Hash& full, MD5Hash& first16k) {
  MD5Single head = context16k;
  head.end(first16k);
  if (filesize < k16k) {
    full = first16k;
    return true;
  }
  if (filehashdropped) return false;
  if (!hashfullknown) {
    if (hasher) {
      hasher->end(hashfull.hash);
      hasher.reset();
    } else {
      if (filehash.Running()) filehash.Finish(contextfull);
      readahead.FinishFileHash(contextfull);
      MD5Single whole = contextfull;
      whole.end(hashfull);
    }
    hashfullknown = true;
  }
  full = hashfull;
  return true;
}
