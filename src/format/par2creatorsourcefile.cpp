/*
 * Opens one source file and fills its description and verification packets with hashes. Open
 * counts the blocks, creates both packets and then takes one of three ways: the 16 KiB hash alone,
 * one pass on the calling thread, or blocks read and hashed by helpers. After the first way the
 * block data arrives later, either through UpdateHashes or through UpdateFileHash and HashBlock,
 * and FinishHashes must close the sequence. The hasher carries block and whole-file state
 * together, while the split way keeps the whole-file MD5 in filehash so that blocks can be hashed
 * independently.
 */
#include "format/par2creatorsourcefile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <sstream>
#include <vector>

#include "common/block_count.h"
#include "common/progress.h"
#include "common/task_queue.h"
#include "common/thread_start.h"
#include "files/diskfile.h"
#include "format/blockreadahead.h"
#include "format/filehashes.h"
#include "hasher/hasher.h"
#include "hasher/md5.h"

namespace {

// Bounds one read of HashWholeFile, and is also the largest block size for which Open uses the
// helpers.
constexpr uint64_t kLargestPiece = 1048576;
// An entry from the hasher is 16 bytes of MD5 followed by 4 bytes of CRC-32, lowest byte first.
constexpr uint64_t kBlockEntrySize = 20;
// Block buffers and block checksum threads of the hashing on helper threads:
// enough for the reads to run ahead of the one whole-file MD5 chain, and for
// the block checksums to keep pace with it.
constexpr uint32_t kHelperBuffers = 8;
constexpr uint32_t kBlockHashHelpers = 2;

}  // namespace

// HasherInput_Create is a function pointer that can be null; hasher then stays null and Open
// refuses the file.
Par2CreatorSourceFile::Par2CreatorSourceFile()
    : hasher(HasherInput_Create != nullptr ? HasherInput_Create() : nullptr) {}

// Defined here because unique_ptr needs the complete DiskFile type to delete it, and the header
// only declares that class.
Par2CreatorSourceFile::~Par2CreatorSourceFile() = default;

bool Par2CreatorSourceFile::Open(NoiseLevel noiselevel, std::ostream& sout, std::ostream& serr,
                                 const std::string& filename, uint64_t blocksize, bool deferhashcomputation,
                                 const std::string& basepath, uint64_t totalsize, std::atomic<uint64_t>& totalprogress,
                                 std::mutex& output_lock) {
  diskfilename = filename;
  filesize = DiskFile::GetFileSize(filename);

  if (hasher == nullptr || blocksize == 0) {
    std::lock_guard<std::mutex> lock(output_lock);
    serr << "Internal error: no data hasher or no block size for " << filename << "." << std::endl;
    return false;
  }
  const uint64_t blocks = BlocksOf(filesize, blocksize);
  // The limit is tested on the 64-bit count, before the cast below, so a huge file with a tiny
  // block size cannot wrap to a small count.
  if (blocks > VerificationPacket::kMaxBlocks) {
    std::lock_guard<std::mutex> lock(output_lock);
    serr << "The file " << filename << " has too many blocks (" << blocks << ") for the block size " << blocksize << "."
         << std::endl;
    return false;
  }
  blockcount = static_cast<uint32_t>(blocks);

  // The name warnings are gathered first and written in one piece under the
  // output lock, so that lines of several file threads never interleave.
  const std::string relativename = filename.size() >= basepath.size() ? filename.substr(basepath.size()) : filename;
  std::ostringstream warnings;
  parfilename = DescriptionPacket::TranslateFilenameFromLocalToPar2(sout, warnings, noiselevel, relativename);
  if (!warnings.str().empty()) {
    std::lock_guard<std::mutex> lock(output_lock);
    serr << warnings.str() << std::flush;
  }

  descriptionpacket = std::make_unique<DescriptionPacket>();
  descriptionpacket->Create(parfilename, filesize);
  verificationpacket = std::make_unique<VerificationPacket>();
  verificationpacket->Create(blockcount);

  diskfile = std::make_unique<DiskFile>(sout, serr);
  if (!diskfile->Open(filename, filesize)) {
    // Saved at once, because taking the lock or writing to the stream may change errno.
    const int error = errno;
    std::lock_guard<std::mutex> lock(output_lock);
    serr << "Could not open " << filename << ": " << std::strerror(error) << std::endl;
    return false;
  }

  // Helpers are used only for several blocks that each fit one read. With them enabled, three
  // blocks of 524288 bytes go to the helpers, while a block size of 2097152, a single block or an
  // empty file stays on this thread.
  bool hashed = false;
  if (deferhashcomputation) {
    hashed = Hash16kOnly();
  } else if (hashonhelpers && blocksize <= kLargestPiece && blockcount > 1) {
    hashed = HashWholeFileOnHelpers(noiselevel, sout, blocksize, totalsize, totalprogress, output_lock);
  } else {
    hashed = HashWholeFile(noiselevel, sout, blocksize, totalsize, totalprogress, output_lock);
  }
  if (!hashed) {
    diskfile->Close();
    return false;
  }

  // The file id depends on the 16 KiB hash, which each of the three ways has set by now, so it
  // cannot be computed earlier. The verification packet gets the same id, which ties it to its
  // description.
  descriptionpacket->ComputeFileId();
  verificationpacket->FileId(descriptionpacket->FileId());
  return true;
}

bool Par2CreatorSourceFile::Hash16kOnly() {
  // A shorter file is hashed whole, and an empty one gets the MD5 of no bytes without a read.
  const uint64_t length = std::min<uint64_t>(filesize, DescriptionPacket::kHash16kLength);
  std::vector<uint8_t> buffer(length);
  if (length > 0 && !diskfile->Read(0, buffer.data(), length)) return false;
  MD5Single context;
  if (length > 0) context.update(buffer.data(), length);
  MD5Hash hash16k;
  context.end(hash16k);
  descriptionpacket->Hash16k(hash16k);
  return true;
}

// Takes the checksums of the block the hasher is working on, as if zeropad zero bytes followed its
// data. It must be called once per block, after the block's last byte and before the next block's
// first.
bool Par2CreatorSourceFile::StoreBlockEntry(uint32_t blocknumber, uint64_t zeropad) {
  uint8_t entry[kBlockEntrySize];
  hasher->getBlock(entry, zeropad);
  MD5Hash hash;
  std::memcpy(hash.hash, entry, sizeof hash.hash);
  const uint32_t crc =
      uint32_t(entry[16]) | uint32_t(entry[17]) << 8 | uint32_t(entry[18]) << 16 | uint32_t(entry[19]) << 24;
  return verificationpacket->SetBlockHashAndCRC(blocknumber, hash, crc);
}

bool Par2CreatorSourceFile::HashWholeFile(NoiseLevel noiselevel, std::ostream& sout, uint64_t blocksize,
                                          uint64_t totalsize, std::atomic<uint64_t>& totalprogress,
                                          std::mutex& output_lock) {
  // A piece size of 0 would keep the read loop from advancing, but as Open rejects a block size of
  // 0 it arises only for an empty file, where the loop does not start.
  const uint64_t piecesize = std::min({filesize, blocksize, kLargestPiece});
  std::vector<uint8_t> buffer(piecesize);

  MD5Single context16k;
  uint32_t blocknumber = 0;
  uint64_t missing = blocksize;  // bytes still missing from the current block
  for (uint64_t offset = 0; offset < filesize; offset += piecesize) {
    const uint64_t length = std::min(piecesize, filesize - offset);
    if (!diskfile->Read(offset, buffer.data(), length)) return false;

    TakeHead16k(context16k, offset, buffer.data(), length);

    // Parts never cross a block boundary: the hasher ends each block itself.
    const uint8_t* part = buffer.data();
    uint64_t left = length;
    // With 2000000 bytes in blocks of 1500000, the first read of 1048576 leaves 451424 missing.
    // The second read of 951424 is split: 451424 bytes end block 0 and 500000 begin block 1. That
    // block is stored after the loop with 1000000 zero bytes.
    while (left > 0) {
      const uint64_t size = std::min(left, missing);
      if (size == 0) break;  // past the last block; the counts rule this out
      hasher->update(part, size);
      part += size;
      left -= size;
      missing -= size;
      if (missing == 0) {
        if (!StoreBlockEntry(blocknumber, 0)) return false;
        ++blocknumber;
        missing = blocknumber < blockcount ? blocksize : 0;
      }
    }

    ShowOpenProgress(noiselevel, sout, length, totalsize, totalprogress, output_lock);
  }

  // The short last block is completed with virtual zero bytes.
  if (blocknumber < blockcount && !StoreBlockEntry(blocknumber, missing)) return false;

  MD5Hash hashfull;
  hasher->end(hashfull.hash);
  descriptionpacket->HashFull(hashfull);
  // TakeHead16k never reaches its limit for such a file, so the 16 KiB hash is set here; it covers
  // the same bytes as the full hash.
  if (filesize < DescriptionPacket::kHash16kLength) descriptionpacket->Hash16k(hashfull);
  return true;
}

// An empty future is skipped, so a default-constructed BlockHashTasks gives true at once. As get
// empties a future, a second call has no results left to report.
bool Par2CreatorSourceFile::BlockHashTasks::Finish() {
  bool good = true;
  if (filehashed.valid() && !filehashed.get()) good = false;
  if (blockhashed.valid() && !blockhashed.get()) good = false;
  return good;
}

Par2CreatorSourceFile::BlockHashTasks Par2CreatorSourceFile::SubmitHashes(TaskQueue& filehashing,
                                                                          TaskQueue& blockhashing, uint32_t blocknumber,
                                                                          const uint8_t* data, uint64_t length) {
  BlockHashTasks tasks;
  // The tasks capture this and the bare pointer, not a copy of the bytes, so the record must
  // outlive them as well as the buffer. They need no lock between them: one changes filehash and
  // splithashing, the other only the verification packet.
  tasks.filehashed =
      filehashing.Submit([this, blocknumber, data, length] { return UpdateFileHash(blocknumber, data, length); });
  tasks.blockhashed =
      blockhashing.Submit([this, blocknumber, data, length] { return HashBlock(blocknumber, data, length); });
  return tasks;
}

// Pieces must come in file order without gaps. With pieces of 10000 bytes, the second adds 16384 -
// 10000 = 6384 bytes and ends the hash; later pieces start past the limit and return at once, so
// the context is ended only once.
void Par2CreatorSourceFile::TakeHead16k(MD5Single& context16k, uint64_t offset, const uint8_t* data, uint64_t length) {
  const uint64_t limit = DescriptionPacket::kHash16kLength;
  if (offset >= limit) return;
  context16k.update(data, std::min(limit - offset, length));
  if (offset + length >= limit) {
    MD5Hash hash16k;
    context16k.end(hash16k);
    descriptionpacket->Hash16k(hash16k);
  }
}

// The block's start is derived from length, so callers must pass the full block size even for the
// last block. In a file of 2500 bytes with length 1000, block 2 gives 500 and block 3 gives 0.
uint64_t Par2CreatorSourceFile::BytesInFile(uint32_t blocknumber, uint64_t length) const {
  if (blocknumber >= blockcount || length == 0) return 0;
  const uint64_t start = uint64_t(blocknumber) * length;
  if (start >= filesize) return 0;
  return std::min(filesize - start, length);
}

void Par2CreatorSourceFile::ShowOpenProgress(NoiseLevel noiselevel, std::ostream& sout, uint64_t length,
                                             uint64_t totalsize, std::atomic<uint64_t>& totalprogress,
                                             std::mutex& output_lock) {
  if (!Shows(noiselevel, NoiseLevel::Normal) || totalsize == 0) return;
  // The atomic addition gives each calling thread its own stretch from before to after, so threads
  // do not report the same step twice. The sum uses 128 bits so that it cannot wrap, and the lock
  // is taken only when a line is due.
  const uint64_t before = totalprogress.fetch_add(length);
  const unsigned __int128 after = static_cast<unsigned __int128>(before) + length;
  if (!PerMilleChanged(before, after, totalsize)) return;
  std::lock_guard<std::mutex> lock(output_lock);
  WriteProgress(sout, "", PerMille(after, totalsize));
}

bool Par2CreatorSourceFile::HashWholeFileOnHelpers(NoiseLevel noiselevel, std::ostream& sout, uint64_t blocksize,
                                                   uint64_t totalsize, std::atomic<uint64_t>& totalprogress,
                                                   std::mutex& output_lock) {
  // Helpers read the blocks in order and take each block's checksums (those
  // of a short last block completed with zeros); this thread takes the
  // whole-file hashes from the same reads. Without the helpers, or after a
  // read of theirs failed, the blocks are read and hashed here.
  BlockReadAhead readahead;
  BlockReadAhead::Settings settings;
  settings.hashShortChunks = true;
  readahead.Begin(diskfile.get(), filesize, blocksize, kHelperBuffers, kBlockHashHelpers, StartPlainThread, settings);
  std::vector<uint8_t> buffer(blocksize);
  FileHashes whole(filesize);
  for (uint32_t blocknumber = 0; blocknumber < blockcount; ++blocknumber) {
    const uint64_t offset = uint64_t(blocknumber) * blocksize;
    const size_t length = static_cast<size_t>(std::min(blocksize, filesize - offset));
    uint32_t crc = 0;
    MD5Hash hash;
    if (!readahead.Running() || !readahead.TakeChunk(offset, buffer.data(), length, crc, hash)) {
      // The helpers read through the same diskfile, so they are stopped before this thread reads
      // from it. Nothing of this block has reached the whole-file hashes yet, so reading it again
      // from its start counts no byte twice.
      readahead.Stop();
      if (!diskfile->Read(offset, buffer.data(), length)) return false;  // the file layer has said why
      // The third argument is the number of zero bytes that complete the block: 0 for a full one,
      // 500 for a last block of 500 bytes at block size 1000.
      crc = MD5CRC_Calc(buffer.data(), length, blocksize - length, hash.hash);
    }
    whole.Add(buffer.data(), length);
    if (!verificationpacket->SetBlockHashAndCRC(blocknumber, hash, crc)) return false;
    ShowOpenProgress(noiselevel, sout, length, totalsize, totalprogress, output_lock);
  }

  MD5Hash hashfull;
  MD5Hash hash16k;
  whole.End(hashfull, hash16k);
  descriptionpacket->HashFull(hashfull);
  descriptionpacket->Hash16k(hash16k);
  return true;
}

// Only the bytes inside the file enter the whole-file MD5; the rest of the block is replaced by
// zeros for the block checksums, whatever the buffer holds there.
bool Par2CreatorSourceFile::UpdateHashes(uint32_t blocknumber, const void* data, uint64_t length) {
  const uint64_t used = BytesInFile(blocknumber, length);
  if (used == 0) return false;
  hasher->update(data, used);
  return StoreBlockEntry(blocknumber, length - used);
}

bool Par2CreatorSourceFile::UpdateFileHash(uint32_t blocknumber, const void* data, uint64_t length) {
  const uint64_t used = BytesInFile(blocknumber, length);
  if (used == 0) return false;
  // Tells FinishHashes to take the whole-file MD5 from filehash, since the hasher receives no data
  // in this mode.
  splithashing = true;
  filehash.update(data, used);
  return true;
}

// Leaves hasher and filehash alone and sets only its own block's entry, which is what lets blocks
// be hashed in any order.
bool Par2CreatorSourceFile::HashBlock(uint32_t blocknumber, const void* data, uint64_t length) {
  const uint64_t used = BytesInFile(blocknumber, length);
  if (used == 0 || MD5CRC_Calc == nullptr) return false;
  MD5Hash hash;
  const uint32_t crc = MD5CRC_Calc(data, used, length - used, hash.hash);
  return verificationpacket->SetBlockHashAndCRC(blocknumber, hash, crc);
}

// Call it once, after the last block has been hashed and any queued tasks are done. For an empty
// file no block ever comes, so splithashing is still false and the untouched hasher yields the MD5
// of no bytes.
void Par2CreatorSourceFile::FinishHashes() {
  MD5Hash hashfull;
  if (splithashing) {
    filehash.end(hashfull);
  } else {
    hasher->end(hashfull.hash);
  }
  descriptionpacket->HashFull(hashfull);
}

// The DiskFile object is kept, so the pointers handed out by GetDiskFile and stored in the data
// blocks stay valid.
void Par2CreatorSourceFile::Close() {
  if (diskfile) diskfile->Close();
}

// The list gets plain pointers while this record keeps ownership, so it must not be used after the
// record is gone.
void Par2CreatorSourceFile::RecordCriticalPackets(std::vector<CriticalPacket*>& criticalpackets) {
  criticalpackets.push_back(descriptionpacket.get());
  criticalpackets.push_back(verificationpacket.get());
}

bool Par2CreatorSourceFile::InitialiseSourceBlocks(std::vector<DataBlock>& sourceblocks, size_t& position,
                                                   uint64_t blocksize) {
  // Subtracting instead of adding avoids an overflow of position + blockcount, and the first test
  // keeps the subtraction from wrapping.
  if (position > sourceblocks.size() || blockcount > sourceblocks.size() - position) return false;
  for (uint32_t i = 0; i < blockcount; ++i) {
    const uint64_t offset = uint64_t(i) * blocksize;
    DataBlock& block = sourceblocks[position + i];
    block.SetLocation(diskfile.get(), offset);
    // The last block keeps its real length: 2500 bytes at block size 1000 give 1000, 1000 and 500.
    // The block size must be the one given to Open, or filesize - offset could wrap.
    block.SetLength(std::min(blocksize, filesize - offset));
  }
  position += blockcount;
  return true;
}

// Both records must have been through Open far enough to have an id, because FileId reads the
// description packet without a null test.
bool Par2CreatorSourceFile::CompareLess(const Par2CreatorSourceFile& a, const Par2CreatorSourceFile& b) {
  return a.FileId() < b.FileId();
}
