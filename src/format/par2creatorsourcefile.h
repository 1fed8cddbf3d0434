// The creator's record of one source file: it opens the file, computes the
// 16 KiB MD5, the whole-file MD5, the file id and every block's MD5 and
// CRC-32, and owns the file's description and verification packets.
#ifndef PAR2_FORMAT_PAR2CREATORSOURCEFILE_H
#define PAR2_FORMAT_PAR2CREATORSOURCEFILE_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/noise_level.h"
#include "common/task_queue.h"
#include "format/datablock.h"
#include "format/descriptionpacket.h"
#include "format/verificationpacket.h"
#include "hasher/hasher_input.h"
#include "hasher/md5.h"

class DiskFile;

class Par2CreatorSourceFile {
 public:
  Par2CreatorSourceFile();
  ~Par2CreatorSourceFile();
  Par2CreatorSourceFile(const Par2CreatorSourceFile&) = delete;
  Par2CreatorSourceFile& operator=(const Par2CreatorSourceFile&) = delete;

  // Builds both packets and the hashes of filename. With
  // deferhashcomputation only the 16 KiB MD5 is computed here; the rest
  // comes through UpdateHashes and FinishHashes. Progress lines and the
  // name warnings go out under output_lock. The file stays open.
  bool Open(NoiseLevel noiselevel, std::ostream& sout, std::ostream& serr, const std::string& filename,
            uint64_t blocksize, bool deferhashcomputation, const std::string& basepath, uint64_t totalsize,
            std::atomic<uint64_t>& totalprogress, std::mutex& output_lock);
  void Close();

  // Before Open: when the file is hashed as it is opened, its blocks are read
  // and their checksums taken on helper threads (BlockReadAhead) while the
  // calling thread takes the whole-file MD5, as long as a block fits one
  // read. For a file opened while no other is, so that the helpers have
  // cores to run on.
  void HashOnHelperThreads(bool helpers) { hashonhelpers = helpers; }

  // Deferred hashing of block blocknumber: data holds length (the block
  // size) bytes, of which those past the end of the file are ignored.
  // Every block must come once, in order. False for a block the file lacks.
  bool UpdateHashes(uint32_t blocknumber, const void* data, uint64_t length);
  // Deferred hashing split in two, so that it can run on several threads.
  // UpdateFileHash extends the whole-file MD5: every block once, in order,
  // one call at a time. HashBlock stores one block's MD5 and CRC-32: the
  // blocks in any order and on any threads, each block once. Both take what
  // UpdateHashes takes. A record is hashed either through UpdateHashes or
  // through these two, never both.
  bool UpdateFileHash(uint32_t blocknumber, const void* data, uint64_t length);
  bool HashBlock(uint32_t blocknumber, const void* data, uint64_t length);

  // The two hashing tasks of one block buffer; the buffer may be refilled
  // only once both are done.
  struct BlockHashTasks {
    std::future<bool> filehashed;
    std::future<bool> blockhashed;
    // Waits for both: false when one was given a block the file lacks. What
    // a task threw comes out here.
    bool Finish();
  };
  // Queues UpdateFileHash on filehashing (one worker, so the blocks stay in
  // order) and HashBlock on blockhashing; data must stay as it is until both
  // are done.
  BlockHashTasks SubmitHashes(TaskQueue& filehashing, TaskQueue& blockhashing, uint32_t blocknumber,
                              const uint8_t* data, uint64_t length);
  // Ends deferred hashing: the whole-file MD5 goes into the description.
  void FinishHashes();

  // Appends the description packet, then the verification packet. The
  // caller holds the lock of the list.
  void RecordCriticalPackets(std::vector<CriticalPacket*>& criticalpackets);

  // Fills the BlockCount() blocks of sourceblocks from position on with this
  // file's blocks and advances position past them; false, and nothing
  // changed, when they do not fit.
  bool InitialiseSourceBlocks(std::vector<DataBlock>& sourceblocks, size_t& position, uint64_t blocksize);

  // File ids in MD5Hash order (bytes compared from the last one).
  static bool CompareLess(const Par2CreatorSourceFile& a, const Par2CreatorSourceFile& b);
  MD5Hash FileId() const { return descriptionpacket->FileId(); }

  uint32_t BlockCount() const { return blockcount; }
  uint64_t FileSize() const { return filesize; }
  const std::string& DiskFileName() const { return diskfilename; }
  const std::string& StoredName() const { return parfilename; }
  DiskFile* GetDiskFile() const { return diskfile.get(); }
  const DescriptionPacket* GetDescriptionPacket() const { return descriptionpacket.get(); }
  const VerificationPacket* GetVerificationPacket() const { return verificationpacket.get(); }

 private:
  // Reads the whole file once and computes every hash from that pass.
  bool HashWholeFile(NoiseLevel noiselevel, std::ostream& sout, uint64_t blocksize, uint64_t totalsize,
                     std::atomic<uint64_t>& totalprogress, std::mutex& output_lock);
  // HashWholeFile with the blocks read and hashed on helper threads.
  bool HashWholeFileOnHelpers(NoiseLevel noiselevel, std::ostream& sout, uint64_t blocksize, uint64_t totalsize,
                              std::atomic<uint64_t>& totalprogress, std::mutex& output_lock);
  // The progress line of a read of length bytes at open time.
  // Takes the part of the bytes at offset that lies in the first 16 KiB and
  // sets the description's 16 KiB hash once that part is complete.
  void TakeHead16k(MD5Single& context16k, uint64_t offset, const uint8_t* data, uint64_t length);
  static void ShowOpenProgress(NoiseLevel noiselevel, std::ostream& sout, uint64_t length, uint64_t totalsize,
                               std::atomic<uint64_t>& totalprogress, std::mutex& output_lock);
  // Reads only the first 16 KiB for the 16 KiB hash.
  bool Hash16kOnly();
  bool StoreBlockEntry(uint32_t blocknumber, uint64_t zeropad);
  // Bytes of block blocknumber that lie within the file when it is given in
  // a buffer of length bytes; 0 for a block the file lacks.
  uint64_t BytesInFile(uint32_t blocknumber, uint64_t length) const;

  std::unique_ptr<DescriptionPacket> descriptionpacket;
  std::unique_ptr<VerificationPacket> verificationpacket;
  std::unique_ptr<DiskFile> diskfile;
  uint64_t filesize = 0;
  std::string diskfilename;
  std::string parfilename;
  uint32_t blockcount = 0;
  // From HasherInput_Create; released with free, without a destructor.
  HasherInputPtr hasher;
  // The whole-file MD5 when it runs apart from the block checksums.
  MD5Single filehash;
  bool splithashing = false;
  bool hashonhelpers = false;
};

#endif
