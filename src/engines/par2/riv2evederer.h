// The PAR 2.0 verify and repair engine. It loads every packet of a recovery
// set it can find (the named file, its sibling volumes, extra files), finds
// the blocks of the set in the data files wherever they lie, reports what is
// complete, misnamed, damaged or missing, and repairs by renaming, creating
// and rebuilding files.
//
// Every file is known by its canonical path: a recovery file, a target file
// and an extra file that are the same file share one DiskFile, and a target
// that is one of the set's recovery files is refused.
#ifndef PAR2_ENGINES_RIV2EVEDERER_H
#define PAR2_ENGINES_RIV2EVEDERER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/noise_level.h"
#include "common/result_code.h"
#include "engines/one_file_targets.h"
#include "engines/repair_undo.h"
#include "engines/replaced_permissions.h"
#include "engines/par2/written_block_hashes.h"
#include "files/diskfile.h"
#include "format/creatorpacket.h"
#include "format/datablock.h"
#include "format/mainpacket.h"
#include "format/packet_header.h"
#include "format/packetsearch_ahead.h"
#include "format/recoverypacket.h"
#include "format/riv2evederersourcefile.h"
#include "format/verificationhashtable.h"
#include "gf16/recmatrix/gfmat_inv.h"
#include "hasher/md5_hash.h"
#include "processing/controller.h"
#include "processing/controller_cpu.h"

// What scanning one data file found against the set.
enum MatchType {
  MatchNone = 0,     // no block of the set
  MatchPartial = 1,  // some blocks, out of place, or size or hashes differ
  MatchFull = 2,     // a complete, correct copy of one source file
};

class FileCheckSummer;
class PassWriter;
class WrittenBlocks;

class Riv2Evederer {
 public:
  Riv2Evederer(std::ostream& sout, std::ostream& serr, NoiseLevel noiselevel);
  ~Riv2Evederer();
  Riv2Evederer(const Riv2Evederer&) = delete;
  Riv2Evederer& operator=(const Riv2Evederer&) = delete;

  // Verifies (repair false) or repairs the set of parfilename. Called once.
  ResultCode Process(uint64_t memorylimit, const std::string& basepath, uint32_t nthreads, uint32_t filethreads,
                     std::string parfilename, const std::vector<std::string>& extrafilenames, bool repair, bool purge,
                     bool skipdata, uint64_t skipleaway);

  // Threads that verify files (-T); written by Process before any phase runs.
  static uint32_t filethreads;

  // Test-only: called with the name of a file the repair rebuilds, an offset
  // and a copy of the bytes about to be written there, which it may change:
  // the file and its check after the rebuild then get the changed bytes.
  static void SetRebuiltFileHook(std::function<void(const std::string&, uint64_t, uint8_t*, uint64_t)> hook);
  // Test-only: called once the rebuilt files were verified again, before
  // the repair decides whether it completed (and may undo it).
  static void SetRepairedFilesVerifiedHook(std::function<void()> hook);
  // Test-only: rebuilt files are always verified by the full scan.
  static void ForceFullScanOfRebuiltFiles(bool force);

  // Records ordered by target file name, bytewise.
  static bool TargetFileNameLess(const Riv2EvedererSourceFile* a, const Riv2EvedererSourceFile* b);
  // filename without its first basepath.size() characters.
  static std::string RelativeDisplayName(const std::string& filename, const std::string& basepath);
  // The base name whose ".*.par2" siblings belong to a recovery file name:
  // every extension up to and including the last ".par2" (any case) removed
  // (all extensions when there is none), then a trailing volume part.
  static std::string RecoveryBaseName(const std::string& filename);
  // The absolute form of a name with "//", "/./" and "/../" collapsed: the
  // key under which every file is known.
  static std::string CanonicalName(const std::string& filename);

 private:
  // The phases in order, for Process, which undoes a repair they leave
  // failed (riv2evederer.cpp): loading and verification, then the repair,
  // the set-up of the processing, and the end of a repair that completed.
  ResultCode ProcessSteps(uint64_t memorylimit, const std::string& basepath, uint32_t nthreads,
                          const std::string& parfilename, const std::vector<std::string>& extrafilenames, bool repair,
                          bool purge);
  ResultCode RepairSteps(uint64_t memorylimit, uint32_t nthreads, bool purge);
  ResultCode StartProcessing(uint32_t nthreads);
  // Every file is complete, with or without a repair (complete_run.h).
  ResultCode EndCompleteRun(bool purge);
  // Set while the repair changes names and files: a failure undoes it.
  bool repairstarted = false;

  // Loading (riv2evederer_load.cpp).
  // With ahead, the packets come from that search of the file run on a
  // helper thread instead of a search here; what is shown is the same.
  bool LoadPacketsFromFile(std::string filename, PacketSearchAhead* ahead = nullptr);
  // The files in order, each as LoadPacketsFromFile, searched ahead on
  // helper threads when loading may use more than one.
  void LoadPacketsFromFiles(const std::vector<std::string>& filenames);
  // One packet found in filename; true when it was taken.
  bool LoadFoundPacket(DiskFile* diskfile, const std::string& filename, uint64_t offset, PACKET_HEADER& header,
                       uint32_t& recoverypackets);
  bool LoadPacketsFromOtherFiles(std::string filename);
  bool LoadPacketsFromExtraFiles(const std::vector<std::string>& extrafiles);
  bool LoadRecoveryPacket(DiskFile* diskfile, uint64_t offset, PACKET_HEADER& header);
  bool LoadVerificationPacket(DiskFile* diskfile, uint64_t offset, PACKET_HEADER& header);
  bool LoadDescriptionPacket(DiskFile* diskfile, uint64_t offset, PACKET_HEADER& header);
  bool LoadMainPacket(DiskFile* diskfile, uint64_t offset, PACKET_HEADER& header);
  bool LoadCreatorPacket(DiskFile* diskfile, uint64_t offset, PACKET_HEADER& header);

  // Consistency and the working model of the set (riv2evederer_sourcelist.cpp).
  // False after a message when no main packet is usable: none was loaded,
  // or its block size is one only a file that large can justify and none is
  // at hand (BlockSizeAtHand); or when the files claim too many blocks.
  bool CheckPacketConsistency(const std::vector<std::string>& extrafiles);
  // The block size is at most what -s takes, or a recovery block of the set,
  // a target file or one of extrafiles is as large (but for the rounding up
  // to a multiple of 4).
  bool BlockSizeAtHand(const std::vector<std::string>& extrafiles) const;
  // False after a message when the recoverable files claim more blocks, one
  // file or all together, than a set can have.
  bool CheckBlockCounts();
  bool CreateSourceFileList();
  // False only when the block lists cannot get their memory.
  bool AllocateSourceBlocks();
  bool PrepareVerificationHashTable();
  bool ComputeWindowTable();

  // Verification (riv2evederer_verify.cpp, riv2evederer_scan.cpp).
  bool VerifySourceFiles(const std::string& basepath, std::vector<std::string>& extrafiles);
  bool VerifyExtraFiles(const std::vector<std::string>& extrafiles, const std::string& basepath);
  void VerifySourceFileTask(Riv2EvedererSourceFile* sourcefile, const std::string& basepath,
                            std::vector<std::string>& extrafiles, std::mutex& outputmutex, std::mutex& extralistmutex,
                            std::mutex& filemapmutex, std::atomic<bool>& result);
  void VerifyExtraFileTask(const std::string& filename, const std::string& basepath, std::mutex& outputmutex,
                           std::mutex& filemapmutex);
  bool VerifyDataFile(DiskFile* diskfile, Riv2EvedererSourceFile* sourcefile, const std::string& basepath,
                      std::mutex& outputmutex);
  // After the scans of a phase: the windows found for identical blocks
  // dealt out again, then a block still missing is read from an identical
  // block's place.
  void SettleIdenticalBlocks();

  // The scan of one data file (riv2evederer_scan.cpp).
  struct DataFileScan {
    MatchType match = MatchNone;
    // The record of the first block found; before one is found, the record
    // whose target the file is (none for other files).
    Riv2EvedererSourceFile* record = nullptr;
    uint32_t count = 0;    // blocks found
    bool several = false;  // blocks of other records were found after the first
    uint64_t skipped = 0;  // bytes jumped over by data skipping
    bool empty = false;    // an empty file, of which no hashes are taken
    MD5Hash hashfull;      // the whole file's MD5, when hashfullknown
    MD5Hash hash16k;       // the MD5 of its first 16384 bytes
    // False when the scan dropped the whole-file MD5: the file could no
    // longer be whole (WholeFileHashNeeded).
    bool hashfullknown = true;
  };
  // Bytes scanned not yet added to scannedbytes (they are added a block at a
  // time), and whether a progress line is on the console unended.
  struct ScanProgress {
    uint64_t pending = 0;
    uint64_t lastpos = 0;
    bool linepending = false;
    // With verbose output, the ranges without data, reported once the blocks
    // at their own places have been looked at too.
    std::vector<std::pair<uint64_t, uint64_t>> nodata;
  };
  struct DataSkip;  // the positions data skipping tries (riv2evederer_scan.cpp)
  // Finds the blocks of the set in the file, wherever they lie, and reports
  // what the file is; owner is the record whose target the file is, or none.
  // Nothing, after the disk-file layer's message, when the file cannot be read.
  std::optional<DataFileScan> ScanDataFile(DiskFile* diskfile, const std::string& basepath,
                                           Riv2EvedererSourceFile* owner, std::mutex& outputmutex);
  // The window from the start of the file to its end: a whole block on after
  // each block found, one byte on (or a data skip) after each other window.
  bool WalkDataFile(FileCheckSummer& scanner, DataFileScan& scan, BlocksFoundInFile& found, ScanProgress& progress,
                    std::mutex& outputmutex);
  bool StepPastNoMatch(FileCheckSummer& scanner, DataSkip& skip, const ScanProgress& progress, uint64_t& skipped);
  // Whether a file of this size whose scan found it no longer whole may
  // still be the whole of a file of the set: only of a file without block
  // checksums, which is known by its whole-file MD5 alone.
  bool WholeFileHashNeeded(uint64_t filesize) const;
  // The scan's progress lines ("Scanning: "), from Normal up, counted at
  // each position the window takes and finished at the end of the file.
  void CountScanProgress(ScanProgress& progress, uint64_t offset, uint64_t filesize, std::mutex& outputmutex);
  void FinishScanProgress(const ScanProgress& progress, uint64_t filesize);
  void WriteNoDataLine(ScanProgress& progress, uint64_t from, uint64_t to, std::mutex& outputmutex);
  // The ranges without data, less those of the blocks credited at their own
  // places after the walk (credited: the blocks found since the walk).
  void WriteNoDataLines(ScanProgress& progress, const BlocksFoundInFile& found,
                        const std::unordered_set<const VerificationHashNode*>& walked, std::mutex& outputmutex);
  // The name as the opening line shows it: long names shortened in the middle.
  static std::string OpeningName(const std::string& name);
  void WriteOpeningLine(const std::string& name, std::mutex& outputmutex);
  // The lines that say what a scanned file is.
  void ReportDataFileScan(const std::string& name, const Riv2EvedererSourceFile* owner, const DataFileScan& scan,
                          const std::string& basepath, std::mutex& outputmutex);
  void WriteDamagedLine(const std::string& name, const Riv2EvedererSourceFile* owner, const DataFileScan& scan,
                        const std::string& basepath);
  // Whole-file MD5 and 16 KiB MD5 of an open file, read from the start.
  bool HashWholeFile(DiskFile* diskfile, MD5Hash& hashfull, MD5Hash& hash16k);
  // Records diskfile as the complete copy of sourcefile unless the record
  // already has one; its own target file displaces a copy found elsewhere,
  // never the other way round. True when diskfile was recorded.
  bool RecordCompleteFile(Riv2EvedererSourceFile* sourcefile, DiskFile* diskfile);
  // Whether diskfile is one of the set's recovery files (by name or identity).
  bool IsRecoveryFile(const std::string& canonicalname) const;
  // Adds a file that held a packet of the set to its recovery files.
  void RememberRecoveryFile(const std::string& filename);

  // Adds to the extra files the backups that an earlier, unfinished repair
  // may have left of each target that is missing or incomplete
  // (riv2evederer_earlier_backups.cpp).
  void AddBackupsOfIncompleteFiles(std::vector<std::string>& extrafiles);

  // Results (riv2evederer_results.cpp).
  void UpdateVerificationResults();
  bool CheckVerificationResults();
  // Every recoverable file has a complete copy under its own target name:
  // the test behind "all correct", "repair complete" and the purge.
  bool RecoverableFilesComplete() const;

  // Repair: the target files (riv2evederer_repair.cpp).
  bool RenameTargetFiles();
  // The two passes of RenameTargetFiles: damaged targets moved aside (a
  // file under several names once), then complete copies renamed into place.
  bool MoveDamagedTargetsAside(const std::set<std::string>& settargets);
  bool RenameCompleteCopiesIntoPlace();
  // What the scans found in from (blocks, complete copies) is found in to,
  // the same file under another name.
  void MoveFoundData(const DiskFile* from, DiskFile* to);
  // Adds the record's target file by its identity.
  void AddTargetFile(TargetsByFile<Riv2EvedererSourceFile>& targetfiles, Riv2EvedererSourceFile* sourcefile) const;
  // A record without a target whose name leads to the target of another
  // record of the same data (one file under both names) shares that file:
  // at once when it is complete, else once it verified after the rebuild
  // (sharesrebuilt). True when it does.
  bool ShareTargetFile(Riv2EvedererSourceFile* sourcefile, const TargetsByFile<Riv2EvedererSourceFile>& targetfiles);
  bool CreateTargetFiles();
  bool DeleteIncompleteTargetFiles();
  // The repair matrix (riv2evederer_repair_matrix.cpp).
  bool ComputeRSmatrix();
  void RecoveryMatrixProgress(uint16_t stage, uint16_t total, bool& started, uint32_t& lastpermille);
  // The passes over the block data (riv2evederer_repair_data.cpp).
  bool AllocateBuffers(uint64_t memorylimit);
  // One pass over bytes [blockoffset, blockoffset + blocklength) of every
  // block (riv2evederer_repair_data.cpp): copy the present blocks, feed the
  // inputs, write the outputs (the last pass in block order, with the
  // rebuilt files hashed behind the writes). The blocks of the files the
  // quick check can decide are hashed as they are written, in every pass.
  bool ProcessData(uint64_t blockoffset, uint64_t blocklength);
  // Nothing to rebuild: the present blocks copied into their targets.
  bool CopyPresentBlocks(uint64_t blockoffset, uint64_t blocklength, PassWriter& writer);
  // Every computation input read once, handed to the controller with its
  // coefficients and, for a present block, written into its target.
  bool FeedInputs(uint64_t blockoffset, uint64_t blocklength, PassWriter& writer);
  // The outputs of a pass before the last, in output order.
  bool WriteOutputs(uint64_t blockoffset, uint64_t blocklength, PassWriter& writer);
  // The last pass's outputs, every target block counted on in block order.
  bool WriteTargetBlocksInOrder(uint64_t blockoffset, uint64_t blocklength, PassWriter& writer);
  // The position of a target block among targetblocks.
  uint64_t TargetBlockNumber(const DataBlock* block) const;
  // Input buffer index (modulo the four) of the pass.
  uint8_t* PassBuffer(uint64_t index) const;
  // Adds length to the bytes processed and writes the progress line.
  void CountProcessed(const char* label, uint64_t length);
  // The rebuilt files verified again, and the purge
  // (riv2evederer_repair_finish.cpp).
  bool VerifyTargetFiles(const std::string& basepath);
  // Records that share a rebuilt file (the same file under another name)
  // take it as their target, complete, once it verified complete.
  void CompleteSharedTargets();
  // Each such record, with the record rebuilt into the file it shares.
  std::vector<std::pair<Riv2EvedererSourceFile*, const Riv2EvedererSourceFile*>> sharesrebuilt;
  static void RunRepairedFilesVerifiedHook();
  // A block's CRC-32 and MD5.
  using BlockKey = std::pair<uint32_t, MD5Hash>;
  void VerifyTargetFileTask(Riv2EvedererSourceFile* sourcefile, const std::string& basepath, std::mutex& outputmutex,
                            std::atomic<bool>& result);
  // The quick check of the rebuilt files (riv2evederer_repair_reverify.cpp).
  // Before the first pass: the files it can decide, whose blocks are then
  // hashed as they are written.
  void PrepareRebuiltChecks();
  // Complete when the file hashes, taken from the file's bytes in order,
  // agree; NotDecided when the full scan has to tell; ReadFailed after a
  // message. With written, the bytes are taken behind the last pass's
  // writes, from a write that hands them over or else from the file.
  enum class QuickCheck { Complete, NotDecided, ReadFailed };
  QuickCheck CheckRebuiltFile(DiskFile* target, Riv2EvedererSourceFile* sourcefile, WrittenBlocks* written);
  // Every block of the file was written whole with the bytes it should hold.
  bool WrittenBlocksMatch(const Riv2EvedererSourceFile* sourcefile) const;
  // The thread that checks the rebuilt files behind the last pass's writes,
  // one after another in block order, into checks (an entry made here for
  // each file); none when there is nothing to check or no thread.
  std::thread StartRebuiltFileFollower(WrittenBlocks& written,
                                       std::map<const Riv2EvedererSourceFile*, QuickCheck>& checks);
  // Records and reports a file the quick check found complete as the scan would.
  void AcceptRebuiltFile(DiskFile* target, Riv2EvedererSourceFile* sourcefile, const std::string& basepath,
                         std::mutex& outputmutex);
  void ReportCompleteRebuiltFile(DiskFile* target, Riv2EvedererSourceFile* sourcefile, const std::string& basepath,
                                 std::mutex& outputmutex);
  // The block keys of a rebuilt file the quick check can decide; none when
  // only the full scan can.
  std::vector<BlockKey> QuickCheckKeys(const DiskFile* target, const Riv2EvedererSourceFile* sourcefile,
                                       const std::set<BlockKey>& repeated) const;
  // Blocks the set holds more than once.
  std::set<BlockKey> RepeatedBlockKeys() const;
  static const std::function<void(const std::string&, uint64_t, uint8_t*, uint64_t)>& RebuiltFileBytesHook();
  // The files the quick check can decide, with the keys their blocks must
  // show, and what their writes hashed.
  std::map<const Riv2EvedererSourceFile*, std::vector<BlockKey>> checkablefiles;
  WrittenBlockHashes writtenhashes;
  // Quick checks made while the last pass wrote, by record.
  std::map<const Riv2EvedererSourceFile*, QuickCheck> rebuiltchecks;
  // The purge (riv2evederer_repair_finish.cpp).
  bool RemoveBackupFiles();
  bool RemoveParFiles();
  // Refuses, before anything is renamed, a target the repair would act on
  // that lies outside the base path or where something other than the
  // record's own regular target file stands (riv2evederer_repair.cpp).
  bool CheckTargetPaths();
  // Undoes a repair that failed after it began to change names: the files it
  // created are deleted, every rename is reversed (latest first) to a name
  // that is free again, and the directories it made are removed when empty,
  // so that the next run starts from the files as they were
  // (riv2evederer_rollback.cpp). No byte of an original is ever deleted.
  // With keepverified (after the repaired files were verified), a file
  // that verified complete in place stays, and so does its backup.
  void RollBackRepair(bool keepverified = false);

  // Output helpers shared by every phase.

  std::ostream& outstream;
  std::ostream& errstream;
  NoiseLevel noise;

  std::string pardirectory;
  std::string basepath;
  bool dataskipping = false;
  uint64_t skipleaway = 0;

  bool awaitingsetid = true;
  // Threads that may search recovery files at once while loading (-t).
  uint32_t loadthreads = 1;
  MD5Hash recoverysetid{};
  // Keyed by the exponent reduced modulo 65535: exponents that differ by a
  // multiple of 65535 give the same coefficients, so one packet per key.
  std::map<uint32_t, std::unique_ptr<RecoveryPacket>> recoveryslices;
  std::unique_ptr<MainPacket> mainpacket;
  std::unique_ptr<CreatorPacket> creatorpacket;

  DiskFileMap diskfiles;  // keyed by canonical name
  std::map<MD5Hash, std::unique_ptr<Riv2EvedererSourceFile>> filesbyid;
  std::vector<Riv2EvedererSourceFile*> filelist;  // main packet order; null without a record
  std::vector<Riv2EvedererSourceFile*> createdtargets;
  std::vector<DiskFile*> backupfiles;
  // The record whose target each backup was: a backup is purged only when
  // that record is complete again and the backup is no one's target now.
  std::map<const DiskFile*, const Riv2EvedererSourceFile*> backuporigins;
  // Every rename the repair made, in order, with the name the file had before.
  std::vector<RepairRename> repairrenames;
  // Directories the repair made for target files.
  std::vector<std::string> repairdirectories;
  // The permission bits of the targets moved aside, for their rebuilt files.
  ReplacedPermissions replacedpermissions;
  std::list<std::string> parfilenames;

  uint64_t blocksize = 0;
  uint64_t chunksize = 0;
  // How many buffers of chunksize bytes the passes read into (PassBuffer);
  // set with blockbuffer.
  int passbuffers = 0;
  uint32_t datablockcount = 0;
  uint32_t availableblocks = 0;
  uint32_t missingblocks = 0;

  bool blocklistsready = false;
  std::vector<DataBlock> sourceblocks;
  std::vector<DataBlock> targetblocks;

  uint32_t windowtable[256] = {};

  bool hasverificationdata = false;
  VerificationHashTable blocktable;
  std::list<Riv2EvedererSourceFile*> nochecksumfiles;

  uint32_t filesok = 0;
  uint32_t fileswrongname = 0;
  uint32_t filesdamaged = 0;
  uint32_t filesmissing = 0;

  std::vector<DataBlock*> computeinputs;
  std::vector<DataBlock*> copytargets;
  std::vector<DataBlock*> rebuildtargets;

  Galois16RecMatrix recmatrix;
  PAR2Proc processor;
  PAR2ProcCPU cpubackend{2};

  std::unique_ptr<uint8_t[]> blockbuffer;

  uint64_t processedbytes = 0;
  uint64_t bytestoprocess = 0;
  uint64_t sourcebytestoscan = 0;
  uint64_t extrabytestoscan = 0;
  std::atomic<uint64_t> scannedbytes{0};
  bool scanningextra = false;

  // Canonical names and file identities (device, inode) of the recovery
  // files: those that held at least one valid packet of this set, new or a
  // duplicate. No target may be one of them, and they alone are purged.
  std::set<std::string> recoveryfilenames;
  std::set<std::pair<uint64_t, uint64_t>> recoveryfileids;
  // The file (device, inode) each scanned data file's name led to when it
  // was opened (under the file-map mutex). A name that is a link counts as
  // complete later only while it still leads to the file that was verified:
  // a rename of the link or of its destination changes what it shows.
  std::map<const DiskFile*, std::pair<uint64_t, uint64_t>> scannedfileids;
  // Whether diskfile's name still leads to the file scanned under it.
  bool StillTheFileScanned(const DiskFile* diskfile) const;
  void RememberScannedFile(const DiskFile* diskfile);
  // Canonical target names claimed by a record (under the file-map mutex).
  std::set<std::string> claimedtargets;
  // Guards the decision which file is a record's complete copy, and the
  // source blocks of whole-file matches, while files are scanned.
  std::mutex completefilemutex;
  // Set when memory for the block lists could not be had.
  bool outofmemory = false;
};

#endif
