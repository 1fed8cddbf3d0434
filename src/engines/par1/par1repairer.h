// Verify and repair of a PAR 1.0 recovery set: whole data files matched by
// size and MD5, missing ones rebuilt with the GF(2^8) Reed-Solomon code. Runs
// on the calling thread. One file per phase, as for PAR 2.0: par1repairer.cpp
// (Process and its steps), _load (recovery files), _verify (data files),
// _results (counts and report), _repair (targets), _repair_data (matrix and
// passes), _repair_finish (verify again, purge), _rollback (undo).
#ifndef PAR2_ENGINES_PAR1REPAIRER_H
#define PAR2_ENGINES_PAR1REPAIRER_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/noise_level.h"
#include "common/result_code.h"
#include "engines/par1/par1fileformat.h"
#include "engines/par1/par1repairersourcefile.h"
#include "engines/par1/reedsolomon.h"
#include "engines/repair_undo.h"
#include "engines/one_file_targets.h"
#include "engines/replaced_permissions.h"
#include "files/diskfile.h"
#include "format/datablock.h"

// Bytes of every file processed per pass: the largest file size, or, when
// the memory limit cannot hold that much for every output, the limit shared
// among the outputs, a multiple of 4 and never 0. Free of overflow.
uint64_t Par1PassSize(uint64_t largestfilesize, uint64_t outputs, uint64_t memorylimit);

class Par1Repairer {
 public:
  Par1Repairer(std::ostream& sout, std::ostream& serr, NoiseLevel noise);
  ~Par1Repairer();
  Par1Repairer(const Par1Repairer&) = delete;
  Par1Repairer& operator=(const Par1Repairer&) = delete;

  // threads is not used: everything runs on the calling thread.
  ResultCode Process(uint64_t memorylimit, uint32_t threads, std::string parfilename,
                     const std::vector<std::string>& extrafiles, bool repair, bool purge);

 private:
  ResultCode ProcessSteps(uint64_t memorylimit, const std::string& parfilename,
                          const std::vector<std::string>& extrafiles, bool repair, bool purge);

  // Loading (every name is made absolute first, so one file is one DiskFile).
  bool LoadRecoveryFile(const std::string& name);
  // A file whose every check passed joins the set: its list is the set's or
  // must equal it, and a volume's data becomes its recovery block. False
  // when the list does not fit.
  bool AcceptRecoveryFile(DiskFile* diskfile, Par1File& contents, bool& newvolume, uint32_t& exponent);
  bool LoadOtherRecoveryFiles(const std::string& name);
  bool LoadExtraRecoveryFiles(const std::vector<std::string>& extrafiles);
  bool ParseFileList(const unsigned char* list, uint64_t listsize, uint64_t filecount);

  // Verification.
  bool VerifySourceFiles();
  bool VerifyExtraFiles(const std::vector<std::string>& extrafiles);
  bool VerifyDataFile(DiskFile* diskfile, Par1RepairerSourceFile* sourcefile);
  // Adds to the extra files the backups that an earlier, unfinished repair
  // may have left of each file that is missing or incomplete
  // (earlier_backups.h).
  void AddBackupsOfIncompleteFiles(std::vector<std::string>& extrafiles) const;
  void UpdateVerificationResults();
  // A file missing or damaged whose contents (size and hashes) are those of
  // a file found complete is read from that one: it needs no recovery
  // volume. Returns how many such files there are.
  uint32_t ServeIdenticalFiles();
  bool CheckVerificationResults();

  // Repair.
  bool CheckTargetNamesFree();
  bool RenameTargetFiles();
  // The two passes of RenameTargetFiles: damaged targets moved aside (a
  // file under several names once), then complete copies renamed into place.
  bool MoveDamagedTargetsAside(const std::set<std::string>& setnames);
  bool RenameCompleteCopiesIntoPlace();
  // Adds the record's target file by its identity.
  void AddTargetFile(TargetsByFile<Par1RepairerSourceFile>& targetfiles, Par1RepairerSourceFile* sourcefile) const;
  // A record without a target whose name leads to the target of another
  // record of the same data (one file under both names) takes that file as
  // its target, complete when the other's is; true when it did.
  bool ShareTargetFile(Par1RepairerSourceFile* sourcefile, const TargetsByFile<Par1RepairerSourceFile>& targetfiles);
  bool CreateTargetFiles();
  bool ComputeRSmatrix();
  // The bytes the passes cover: the recovery data's length when files are
  // rebuilt, else only as far as the longest file copied (the list may
  // name a far larger file that nothing here writes).
  uint64_t PassSpan() const;
  bool AllocateBuffers(uint64_t memorylimit);
  bool ProcessData(uint64_t blockoffset, uint64_t blocklength);
  bool VerifyTargetFiles();
  bool DeleteIncompleteTargetFiles();
  // Undoes a repair that failed after it began to change names: created
  // files deleted, every rename reversed (latest first) to a name that is
  // free again, directories it made removed when empty
  // (par1repairer_rollback.cpp). No byte of an original is ever deleted.
  // With keepverified (after the repaired files were verified), a file
  // that verified complete in place stays, and so does its backup.
  void RollBackRepair(bool keepverified = false);
  // Clears the complete file of every record whose name no longer leads to
  // the file that was verified (a link whose destination was moved).
  void CheckCompleteFilesInPlace();
  bool RemoveBackupFiles();
  bool RemoveParFiles();
  // Every file is complete, with or without a repair (complete_run.h).
  ResultCode EndCompleteRun(bool purge);

  bool AllFilesComplete() const;
  // Remembers the file under filename as one already opened (a recovery
  // file, a target or an extra file); KnownFile tells whether a name
  // reaches one of them, whatever its spelling.
  void RememberFile(const std::string& filename);
  bool KnownFile(const std::string& filename) const;
  void WriteRepairProgress(unsigned __int128 before);

  // The name without its directory.
  static std::string NameOnly(const std::string& filename);
  // Only regular files are ever opened: a directory would not read, and a
  // pipe or device could block or never end.
  enum class PathKind { Missing, RegularFile, Other };
  static PathKind KindOf(const std::string& filename);
  // The extension of a PAR 1.0 file: "par" in any case, or 'p' in any case
  // followed by two digits (and anything after them).
  static bool IsPar1Extension(const std::string& filename);

  std::ostream& outstream;
  std::ostream& errstream;
  NoiseLevel noise;

  std::string pardirectory;
  DiskFileMap diskfiles;
  std::map<uint32_t, std::unique_ptr<DataBlock>> volumeblocks;
  std::vector<unsigned char> storedlist;
  uint32_t storedlistsize = 0;
  bool haslist = false;
  uint64_t largestfilesize = 0;
  uint64_t chunksize = 0;
  std::vector<std::unique_ptr<Par1RepairerSourceFile>> protectedfiles;
  std::vector<std::unique_ptr<Par1RepairerSourceFile>> unprotectedfiles;

  uint32_t filesok = 0;
  uint32_t fileswrongname = 0;
  uint32_t filesdamaged = 0;
  uint32_t filesmissing = 0;

  std::list<Par1RepairerSourceFile*> createdtargets;
  std::vector<DiskFile*> backupfiles;
  // Set while the repair changes names and files: a failure undoes it.
  bool repairstarted = false;
  // Every rename the repair made, in order, with the file's former name.
  std::vector<RepairRename> repairrenames;
  // Directories the repair made for target files.
  std::vector<std::string> repairdirectories;
  // The permission bits of the targets moved aside, for their rebuilt files.
  ReplacedPermissions replacedpermissions;
  std::list<std::string> parfilenames;

  std::vector<DataBlock*> computeinputs;
  std::vector<DataBlock*> rebuildtargets;
  // Beside each input: the created file it is copied to, for a file
  // restored from an identical file present; else none.
  std::vector<DataBlock*> copytargets;
  uint32_t filesserved = 0;
  ReedSolomon8 reedsolomon;

  // Wide enough for the length of the largest file times the number of
  // files to rebuild times the number of protected files.
  unsigned __int128 processedbytes = 0;
  unsigned __int128 bytestoprocess = 0;
  std::vector<unsigned char> inputchunk;
  uint64_t outputstride = 0;
  std::vector<unsigned char> outputchunks;

  bool skip16kcheck = false;

  // (device, inode) of every recovery, target and extra file opened.
  std::set<std::pair<uint64_t, uint64_t>> knownfiles;
  // (device, inode) of every file at the time it was found complete.
  std::map<const DiskFile*, std::pair<uint64_t, uint64_t>> verifiedfiles;
  // (device, inode) of every target file opened, as opened.
  std::map<const DiskFile*, FileId> targetids;
};

#endif
